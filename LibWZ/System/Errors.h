#pragma once
// Failure reporting of the graphics library.
//
//   Fatal         the library's exception: one formatted message, nothing else
//   assertFatal   throws a Fatal when a condition fails
//   assertOrExit  prints and ends the process (exit status -1) when a condition fails
//   formatString  printf-style formatting into one shared buffer
//
// Messages longer than the 4096-character buffer are cut; the cut text ends
// with "..." so that a reader sees it was shortened.

#include <cstdarg>

namespace LibWZ {
namespace Errors {

constexpr int MESSAGE_CAPACITY = 4096;

// An exception value holding one zero-terminated message of at most 4095
// characters. Thrown by value, caught by reference. No virtual operations.
class Fatal {
public:
    // Formats the arguments printf-style into the message [O(message length)].
    explicit Fatal(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* message() const { return m_Message; }

protected:
    Fatal() { m_Message[0] = '\0'; }
    // Replaces the message by the formatted text.
    void setMessage(const char* format, va_list args);

    char m_Message[MESSAGE_CAPACITY];
};

// Returns when "condition" holds; otherwise throws a Fatal
// "**ASSERT FAILED** <conditionText>, file <file>, line <line>\n".
void assertFatal(bool condition, const char* conditionText, const char* file, int line);

// When "condition" fails: writes the same text as assertFatal to standard
// error and ends the process with exit status -1. Nothing is thrown.
void assertOrExit(bool condition, const char* conditionText, const char* file, int line);

// Re-throw with caller context: throws a new Fatal whose message is the caught
// message, "\n  [caller] file <file>, line <line>". When the result would not
// fit, the caught message is cut (ending "...") so that the caller line stays.
[[noreturn]] void rethrowWithCaller(const Fatal& caught, const char* file, int line);

// Formats printf-style into one process-wide buffer of 4096 characters and
// returns it. Every call overwrites the previous result: use it at once.
// Not reentrant; OpenGL thread only.
const char* formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Errors
}  // namespace LibWZ

// Assertion of a condition written as source text, with the caller's place.
#define LIBWZ_ASSERT(cond) ::LibWZ::Errors::assertFatal((cond), #cond, __FILE__, __LINE__)
#define LIBWZ_ASSERT_OR_EXIT(cond) ::LibWZ::Errors::assertOrExit((cond), #cond, __FILE__, __LINE__)
