// The temporary folder every test works in: it goes with the object, exactly
// once and only in the process that made it, and a working directory that
// cannot be restored does not keep it (or the test program) from ending.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "TempDir.h"

namespace fs = std::filesystem;

TEST(TestTempDir, GoesWithItsContentsAndGivesTheWorkingDirectoryBack) {
    const fs::path before = fs::current_path();
    auto dir = std::make_unique<TempDir>();
    const std::string path = dir->path();
    dir->makeDataLayout();
    dir->enter();
    std::ofstream("data/configs/a.upf") << "mesh cow.obj\n";
    EXPECT_EQ(fs::current_path(), fs::path(path));
    dir.reset();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(fs::current_path(), before);
}

TEST(TestTempDir, AForkedChildEndingThroughExitLeavesTheParentsFolder) {
    // A death-test child is a fork: what it destroys on its way out (an
    // environment or a suite's folder, say) is a copy of the parent's.
    auto dir = std::make_unique<TempDir>();
    const std::string path = dir->path();
    std::ofstream(path + "/kept.txt") << "parent\n";
    EXPECT_EXIT(
        {
            dir.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_regular_file(path + "/kept.txt"));
    dir.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST(TestTempDir, AFolderEnteredFromOneThatIsGoneStillGoes) {
    // Suite and test folders released out of order: the inner one cannot go
    // back to the outer one any more, and must still be removed.
    const fs::path before = fs::current_path();
    auto outer = std::make_unique<TempDir>();
    auto inner = std::make_unique<TempDir>();
    const std::string innerPath = inner->path();
    outer->enter();
    inner->enter();
    outer.reset();
    inner.reset();
    EXPECT_FALSE(fs::exists(innerPath));
    EXPECT_EQ(fs::current_path(), before);
}
