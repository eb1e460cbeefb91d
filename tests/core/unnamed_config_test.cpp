// A configuration whose name was refused has no path. Every file name of a
// session stems from that path, so such a session must neither read another
// session's files ("_50.vox" in the working directory) nor write any: the
// preparation and every reader and writer of "Save" refuse it with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BalanceSession.h"
#include "Caches.h"
#include "CarvingFile.h"
#include "DeformableMesh.h"
#include "ModelConfig.h"
#include "PrintableSurfaces.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "TempDir.h"

namespace {

const char* const BOX_OBJ =
    "v 0.2 0.2 0.2\nv 0.2 0.2 0.8\nv 0.2 0.8 0.2\nv 0.2 0.8 0.8\n"
    "v 0.8 0.2 0.2\nv 0.8 0.2 0.8\nv 0.8 0.8 0.2\nv 0.8 0.8 0.8\n"
    "f 1 2 4\nf 4 3 1\nf 5 7 8\nf 8 6 5\nf 1 5 6\nf 6 2 1\n"
    "f 3 4 8\nf 8 7 3\nf 1 3 7\nf 7 5 1\nf 2 6 8\nf 8 4 2\n";

// Every regular file below the working directory, relative to it.
std::vector<std::string> filesBelowHere() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(".").string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(UnnamedConfiguration, PreparationRefusesItBeforeReadingAnyCache) {
    TempDir dir;
    dir.makeDataLayout();
    dir.enter();
    std::ofstream("data/meshes/box.obj") << BOX_OBJ;
    // What an earlier session with a refused name would have left: caches
    // named from an empty path.
    std::ofstream("_50.vox") << "stale";
    std::ofstream("_50.bbw") << "stale";
    std::ofstream("data/configs/_50.vox") << "stale";

    for (const std::string name : {"../box.upf", "sub/box.upf", "..", ""}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStdout();
        SessionState::config = new ModelConfig(name, "box.obj");
        SessionState::mesh = new DeformableMesh("data/meshes/" + SessionState::config->meshFileName);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(SessionState::config->configPath, "");
        ASSERT_FALSE(SessionState::mesh->isEmpty());

        EXPECT_EQ(voxFileName(), "");
        EXPECT_EQ(bbwFileName(), "");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(prepareObject());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out,
                  "Error : the configuration has no valid name, the object is not voxelized "
                  "(save it under a valid name first)\n");
        EXPECT_EQ(SessionState::voxelGrid, nullptr);
        EXPECT_EQ(SessionState::handles, nullptr);
        clearObject();
    }
}

// "Save" of a voxelized session whose configuration has no path: the
// configuration, caches, ".opt" and prints are all refused and nothing is
// written anywhere; once saved under a valid name the same calls write.
TEST(UnnamedConfiguration, SaveWritesNothingAndReadsNothing) {
    BalanceSession session(testDataPath("cow.off"), 8, {0});
    session.config().configPath.clear();  // as a refused name leaves it
    const int H = session.handles().handleCount;
    const std::string res = intToString(session.config().voxelResolution);
    // A carving file named from an empty stem, which a reader must not take.
    std::ofstream("_" + res + "_0.opt") << "balancing 0\nhandles 0\n";
    const std::vector<std::string> before = filesBelowHere();
    const Eigen::VectorXd scalesBefore = session.handles().scales;

    struct Step {
        const char* name;
        std::function<bool()> call;
        std::string message;
    };
    const std::string refused = "Error : the configuration has no valid name, ";
    const std::vector<Step> steps = {
        {"caches", [&] { return writeVoxAndBBW(voxFileName(), bbwFileName(), H); },
         refused + "no cache is written"},
        {"carving file", [&] { return writeOPT("_" + res + "_0.opt"); },
         refused + "no carving file is written"},
        {"outer print",
         [&] { return exportOuterSTL("data/prints/_" + res + "_0_outer.stl", session.config()); },
         refused + "the outer surface is not written"},
        {"inner print", [&] { return exportInnerSTL("data/prints/_" + res + "_0_inner.stl"); },
         refused + "the inner surface is not written"},
        {"carving file read", [&] { return readOPT("_" + res + "_0.opt"); },
         refused + "no carving file is read"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(step.call());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), step.message + "\n");
    }
    testing::internal::CaptureStdout();
    session.config().save("../cow.upf");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(filesBelowHere(), before);
    EXPECT_EQ(session.handles().scales, scalesBefore);

    // Saved under a valid name, the configuration gives the stem again.
    session.config().save("cow.upf");
    EXPECT_EQ(voxFileName(), "data/configs/cow_" + res + ".vox");
    EXPECT_TRUE(writeOPT("data/configs/cow_" + res + "_0.opt"));
    EXPECT_TRUE(exportOuterSTL("data/prints/cow_" + res + "_0_outer.stl", session.config()));
    EXPECT_TRUE(exportInnerSTL("data/prints/cow_" + res + "_0_inner.stl"));
    EXPECT_TRUE(readOPT("data/configs/cow_" + res + "_0.opt"));
}

}  // namespace
