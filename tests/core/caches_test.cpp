/*
 * Exercises the two text caches of a voxel grid, one for cell numbering and one for handle
 * weights, by writing grids, reading them back and feeding the readers damaged files. A grid goes
 * through writeVoxAndBBW, then readVox restores its cells, buildStructure creates the grid
 * vertices, and readBBW gives them weights. That order matters because weight rows carry no vertex
 * number: they fit just the vertex order that follows from the voxel cache. The failure tests
 * compare printed messages, file bytes and grid state, so a refusal has to leave earlier data as
 * it was.
 */
#include "Caches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "FileSizeLimit.h"
#include "SessionState.h"
#include "TempDir.h"
#include "VoxelGrid.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Binary mode keeps line endings as stored, so texts can be compared byte for byte. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so a
// reader can open the file right after the call. Binary mode lets the corrupt cases store zero
// bytes and carriage returns unchanged.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// An L-shaped grid at resolution 4 with three weights per grid vertex.
std::unique_ptr<VoxelGrid> weightedGrid(int H) {
    auto g = std::make_unique<VoxelGrid>(4);
    std::vector<Eigen::Vector3i> cells;
    // The box bounds are inclusive: 4 x 4 x 2 = 32 cells, less the 2 x 2 x 2 corner removed below,
    // leaves 24 voxels.
    for (const auto& c : boxCells({0, 0, 0}, {3, 3, 1}))
        if (!(c.x() >= 2 && c.y() >= 2)) cells.push_back(c);
    setVoxelCells(*g, cells);
    g->buildStructure();
    for (int v = 0; v < g->vertexCount; ++v) {
        DeformablePoint& p = *g->gridVertices[v];
        p.weights.clear();
        double sum = 0;
        for (int j = 0; j < H; ++j) {
            // Weights differ between the handles of a vertex, so swapped columns would show. For v
            // = 0 and H = 3 the raw values are 1, 1/4 and 1/7, which become about 0.718, 0.179 and
            // 0.103 once divided by their sum.
            p.weights.push_back(1.0 / (1.0 + v % 7 + 3.0 * j));
            sum += p.weights.back();
        }
        for (double& w : p.weights) w /= sum;
        p.weightSum = 1.0;
    }
    return g;
}

// The framework builds a new fixture for each test, so every test starts with its own empty folder
// and neither cache present.
class Caches : public testing::Test {
  protected:
    // Only the paths are set here; no file is created. The 4 in the names does not bind the
    // contents: several tests store grids of other resolutions under them.
    void SetUp() override {
        vox = dir.path() + "/model_4.vox";
        bbw = dir.path() + "/model_4.bbw";
    }
    TempDir dir;
    std::string vox, bbw;
};

}  // namespace

TEST_F(Caches, RoundTripGivesTheSameNumberingAndWeights) {
    auto g = weightedGrid(3);
    ASSERT_TRUE(writeVoxAndBBW(*g, vox, bbw, 3));
    VoxelGrid back(4);
    ASSERT_TRUE(back.readVox(vox));
    EXPECT_EQ(back.voxelCount, g->voxelCount);
    // Equal voxel counts are not enough: a different numbering of the same cells could change the
    // vertex order and attach weight rows to the wrong vertices.
    for (std::size_t c = 0; c < back.cellIndex.count(); ++c)
        ASSERT_EQ(back.cellIndex.data[c], g->cellIndex.data[c]);
    back.buildStructure();
    ASSERT_EQ(back.vertexCount, g->vertexCount);
    ASSERT_TRUE(readBBW(back, bbw, 3));
    for (int v = 0; v < back.vertexCount; ++v) {
        const DeformablePoint& p = *back.gridVertices[v];
        ASSERT_EQ(p.weights.size(), 3u);
        EXPECT_EQ(p.weightSum, 1.0);
        double sum = 0;
        for (int j = 0; j < 3; ++j) {
            // Six decimals are off by up to 5e-7 per weight. Three of them shift the sum by up to
            // 1.5e-6, and renormalising passes that on, hence 2e-6 in total.
            EXPECT_NEAR(p.weights[j], g->gridVertices[v]->weights[j], 2e-6);
            sum += p.weights[j];
        }
        // Far tighter than the stored digits allow, so it holds only because the reader divides
        // each row by its sum.
        EXPECT_NEAR(sum, 1.0, 1e-15);
    }
    // No temporary file is left beside the caches.
    EXPECT_EQ(entryCount(dir.path()), 2);
}

TEST_F(Caches, FileLayout) {
    VoxelGrid g(2);
    setVoxelCells(g, {{0, 0, 1}, {1, 1, 0}});
    g.buildStructure();
    for (auto& p : g.gridVertices) p->weights = {0.333333333, 0.666666667};
    ASSERT_TRUE(writeVoxAndBBW(g, vox, bbw, 2));
    // Each line runs along z: cell (0, 0, 1) has index 0 and is the second value of the first
    // line, cell (1, 1, 0) has index 1 and is the first value of the last. Empty cells are -1, and
    // a space follows every value.
    EXPECT_EQ(readText(vox), "-1 0 \n-1 -1 \n-1 -1 \n1 -1 \n");
    const std::string text = readText(bbw);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "0.333333 0.666667 \n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), g.vertexCount);
}

TEST_F(Caches, ReaderRenormalisesStoredWeights) {
    VoxelGrid g(2);
    setVoxelCells(g, {{0, 0, 0}});
    g.buildStructure();
    std::string three, one;
    // The line break falls inside each vertex's triple, so the reader must count values rather
    // than lines. A triple sums to 0.999999 and becomes thirds after division; a lone 0.4 becomes
    // 0.4 / 0.4 = 1.
    for (int v = 0; v < 8; ++v) three += "0.333333 0.333333\n0.333333 ", one += "0.4\n";
    writeText(bbw, three);
    ASSERT_TRUE(readBBW(g, bbw, 3));
    for (const auto& p : g.gridVertices) {
        for (double w : p->weights) EXPECT_NEAR(w, 1.0 / 3.0, 1e-15);
        EXPECT_EQ(p->weightSum, 1.0);
    }
    // Existing weights are replaced, never appended to.
    writeText(bbw, one);
    ASSERT_TRUE(readBBW(g, bbw, 1));
    for (const auto& p : g.gridVertices) EXPECT_EQ(p->weights, std::vector<double>{1.0});
}

TEST_F(Caches, CorruptVoxelCachesAreReportedAndLeaveTheGridAlone) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string good = "-1 0 \n-1 -1 \n-1 -1 \n1 -1 \n";
    // A grid of resolution 2 needs exactly 8 integers, whose non-negative ones number the voxels
    // 0, 1, 2 and so on without repeats or gaps. Each case breaks one of these rules. The binary
    // case passes its length explicitly because the text contains a zero byte.
    const Case cases[] = {
        {"empty", ""},
        {"short", "-1 0 \n-1 -1 \n-1 -1 \n1 \n"},
        {"long", good + "-1 \n"},
        {"other resolution",
         [] {
             // 26 empty cells and one voxel make 27 = 3 x 3 x 3 values: a consistent cache for
             // resolution 3, refused only for its size.
             std::string t;
             for (int i = 0; i < 26; ++i) t += "-1 ";
             return t + "0 \n";
         }()},
        {"word", "-1 0 \n-1 -1 \n-1 x \n1 -1 \n"},
        {"fraction", "-1 0 \n-1 -1 \n-1 -1 \n1.5 -1 \n"},
        {"repeated index", "-1 0 \n-1 -1 \n-1 0 \n1 -1 \n"},
        {"gap in indices", "-1 0 \n-1 -1 \n-1 -1 \n2 -1 \n"},
        {"index too large", "-1 0 \n-1 -1 \n-1 -1 \n99999999999 -1 \n"},
        {"binary", std::string("\x01\x02\xff\x00 7", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(vox, c.text);
        VoxelGrid g(2);
        CaptureStdout();
        EXPECT_FALSE(g.readVox(vox));
        EXPECT_THAT(GetCapturedStdout(),
                    HasSubstr("Error : voxel cache does not match the grid, it is ignored"));
        // The grid was empty before the read, so values parsed ahead of the fault must not remain
        // in it.
        EXPECT_EQ(g.voxelCount, 0);
        for (std::size_t i = 0; i < g.cellIndex.count(); ++i) EXPECT_EQ(g.cellIndex.data[i], -1);
    }
    // A cache of another resolution written by the system itself.
    VoxelGrid three(3);
    setVoxelCells(three, {{1, 1, 1}});
    three.buildStructure();
    CaptureStdout();
    writeVoxAndBBW(three, vox, bbw, 1);  // the grid has no weights: only the voxel cache is written
    VoxelGrid two(2);
    EXPECT_FALSE(two.readVox(vox));
    // Ends the capture and drops its text; only one capture of standard output can be active at a
    // time.
    GetCapturedStdout();
    // Any white-space layout and negative values other than -1 are fine.
    writeText(vox, "  -1\t0\r\n-7 -1 -1 -1\n\n1 -1");
    VoxelGrid ok(2);
    EXPECT_TRUE(ok.readVox(vox));
    EXPECT_EQ(ok.voxelCount, 2);
    EXPECT_EQ(ok.cellIndex(1, 0, 0), -1);  // -7 is an empty cell
}

TEST_F(Caches, MissingFilesPrintIOError) {
    VoxelGrid g(2);
    CaptureStdout();
    EXPECT_FALSE(g.readVox(dir.path() + "/none.vox"));
    EXPECT_FALSE(readBBW(g, dir.path() + "/none.bbw", 1));
    // The whole output is compared, so a missing file gives just this line and not the mismatch
    // message of a corrupt one.
    EXPECT_EQ(GetCapturedStdout(), "I/O error\nI/O error\n");
}

TEST_F(Caches, CorruptWeightCachesAreReportedAndLeaveTheWeightsAlone) {
    VoxelGrid g(2);
    setVoxelCells(g, {{0, 0, 0}});  // 8 grid vertices
    g.buildStructure();
    auto rows = [](int count, const std::string& row) {
        std::string text;
        for (int i = 0; i < count; ++i) text += row + "\n";
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // Two handles on 8 grid vertices need 16 values. From "word" to "zero sum" the fault sits in
    // the last row, after seven good ones, so a reader that stored rows while parsing would leave
    // weights behind. A row of zeros is refused because it cannot be normalised.
    const Case cases[] = {
        {"empty", ""},
        {"short", rows(7, "0.5 0.5")},
        {"long", rows(9, "0.5 0.5")},
        {"another handle count", rows(8, "0.2 0.3 0.5")},
        {"word", rows(7, "0.5 0.5") + "0.5 abc\n"},
        {"nan", rows(7, "0.5 0.5") + "nan 0.5\n"},
        {"infinite", rows(7, "0.5 0.5") + "inf 0.5\n"},
        {"negative", rows(7, "0.5 0.5") + "-0.1 1\n"},
        {"above one", rows(7, "0.5 0.5") + "1.5 0\n"},
        {"zero sum", rows(7, "0.5 0.5") + "0 0\n"},
        {"trailing garbage", rows(8, "0.5 0.5") + "#"},
    };
    // The same grid serves all cases, so weights left by one would also show in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(bbw, c.text);
        CaptureStdout();
        EXPECT_FALSE(readBBW(g, bbw, 2));
        EXPECT_THAT(GetCapturedStdout(),
                    HasSubstr("Error : weight cache does not match the grid and handles, it is ignored"));
        for (const auto& p : g.gridVertices) {
            EXPECT_TRUE(p->weights.empty());
            EXPECT_EQ(p->weightSum, 0.0);
        }
    }
}

TEST_F(Caches, InvalidWeightsAreNeverWrittenOverAGoodCache) {
    auto g = weightedGrid(2);
    ASSERT_TRUE(writeVoxAndBBW(*g, vox, bbw, 2));
    const std::string goodBBW = readText(bbw);
    struct Case {
        const char* name;
        std::function<void(VoxelGrid&)> spoil;
        int H;
    };
    // Each entry spoils one property of a valid two-handle grid. "More handles than weights"
    // leaves the grid intact and asks for 3 handles instead; in "all zero" each weight is within
    // bounds but the row has no usable sum.
    const Case cases[] = {
        {"failed problem", [](VoxelGrid& v) { v.weightsFailed = true; }, 2},
        {"not a number", [](VoxelGrid& v) { v.gridVertices[3]->weights[1] = std::nan(""); }, 2},
        {"above one", [](VoxelGrid& v) { v.gridVertices[0]->weights[0] = 1.01; }, 2},
        {"missing weights", [](VoxelGrid& v) { v.gridVertices[5]->weights.resize(1); }, 2},
        {"more handles than weights", [](VoxelGrid&) {}, 3},
        {"all zero",
         [](VoxelGrid& v) {
             v.gridVertices[2]->weights = {0.0, 0.0};
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since spoil changes the grid. Its cells equal those of g, so
        // the kept weight cache still fits the numbering.
        auto spoiled = weightedGrid(2);
        c.spoil(*spoiled);
        CaptureStdout();
        EXPECT_FALSE(writeVoxAndBBW(*spoiled, vox, bbw, c.H));
        EXPECT_THAT(GetCapturedStdout(),
                    HasSubstr("Error : the weights are not valid, the weight cache is not written"));
        EXPECT_EQ(readText(bbw), goodBBW);
    }
    // Rounding just outside the bounds is stored clamped and reads back.
    g->gridVertices[0]->weights = {-1e-12, 1.0 + 1e-12};
    // Without clamping, the tiny negative value could reach the file, and the reader refuses
    // negative weights.
    ASSERT_TRUE(writeVoxAndBBW(*g, vox, bbw, 2));
    EXPECT_EQ(readText(bbw).substr(0, 5), "0 1 \n");
    VoxelGrid back(4);
    ASSERT_TRUE(back.readVox(vox));
    back.buildStructure();
    EXPECT_TRUE(readBBW(back, bbw, 2));
}

TEST_F(Caches, AnInconsistentNumberingIsNeverWritten) {
    auto g = weightedGrid(1);
    ASSERT_TRUE(writeVoxAndBBW(*g, vox, bbw, 1));
    const std::string goodVox = readText(vox);
    // Cell (3, 3, 3) lies outside the L shape and was empty, so index 0 now names two cells while
    // voxelCount is unchanged.
    g->cellIndex(3, 3, 3) = 0;  // a second cell with voxel index 0
    CaptureStdout();
    EXPECT_FALSE(writeVoxAndBBW(*g, vox, bbw, 1));
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error : the voxel numbering is inconsistent"));
    EXPECT_EQ(readText(vox), goodVox);
}

// A disk that fills up part-way through the voxel cache: the weight cache,
// which lines up only with that cache's numbering, is not written either.
// Earlier caches keep their bytes, a folder without caches is left without,
// the failure is reported, and no temporary is left.
TEST_F(Caches, AWriteThatFailsPartWayWritesNeitherCache) {
    auto earlier = weightedGrid(3);
    ASSERT_TRUE(writeVoxAndBBW(*earlier, vox, bbw, 3));
    const std::string earlierVox = readText(vox), earlierBBW = readText(bbw);

    // At resolution 16 with 8 x 8 x 8 voxels the voxel cache passes 4 KiB.
    VoxelGrid larger(16);
    setVoxelCells(larger, boxCells({0, 0, 0}, {7, 7, 7}));
    larger.buildStructure();
    // One handle: its weight cache alone stays under 4 KiB.
    for (auto& p : larger.gridVertices) p->weights = {1.0};
    const std::string refused =
        "I/O error\nError : the voxel cache is not written, so neither is the weight cache\n";
    // The lambda returns true when the write is refused, which is the outcome that status 0 stands
    // for. The printed text comes back in output, so no capture is needed here.
    const LimitedRun full = runWithFileSizeLimit(4096, [&] { return !writeVoxAndBBW(larger, vox, bbw, 1); });
    EXPECT_EQ(full.status, 0) << full.output;
    EXPECT_EQ(full.output, refused);
    // Compared whole; the texts are too long to print.
    EXPECT_TRUE(readText(vox) == earlierVox) << "the earlier voxel cache changed";
    EXPECT_TRUE(readText(bbw) == earlierBBW) << "the earlier weight cache changed";
    EXPECT_EQ(entryCount(dir.path()), 2);

    TempDir empty;
    const std::string emptyVox = empty.path() + "/model_16.vox", emptyBBW = empty.path() + "/model_16.bbw";
    const LimitedRun none =
        runWithFileSizeLimit(4096, [&] { return !writeVoxAndBBW(larger, emptyVox, emptyBBW, 1); });
    EXPECT_EQ(none.status, 0) << none.output;
    EXPECT_EQ(none.output, refused);
    EXPECT_EQ(entryCount(empty.path()), 0);

    // Without the limit the same grid is written: only its voxel cache is
    // beyond the limit.
    ASSERT_TRUE(writeVoxAndBBW(larger, vox, bbw, 1));
    // 16 x 16 x 16 cells take at least two bytes each, a digit and a space, so the file has at
    // least 8192 bytes.
    EXPECT_GT(readText(vox).size(), 4096u);
    // 8 x 8 x 8 voxels have 9 x 9 x 9 = 729 corners, each a three-byte row "1 \n": 2187 bytes.
    EXPECT_LT(readText(bbw).size(), 4096u);
}

// An unwritable voxel cache keeps the weight cache out; an unwritable weight
// cache leaves the voxel cache written (read alone, it stands for a
// voxelization, and the weights are computed again).
TEST_F(Caches, UnwritablePlacesPrintIOError) {
    auto g = weightedGrid(1);
    CaptureStdout();
    EXPECT_FALSE(writeVoxAndBBW(*g, dir.path() + "/missing/model_4.vox", bbw, 1));
    EXPECT_EQ(GetCapturedStdout(),
              "I/O error\nError : the voxel cache is not written, so neither is the weight cache\n");
    // This path could have been written, so its absence shows that the voxel cache's failure
    // stopped the weight cache.
    EXPECT_FALSE(std::filesystem::exists(bbw));

    CaptureStdout();
    EXPECT_FALSE(writeVoxAndBBW(*g, vox, dir.path() + "/missing/model_4.bbw", 1));
    EXPECT_EQ(GetCapturedStdout(), "I/O error\n");
    EXPECT_TRUE(std::filesystem::exists(vox));
}

// After a voxel cache is read, every vertex of the session's mesh lies in a
// voxel, as after a GPU voxelization.
TEST_F(Caches, ReadingAVoxelCacheAddsTheMeshVertexCells) {
    const std::string obj = dir.path() + "/box.obj";
    writeText(obj,
              "v 0 0 0\nv 0 0 1\nv 0 1 0\nv 0 1 1\nv 1 0 0\nv 1 0 1\nv 1 1 0\nv 1 1 1\n"
              "f 1 2 4\nf 4 3 1\nf 5 7 8\nf 8 6 5\nf 1 5 6\nf 6 2 1\nf 3 4 8\nf 8 7 3\nf 1 3 7\nf 7 5 1\nf 2 "
              "6 8\nf 8 4 2\n");
    CaptureStdout();
    DeformableMesh mesh(obj);
    GetCapturedStdout();
    ASSERT_EQ(mesh.vertexCount, 8);
    std::string empty;
    // 16 lines of 4 values give the 64 cells of resolution 4, none of them a voxel, so any voxel
    // found after the read comes from the mesh.
    for (int i = 0; i < 16; ++i) empty += "-1 -1 -1 -1 \n";
    writeText(vox, empty);
    SessionState::mesh = &mesh;
    VoxelGrid g(4);
    const bool read = g.readVox(vox);
    // Reset before the assertion, because a failed ASSERT leaves the test at once and the global
    // pointer would then outlive the local mesh.
    SessionState::mesh = nullptr;
    ASSERT_TRUE(read);
    // One voxel for each box corner: the eight vertices fall in eight different cells.
    EXPECT_EQ(g.voxelCount, 8);
    g.buildStructure();
    for (int i = 0; i < 8; ++i) {
        Eigen::Vector3d local;
        EXPECT_GE(g.locate(mesh.V.row(i).transpose(), local), 0) << "vertex " << i;
    }
}

// These overloads take no grid argument and work on the session's. Without one, both return false
// and no voxel cache appears; what they print is not checked.
TEST_F(Caches, SessionEntryPointsWithoutAGrid) {
    CaptureStdout();
    EXPECT_FALSE(readBBW(bbw, 1));
    EXPECT_FALSE(writeVoxAndBBW(vox, bbw, 1));
    GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(vox));
}
