#include "System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "TempDir.h"

TEST(PlatformSystem, ClockIsMonotonicMilliseconds) {
    const double a = upf_platform::milliseconds();
    double b = a;
    for (int i = 0; i < 1000000 && b == a; ++i) b = upf_platform::milliseconds();
    EXPECT_GT(b, a);
    EXPECT_LT(b - a, 1000.0);
    // The unit, against the standard steady clock over the same 60 ms: a clock
    // in seconds or in microseconds is off by a factor of a thousand.
    const auto start = std::chrono::steady_clock::now();
    const double before = upf_platform::milliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const double after = upf_platform::milliseconds();
    const double peer = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(after - before, 0.5 * peer) << "peer " << peer << " ms";
    EXPECT_LE(after - before, 2.0 * peer) << "peer " << peer << " ms";
}

TEST(PlatformSystem, FileExistsAndDirectoryListing) {
    TempDir dir;
    EXPECT_TRUE(upf_platform::listDirectory(dir.path()).empty());
    EXPECT_FALSE(upf_platform::fileExists(dir.path() + "/b.upf"));
    std::ofstream(dir.path() + "/b.upf") << "mesh cow.obj\n";
    std::ofstream(dir.path() + "/a.upf") << "mesh cow.obj\n";
    EXPECT_TRUE(upf_platform::fileExists(dir.path() + "/b.upf"));
    const auto names = upf_platform::listDirectory(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "a.upf");
    EXPECT_EQ(names[1], "b.upf");
    EXPECT_TRUE(upf_platform::listDirectory(dir.path() + "/missing").empty());
}

TEST(PlatformSystem, ConsoleColoursAreAnsiEscapes) {
    char buf[64] = {};
    std::FILE* f = fmemopen(buf, sizeof buf, "w");
    ASSERT_NE(f, nullptr);
    upf_platform::setConsoleColor(f, 12);
    upf_platform::setConsoleColor(f, 7);
    std::fclose(f);
    EXPECT_EQ(std::string(buf), "\033[1;31m\033[0m");
}
