// Every writer that replaces a file the user keeps (configuration, voxel and
// weight caches, ".opt" file, outer and inner print) leaves every other file
// alone: a file that has the name a writer once used for its temporary, such
// as a configuration named "keep.saving", survives a save byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Caches.h"
#include "CarvingFile.h"
#include "CpuVoxelizer.h"
#include "MeshIO.h"
#include "ModelConfig.h"
#include "TempDir.h"
#include "VoxelGrid.h"

namespace fs = std::filesystem;

namespace {

// Maps each regular file below the folder, at whatever depth, to its full text. The test takes one
// snapshot before a save and one after it and compares them. Keys are relative to the folder, so
// they match target paths such as "data/configs/keep.upf".
std::map<std::string, std::string> folderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = fileText(e.path().string());
    }
    return files;
}

}  // namespace

TEST(ReplacingWriters, AFileNamedLikeAnOldTemporarySurvivesEverySave) {
    VoxelGrid grid(2);
    setVoxelCells(grid, {{0, 0, 1}, {1, 1, 0}});
    grid.buildStructure();
    // One weight per grid vertex, to agree with the handle count of 1 passed to writeVoxAndBBW
    // below.
    for (auto& p : grid.gridVertices) p->weights = {1.0};
    CarvingRecord record;
    record.filled = {true, false};
    record.positions = Eigen::MatrixXd::Constant(3, 1, 0.5);
    record.scales = Eigen::VectorXd::Constant(1, 1.0);
    VertexMatrix V(4, 3);
    // The corners of a unit square at z = 0: F takes the first three as a triangle, Q all four as
    // one quad.
    V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
    FaceMatrix F(1, 3);
    F << 0, 1, 2;
    QuadMatrix Q(1, 4);
    Q << 0, 1, 2, 3;

    struct Case {
        const char* writer;
        std::vector<std::string> targets;
        std::vector<std::string> oldTemporaries;
        std::function<bool()> save;
    };
    // The lambdas hold references to the objects above, so those must outlive this table. The two
    // configuration cases share one old temporary name, reached from a name with an extension and
    // from one without. They return true regardless, so only the checks on output and files can
    // expose a failed save there.
    const std::vector<Case> cases = {
        {"configuration keep.upf",
         {"data/configs/keep.upf"},
         {"data/configs/keep.saving"},
         [] {
             ModelConfig("keep.upf", "cow.obj").save("keep.upf");
             return true;
         }},
        {"configuration keep",
         {"data/configs/keep"},
         {"data/configs/keep.saving"},
         [] {
             ModelConfig("keep", "cow.obj").save("keep");
             return true;
         }},
        {"voxel and weight caches",
         {"data/configs/keep_2.vox", "data/configs/keep_2.bbw"},
         {"data/configs/keep_2.vox.tmp", "data/configs/keep_2.bbw.tmp"},
         [&] { return writeVoxAndBBW(grid, "data/configs/keep_2.vox", "data/configs/keep_2.bbw", 1); }},
        {".opt file",
         {"data/configs/keep_2_0.opt"},
         {"data/configs/keep_2_0.opt.tmp"},
         [&] { return writeCarvingFile("data/configs/keep_2_0.opt", record); }},
        {"outer print",
         {"data/prints/keep_2_0_outer.stl"},
         {"data/prints/keep_2_0_outer.stl.tmp"},
         [&] { return writeSTL("data/prints/keep_2_0_outer.stl", V, F); }},
        {"inner print",
         {"data/prints/keep_2_0_inner.stl"},
         {"data/prints/keep_2_0_inner.stl.tmp"},
         [&] { return writeSTL("data/prints/keep_2_0_inner.stl", V, Q); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        // A new folder for each case keeps one writer's files out of the next one's snapshots.
        TempDir dir;
        dir.makeDataLayout();
        dir.enter();
        // The earlier contents: a configuration that reads without a message.
        const std::string earlier = "mesh cow.obj\n";
        // Each temporary stream closes at the end of its statement, so the text is on disk before
        // the snapshot is taken.
        for (const std::string& path : c.targets) std::ofstream(path) << earlier;
        for (const std::string& path : c.oldTemporaries)
            std::ofstream(path) << "mesh camel.obj\nmesh_rotation 1 0 0 0\n";
        const auto before = folderContents(dir.path());

        testing::internal::CaptureStdout();
        const bool saved = c.save();
        // The capture ends before the assertion, which may leave the test early and needs the text
        // for its message.
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(saved) << printed;
        EXPECT_EQ(printed, "");

        // The targets were replaced; nothing else changed, nothing was added.
        auto after = folderContents(dir.path());
        for (const std::string& path : c.targets) {
            // Checked first because after[path] would insert an empty entry for a missing file.
            ASSERT_EQ(after.count(path), 1u) << path;
            EXPECT_NE(after[path], earlier) << path;
            // Puts the earlier text back for the targets, the only permitted difference.
            after[path] = before.at(path);
        }
        // Compares names and bytes together: a leftover temporary is an extra key, a deleted or
        // renamed file a missing one.
        EXPECT_EQ(after, before);
    }
}
