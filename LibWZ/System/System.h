#pragma once
// Operating-system services of the graphics library: console colours, byte
// sizes for printing, a path-exists test and a millisecond clock.
#include <cstdint>
#include <ostream>

namespace LibWZ {
namespace System {

// Stream manipulators: insert nothing into the stream they are given, and set
// the text colour of the standard-error console (ANSI escapes for the console
// palette numbers red 12, green 10, yellow 14, default 7).
std::ostream& consoleRed(std::ostream& s);
std::ostream& consoleGreen(std::ostream& s);
std::ostream& consoleYellow(std::ostream& s);
std::ostream& consoleDefault(std::ostream& s);

// A byte count for printing: "<n> bytes", "<n/1024> KB" or "<n/2^20> MB"
// (floating-point division, the stream's number format).
class ByteSize {
public:
    explicit ByteSize(uint32_t count) : m_Count(count) {}
    std::ostream& print(std::ostream& s) const;
    uint32_t count() const { return m_Count; }

private:
    uint32_t m_Count;
};

std::ostream& printByteSize(std::ostream& s, const ByteSize& size);
std::ostream& operator<<(std::ostream& s, const ByteSize& size);

// True when a file or a directory exists at "path"; nothing is opened [one stat].
bool fileExists(const char* path);

// Milliseconds of the steady high-resolution clock since an arbitrary origin;
// never decreases between two calls.
int64_t milliseconds();

}  // namespace System
}  // namespace LibWZ
