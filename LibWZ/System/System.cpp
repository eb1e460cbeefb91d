#include "System.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "Errors.h"

namespace LibWZ {
namespace System {

namespace {

std::ostream& setColor(std::ostream& s, const char* escape) {
    // The colour belongs to the standard-error console whatever stream the
    // manipulator was inserted into; flush first so earlier text keeps its colour.
    s.flush();
    std::fflush(stderr);
    std::fputs(escape, stderr);
    std::fflush(stderr);
    return s;
}

bool s_FrequencyKnown = false;
int64_t s_Frequency = 0;

}  // namespace

std::ostream& consoleRed(std::ostream& s) { return setColor(s, "\033[1;31m"); }
std::ostream& consoleGreen(std::ostream& s) { return setColor(s, "\033[1;32m"); }
std::ostream& consoleYellow(std::ostream& s) { return setColor(s, "\033[1;33m"); }
std::ostream& consoleDefault(std::ostream& s) { return setColor(s, "\033[0m"); }

std::ostream& ByteSize::print(std::ostream& s) const {
    if (m_Count >= 1048576u) return s << double(m_Count) * (1.0 / 1048576.0) << " MB";
    if (m_Count >= 1024u) return s << double(m_Count) * (1.0 / 1024.0) << " KB";
    return s << m_Count << " bytes";
}

std::ostream& printByteSize(std::ostream& s, const ByteSize& size) { return size.print(s); }
std::ostream& operator<<(std::ostream& s, const ByteSize& size) { return printByteSize(s, size); }

bool fileExists(const char* path) {
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0;
}

int64_t milliseconds() {
    using Clock = std::chrono::steady_clock;
    if (!s_FrequencyKnown) {
        s_FrequencyKnown = true;
        // The steady clock's tick rate stands for the performance-counter frequency.
        s_Frequency = int64_t(Clock::period::den) / int64_t(Clock::period::num);
        Errors::assertOrExit(s_Frequency != 0, "QueryPerformanceFrequency(&lfreq) != 0",
                             "LibWZ/System/System", __LINE__);
    }
    const int64_t c = Clock::now().time_since_epoch().count();
    // c * 1000 would overflow 64 bits for nanosecond ticks after ~106 days of uptime;
    // split the product so the truncating result is the same.
    return (c / s_Frequency) * 1000 + (c % s_Frequency) * 1000 / s_Frequency;
}

}  // namespace System
}  // namespace LibWZ
