// Linked into every test executable: when a test program dies, its output
// says where. Standard output goes line by line (under ctest it is a pipe,
// and a crash would lose the block-buffered lines of the test that ran), and
// a fatal signal prints the signal and the running test before the program
// ends with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

char s_CurrentTest[512] = "(no test running)";

void writeText(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

extern "C" void reportFatalSignal(int signal) {
    writeText("\n*** fatal signal ");
    writeText(signal == SIGSEGV ? "SIGSEGV" : signal == SIGBUS ? "SIGBUS" : signal == SIGFPE ? "SIGFPE"
              : signal == SIGILL ? "SIGILL" : signal == SIGABRT ? "SIGABRT" : "?");
    writeText(" during ");
    writeText(s_CurrentTest);
    writeText("\n");
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class CurrentTestRecorder : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        std::snprintf(s_CurrentTest, sizeof s_CurrentTest, "%s.%s", info.test_suite_name(), info.name());
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        std::snprintf(s_CurrentTest, sizeof s_CurrentTest, "(after %s.%s)", info.test_suite_name(), info.name());
    }
};

// The sanitizers report memory faults with their own handlers: leave those.
#if defined(__SANITIZE_ADDRESS__)
const bool SANITIZED = true;
#else
const bool SANITIZED = false;
#endif

class DiagnosticsEnvironment : public ::testing::Environment {
public:
    DiagnosticsEnvironment() {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
            if (SANITIZED && signal != SIGABRT) continue;
            std::signal(signal, &reportFatalSignal);
        }
    }
    void SetUp() override {
        ::testing::UnitTest::GetInstance()->listeners().Append(new CurrentTestRecorder);
    }
};

const auto* const s_Diagnostics = ::testing::AddGlobalTestEnvironment(new DiagnosticsEnvironment);

}  // namespace
