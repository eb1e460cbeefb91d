#include "System.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace upf_platform {

double milliseconds() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point origin = clock::now();
    return std::chrono::duration<double, std::milli>(clock::now() - origin).count();
}

bool fileExists(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

std::vector<std::string> listDirectory(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void setConsoleColor(std::FILE* stream, int color) {
    // Palette numbers of the classic console: 8 + n is the bright form of n.
    static const int ansi[8] = {30, 34, 32, 36, 31, 35, 33, 37};
    if (color == 7) {
        std::fputs("\033[0m", stream);
        return;
    }
    const int base = ansi[color & 7];
    if (color & 8)
        std::fprintf(stream, "\033[1;%dm", base);
    else
        std::fprintf(stream, "\033[0;%dm", base);
}

}  // namespace upf_platform
