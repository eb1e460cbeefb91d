#pragma once
// Resident memory of this process, measured from /proc/self, for the
// benchmarks that report memory figures.
#include <cstring>
#include <fstream>
#include <string>

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long statusKB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, keyLength, key) == 0 && line[keyLength] == ':')
            return std::stol(line.substr(keyLength + 1));
    return -1;
}

// Restarts the peak (VmHWM) from the current resident size.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
