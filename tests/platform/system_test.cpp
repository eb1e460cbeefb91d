/*
 * Checks what the program asks of its machine: a clock, file lookups, console colours, available
 * memory and free cores. Where the live answer varies, the arithmetic is tested through the detail
 * functions on made-up input, a folder of cgroup files or text laid out like /proc/stat, and the
 * live functions are held just to bounds. The memory and core overrides outlast the call that sets
 * them, so each test that sets one passes a further value before it ends.
 */
#include "System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "TempDir.h"

TEST(PlatformSystem, ClockIsMonotonicMilliseconds) {
    const double a = upf_platform::milliseconds();
    double b = a;
    // Two calls may fall within one tick, so it polls until the value changes; the cap ends the
    // loop if the clock stands still.
    for (int i = 0; i < 1000000 && b == a; ++i) b = upf_platform::milliseconds();
    EXPECT_GT(b, a);
    EXPECT_LT(b - a, 1000.0);
    // The unit, against the standard steady clock over the same 60 ms: a clock
    // in seconds or in microseconds is off by a factor of a thousand.
    const auto start = std::chrono::steady_clock::now();
    const double before = upf_platform::milliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const double after = upf_platform::milliseconds();
    // The steady clock is read outside both calls, so its span covers theirs. The factors of two
    // leave room for delays between the readings.
    const double peer = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(after - before, 0.5 * peer) << "peer " << peer << " ms";
    EXPECT_LE(after - before, 2.0 * peer) << "peer " << peer << " ms";
}

TEST(PlatformSystem, FileExistsAndDirectoryListing) {
    TempDir dir;
    EXPECT_TRUE(upf_platform::listDirectory(dir.path()).empty());
    EXPECT_FALSE(upf_platform::fileExists(dir.path() + "/b.upf"));
    // Created in reverse order, so the checks below need a sorted listing, not one in order of
    // creation.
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
    // The stream is buffered: closing it is what puts the text into buf, so this must come before
    // the comparison.
    std::fclose(f);
    EXPECT_EQ(std::string(buf), "\033[1;31m\033[0m");
}

namespace {

void writeFile(const std::string& path, const std::string& text) {
    // An ofstream creates no folders, so the parents are made first; existing ones are no error.
    // Opening truncates, so a second call for a path replaces its text.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

}  // namespace

// The room under memory cgroup limits, on hierarchies laid out in a folder as
// the kernel mounts them: version 2 at the root, version 1 in root/memory.
TEST(PlatformSystem, MemoryCgroupLimitsLeaveTheTightestRoom) {
    TempDir dir;
    const std::string root = dir.path() + "/cgroup";
    const std::string v2 = root + "/user.slice/app";
    // Version 2: the group's own limit leaves 1000 − (600 − 100 reclaimable);
    // its parent's 700 − 650 = 50 is tighter; the root has no files.
    writeFile(v2 + "/memory.max", "1000\n");
    writeFile(v2 + "/memory.current", "600\n");
    writeFile(v2 + "/memory.stat", "anon 450\nfile 150\ninactive_file 100\nactive_file 50\n");
    // With "max" the parent sets no bound at first, so the group's own 500 decides the cases in
    // the table.
    writeFile(root + "/user.slice/memory.max", "max\n");
    writeFile(root + "/user.slice/memory.current", "650\n");
    // Version 1: no limit (the kernel's "unlimited" value) in the group, a
    // limit at the mount's root, which a container sees as its own group.
    writeFile(root + "/memory/memory.limit_in_bytes", "5000\n");
    writeFile(root + "/memory/memory.usage_in_bytes", "3000\n");
    writeFile(root + "/memory/memory.stat", "cache 900\ntotal_inactive_file 800\n");
    // The box group has no bound of its own and box/inner has no files, so the second case climbs
    // to the mount's root: 5000 − (3000 − 800) = 2800.
    writeFile(root + "/memory/box/memory.limit_in_bytes", "9223372036854771712\n");
    writeFile(root + "/memory/box/memory.usage_in_bytes", "3000\n");

    const struct {
        const char* what;
        const char* cgroups;
        double room;
    } cases[] = {
        {"version 2, the group's own limit", "0::/user.slice/app\n", 500.0},
        {"version 1 in a container: the mount root's limit", "5:cpu,memory:/box/inner\n4:pids:/box\n",
         2800.0},
        {"both hierarchies: the smaller room", "5:memory:/box\n0::/user.slice/app\n", 500.0},
        {"no memory controller", "4:pids:/box\n0::/\n", std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir.path() + "/cgroup.txt", c.cgroups);
        EXPECT_EQ(upf_platform::detail::cgroupMemoryRoom(dir.path() + "/cgroup.txt", root), c.room);
    }
    // The parent of the version 2 group is tighter once it holds usage.
    writeFile(root + "/user.slice/memory.max", "700\n");
    writeFile(dir.path() + "/cgroup.txt", "0::/user.slice/app\n");
    // The parent has no memory.stat, so nothing is taken off its usage: 700 − 650 = 50, below the
    // group's 500.
    EXPECT_EQ(upf_platform::detail::cgroupMemoryRoom(dir.path() + "/cgroup.txt", root), 50.0);
}

TEST(PlatformSystem, AvailableMemoryIsTheSystemsFigureUnlessOverridden) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double totalKB = -1.0;
    while (meminfo >> key)
        if (key == "MemTotal:" && meminfo >> totalKB) break;
    // Without a MemTotal line the total is still −1, and the test stops here before using it as a
    // bound.
    ASSERT_GT(totalKB, 0.0);
    const double available = upf_platform::availableMemoryBytes();
    EXPECT_GT(available, 0.0);
    EXPECT_LE(available, totalKB * 1024.0);

    upf_platform::setAvailableMemoryOverride(12345.0);
    EXPECT_EQ(upf_platform::availableMemoryBytes(), 12345.0);
    // A negative value lifts the override, so the system's figure returns.
    upf_platform::setAvailableMemoryOverride(-1.0);
    EXPECT_GT(upf_platform::availableMemoryBytes(), 0.0);
    EXPECT_LE(upf_platform::availableMemoryBytes(), totalKB * 1024.0);
}

TEST(PlatformSystem, IdleCoresComeFromTheIdleShareOfAllCores) {
    const std::string cores4 = "cpu1 0 0 0 0\ncpu2 0 0 0 0\ncpu3 0 0 0 0\ncpu4 0 0 0 0\n";
    // Builds the summed "cpu" line from the four counters that vary, followed by one line per
    // core, from which the count of 4 comes.
    auto stat = [&](double user, double system, double idle, double iowait) {
        return "cpu  " + std::to_string(user) + " 0 " + std::to_string(system) + " " + std::to_string(idle) + " " +
               std::to_string(iowait) + " 0 0 0 0 0\n" + cores4 + "intr 1 2 3\n";
    };
    struct Case {
        const char* name;
        std::string before, after;
        double ownTicks, idle;
    };
    // The result is cores × (idle + iowait + own ticks) / all ticks passed, at most the number of
    // cores. In the third case 75 + 25 busy and 200 + 100 idle ticks give 4 × 300 / 400 = 3. With
    // 150 own ticks against 100 busy ones the result stays at 4. Without elapsed ticks or a cpu
    // line it is −1.
    const Case cases[] = {
        {"all idle", stat(100, 50, 1000, 0), stat(100, 50, 1400, 0), 0, 4.0},
        {"all busy", stat(100, 50, 1000, 0), stat(400, 150, 1000, 0), 0, 0.0},
        {"a quarter busy, iowait counts as idle", stat(100, 50, 1000, 0), stat(175, 75, 1200, 100), 0, 3.0},
        {"all busy, half of it our own threads", stat(100, 50, 1000, 0), stat(400, 150, 1000, 0), 200, 2.0},
        {"a quarter busy, all of it our own", stat(100, 50, 1000, 0), stat(175, 75, 1300, 0), 100, 4.0},
        {"more of our own than was busy", stat(100, 50, 1000, 0), stat(175, 75, 1300, 0), 150, 4.0},
        {"no time passed", stat(100, 50, 1000, 0), stat(100, 50, 1000, 0), 0, -1.0},
        {"no cpu line", "intr 1 2 3\n", stat(100, 50, 1000, 0), 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(upf_platform::detail::idleCores(c.before, c.after, c.ownTicks), c.idle);
    }
    const int usable = upf_platform::usableCores();
    EXPECT_GE(usable, 1);
    const int free = upf_platform::freeCores();
    // Even on a fully busy machine at least one core is reported.
    EXPECT_GE(free, 1);
    EXPECT_LE(free, usable);
    upf_platform::setFreeCoresOverride(3);
    // Expected whatever the machine has, so the override is not cut to the usable cores.
    EXPECT_EQ(upf_platform::freeCores(), 3);
    upf_platform::setFreeCoresOverride(0);
}
