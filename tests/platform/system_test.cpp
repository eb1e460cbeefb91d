#include "System.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TempDir.h"

TEST(PlatformSystem, ClockIsMonotonicMilliseconds) {
    const double a = upf_platform::milliseconds();
    double b = a;
    for (int i = 0; i < 1000000 && b == a; ++i) b = upf_platform::milliseconds();
    EXPECT_GT(b, a);
    EXPECT_LT(b - a, 1000.0);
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
