/*
 * Turns printf-style arguments into bounded messages, delivered by exception or as a returned
 * string, both through one formatter. assertOrExit instead prints directly and ends the process.
 * Adding caller context builds a new exception from the caught text.
 */
#include "Errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace LibWZ {
namespace Errors {

namespace {

char s_FormatBuffer[MESSAGE_CAPACITY];

// vsnprintf into a fixed buffer; a cut message ends with "..." so that the

void formatInto(char* buffer, const char* format, va_list args) {
    // vsnprintf returns the length the whole text needs, so 4096 or more means it was cut.
    const int n = std::vsnprintf(buffer, MESSAGE_CAPACITY, format, args);
    if (n < 0) {
        buffer[0] = '\0';
    } else if (n >= MESSAGE_CAPACITY) {
        // The four bytes include the terminator and fill indices 4092 to 4095.
        std::memcpy(buffer + MESSAGE_CAPACITY - 4, "...", 4);
    }
}

}  // namespace

Fatal::Fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(m_Message, format, args);
    va_end(args);
}

void Fatal::setMessage(const char* format, va_list args) {
    m_Message[0] = '\0';
    formatInto(m_Message, format, args);
}

void assertFatal(bool condition, const char* conditionText, const char* file, int line) {
    if (condition) return;
    throw Fatal("**ASSERT FAILED** %s, file %s, line %d\n", conditionText, file, line);
}

void assertOrExit(bool condition, const char* conditionText, const char* file, int line) {
    if (condition) return;
    std::fprintf(stderr, "**ASSERT FAILED** %s, file %s, line %d\n", conditionText, file, line);
    std::fflush(stderr);
    // std::exit does not unwind the stack, so destructors of local objects do not run.
    std::exit(-1);
}

void rethrowWithCaller(const Fatal& caught, const char* file, int line) {
    char suffix[MESSAGE_CAPACITY];
    std::snprintf(suffix, sizeof(suffix), "\n  [caller] file %s, line %d", file, line);
    // A 40-character suffix leaves 4095 - 40 = 4055; a longer message keeps 4052 characters plus
    // the dots.
    const size_t room = MESSAGE_CAPACITY - 1 - std::strlen(suffix);
    const size_t length = std::strlen(caught.message());
    if (length <= room) throw Fatal("%s%s", caught.message(), suffix);
    const int kept = room > 3 ? int(room - 3) : 0;
    throw Fatal("%.*s...%s", kept, caught.message(), suffix);
}

const char* formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(s_FormatBuffer, format, args);
    va_end(args);
    return s_FormatBuffer;
}

}  // namespace Errors
}  // namespace LibWZ
