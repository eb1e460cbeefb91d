// The voxelizer object and its module interface on the OpenGL of this machine
// (llvmpipe: the emulated bindless path): construction checks, the probe-offset
// cache, the tables, two closed boxes byte for byte (one of them reaching the
// volume's far faces), and the GPU column hash against the sequential CPU
// model in both insert modes.
#include <GL/freeglut.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ColumnHashModel.h"
#include "Colvoxer.h"
#include "ColvoxerInterface.h"
#include "FatalMessage.h"
#include "GlutTestEnvironment.h"
#include "ProbeOffsets.h"
#include "System/Errors.h"
#include "TempDir.h"

namespace {

// One hidden GLUT window for the whole test program, in a temporary working
// directory (offset caches and program dumps are written there).
const auto* const s_Environment =
    ::testing::AddGlobalTestEnvironment(new GlutTestEnvironment("colvoxer_test", true));

// Closed box with counter-clockwise faces seen from outside, drawn as quads.
void drawBox(const float lo[3], const float hi[3]) {
    auto p = [&](int i, int j, int k) { glVertex3f(i ? hi[0] : lo[0], j ? hi[1] : lo[1], k ? hi[2] : lo[2]); };
    glBegin(GL_QUADS);
    p(0, 0, 0); p(0, 1, 0); p(1, 1, 0); p(1, 0, 0);  // z-
    p(0, 0, 1); p(1, 0, 1); p(1, 1, 1); p(0, 1, 1);  // z+
    p(0, 0, 0); p(1, 0, 0); p(1, 0, 1); p(0, 0, 1);  // y-
    p(0, 1, 0); p(0, 1, 1); p(1, 1, 1); p(1, 1, 0);  // y+
    p(0, 0, 0); p(0, 0, 1); p(0, 1, 1); p(0, 1, 0);  // x-
    p(1, 0, 0); p(1, 1, 0); p(1, 1, 1); p(1, 0, 1);  // x+
    glEnd();
}

// A small closed torus-like ring of boxes plus nested boxes: many keys per
// column, entries and exits interleaved.
void drawScene(uint32_t n) {
    const float s = float(n) / 16.0f;
    const float boxes[][6] = {{1.3f, 1.2f, 1.1f, 14.6f, 14.7f, 14.2f}, {3.5f, 3.5f, 3.3f, 7.6f, 12.4f, 5.2f},
                              {3.5f, 3.5f, 6.4f, 7.6f, 12.4f, 8.6f},   {9.1f, 2.2f, 9.3f, 12.8f, 6.6f, 12.7f},
                              {2.4f, 13.0f, 2.6f, 13.9f, 13.9f, 13.1f}};
    for (const auto& b : boxes) {
        const float lo[3] = {b[0] * s, b[1] * s, b[2] * s}, hi[3] = {b[3] * s, b[4] * s, b[5] * s};
        drawBox(lo, hi);
    }
}

std::vector<uint32_t> readTable(unsigned index) {
    LibWZ::GLHelpers::GLBuffer* table = colvoxerTable(index);
    std::vector<uint32_t> words(table->size() / 4);
    table->readBack(words.data(), table->size());
    return words;
}

std::vector<ColumnHashModel::Offset> currentOffsets() {
    uint32_t count = 0;
    const LibWZ::Math::Vec2u* o = colvoxerOffsets(count);
    std::vector<ColumnHashModel::Offset> offsets;
    for (uint32_t i = 0; i < count; ++i) offsets.push_back({o[i][0], o[i][1]});
    return offsets;
}

}  // namespace

TEST(Colvoxer, ConstructionChecksKeepThePreviousObject) {
    REQUIRE_GL();
    colvoxerInit(16, 64, false);
    LibWZ::GLHelpers::GLBuffer* hash = colvoxerTable(0);
    EXPECT_EQ(fatalMessage([] { colvoxerInit(300, 256, false); }).rfind("**ASSERT FAILED** voxRes <= hRes", 0), 0u);
    EXPECT_EQ(fatalMessage([] { colvoxerInit(100, 3000, false); }).rfind("**ASSERT FAILED** isPowerOf2(hRes)", 0),
              0u);
    EXPECT_EQ(fatalMessage([] { colvoxerInit(0, 0, false); }).rfind("**ASSERT FAILED** voxRes <= hRes", 0),
              std::string::npos);
    EXPECT_EQ(colvoxerTable(0), hash);
    EXPECT_EQ(colvoxerTable(0)->size(), 64u * 64u * 8u);
    // voxRes equal to hRes is fine; the new object replaces the old one.
    colvoxerInit(64, 64, false);
    EXPECT_EQ(colvoxerTable(2)->size(), 64u * 64u * 4u);
}

TEST(Colvoxer, TablesAndOffsets) {
    REQUIRE_GL();
    colvoxerInit(32, 128, false);
    std::set<LibWZ::GLHelpers::GLBuffer*> tables;
    for (unsigned i = 0; i < 6; ++i) tables.insert(colvoxerTable(i));
    EXPECT_EQ(tables.size(), 6u);
    EXPECT_EQ(tables.count(nullptr), 0u);
    EXPECT_EQ(colvoxerTable(6), nullptr);
    EXPECT_EQ(colvoxerTable(1000), nullptr);
    EXPECT_EQ(colvoxerTable(1)->size(), 65536u);
    EXPECT_EQ(colvoxerTable(3)->size(), 128u * 128u * 4u);

    uint32_t count = 0;
    const LibWZ::Math::Vec2u* first = colvoxerOffsets(count);
    EXPECT_EQ(count, 256u);
    uint32_t again = 0;
    EXPECT_EQ(colvoxerOffsets(again), first);
    const auto offsets = currentOffsets();

    // The cache file holds the count and the 256 pairs; a second object loads it.
    std::ifstream file("0128.0256.offsets.raw", std::ios::binary | std::ios::ate);
    ASSERT_TRUE(file.good());
    EXPECT_EQ(int(file.tellg()), 2052);
    colvoxerInit(32, 128, false);
    EXPECT_EQ(currentOffsets(), offsets);
}

TEST(Colvoxer, ShortOffsetFileIsRecomputed) {
    REQUIRE_GL();
    {
        std::ofstream out("0256.0256.offsets.raw", std::ios::binary);
        const uint32_t header[] = {3, 1, 2, 3, 4, 5, 6};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    colvoxerInit(16, 256, false);
    const auto offsets = currentOffsets();
    ASSERT_EQ(offsets.size(), 256u);
    std::ifstream file("0256.0256.offsets.raw", std::ios::binary | std::ios::ate);
    EXPECT_EQ(int(file.tellg()), 2052);
}

TEST(Colvoxer, ResolutionAboveTheTablesGrowsThem) {
    // The per-pixel tables were made for 16; a pass at 48 needs 48^2 entries.
    REQUIRE_GL();
    colvoxerSetInsertMode(1);
    colvoxerInit(16, 64, false);
    colvoxerSetResolution(48);
    EXPECT_EQ(colvoxerTable(2)->size(), 48u * 48u * 4u);
    colvoxerBegin(nullptr, nullptr, 0, 0);
    const float lo[3] = {10.2f, 20.2f, 30.2f}, hi[3] = {40.7f, 45.7f, 46.7f};
    drawBox(lo, hi);
    colvoxerEnd();
    std::vector<uint8_t> volume(48 * 48 * 48);
    colvoxerReadback(volume.data());
    size_t wrong = 0;
    for (int z = 0; z < 48; ++z)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                const bool in = x >= 10 && x <= 40 && y >= 20 && y <= 45 && z >= 30 && z <= 46;
                wrong += in != (volume[x + 48 * y + 48 * 48 * z] != 0);
            }
    EXPECT_EQ(wrong, 0u);
    // Back down: the tables stay, the pass target follows.
    colvoxerSetResolution(8);
    EXPECT_EQ(colvoxerTable(2)->size(), 48u * 48u * 4u);
}

TEST(Colvoxer, ClearedTablesAndEmptyVolume) {
    REQUIRE_GL();
    colvoxerInit(16, 64, false);
    colvoxerSetResolution(16);
    const auto hash = readTable(0);
    for (size_t c = 0; c < hash.size() / 2; ++c) {
        ASSERT_EQ(hash[2 * c], 0xFF00001Fu);
        ASSERT_EQ(hash[2 * c + 1], 0u);
    }
    for (uint32_t m : readTable(1)) ASSERT_EQ(m, 1u);
    colvoxerBegin(nullptr, nullptr, 0, 0);
    colvoxerEnd();
    std::vector<uint8_t> volume(16 * 16 * 16, 7);
    colvoxerReadback(volume.data());
    EXPECT_EQ(std::count(volume.begin(), volume.end(), 0), long(volume.size()));
}

namespace {

// A closed box at n = 16 spanning z 4.4 to 9.9, and the voxels it fills: the
// columns first..last in x and y, each run 255 254 253 253 254 255 along z.
struct TestBox {
    const char* name;
    float lo[3], hi[3];
    int first[2], last[2];
};
const TestBox INNER_BOX = {"inside the volume", {2.2f, 3.3f, 4.4f}, {7.7f, 8.8f, 9.9f}, {2, 3}, {7, 8}};
// Its far x and y faces on the volume's: the last row and column are filled.
const TestBox FAR_BOX = {"reaching the far x and y faces", {10.2f, 11.3f, 4.4f}, {16.0f, 16.0f, 9.9f},
                         {10, 11}, {15, 15}};

std::vector<uint8_t> cubeExpected(const TestBox& box = INNER_BOX) {
    std::vector<uint8_t> expected(16 * 16 * 16, 0);
    const uint8_t run[] = {255, 254, 253, 253, 254, 255};
    for (int z = 4; z <= 9; ++z)
        for (int y = box.first[1]; y <= box.last[1]; ++y)
            for (int x = box.first[0]; x <= box.last[0]; ++x) expected[x + y * 16 + z * 256] = run[z - 4];
    return expected;
}

// One orthographic pass of that box into the cleared hash, read back.
std::vector<uint8_t> cubePass(const TestBox& box = INNER_BOX) {
    colvoxerBegin(nullptr, nullptr, 0, 0);
    drawBox(box.lo, box.hi);
    colvoxerEnd();
    std::vector<uint8_t> volume(16 * 16 * 16);
    colvoxerReadback(volume.data());
    return volume;
}

GLint glInteger(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// Nothing of a pass is left bound and no OpenGL error is pending.
void expectNoPassState() {
    GLint query = -1;
    glGetQueryivARB(GL_SAMPLES_PASSED_ARB, GL_CURRENT_QUERY_ARB, &query);
    EXPECT_EQ(query, 0);
    EXPECT_EQ(glInteger(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(glInteger(GL_FRAMEBUFFER_BINDING_EXT), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace

class ColvoxerInsertMode : public ::testing::TestWithParam<int> {};

TEST_P(ColvoxerInsertMode, BoxesByteForByte) {
    REQUIRE_GL();
    colvoxerSetInsertMode(GetParam());
    colvoxerInit(64, 256, false);
    colvoxerSetResolution(16);
    for (const TestBox& box : {INNER_BOX, FAR_BOX}) {
        SCOPED_TRACE(box.name);
        colvoxerClear();
        EXPECT_EQ(cubePass(box), cubeExpected(box));
    }
}

TEST(Colvoxer, CullingAndDepthTestLeftOnByTheCaller) {
    // The viewer enables both at construction; entries into the surface are
    // back faces, so an inherited culling would find no voxel at all.
    REQUIRE_GL();
    colvoxerSetInsertMode(0);
    colvoxerInit(64, 256, false);
    for (const bool beforeClear : {true, false}) {
        SCOPED_TRACE(beforeClear ? "enabled before the clear" : "enabled between the clear and the pass");
        if (beforeClear) {
            glEnable(GL_CULL_FACE);
            glEnable(GL_DEPTH_TEST);
        }
        colvoxerSetResolution(16);
        // What the clear leaves: both disabled, the hash-side viewport, no target.
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 256);
        EXPECT_EQ(viewport[3], 256);
        EXPECT_EQ(glInteger(GL_FRAMEBUFFER_BINDING_EXT), 0);
        if (!beforeClear) {
            glEnable(GL_CULL_FACE);
            glEnable(GL_DEPTH_TEST);
        }
        EXPECT_EQ(cubePass(), cubeExpected());
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    }
}

TEST(Colvoxer, FailedPassReleasesWhatItBound) {
    REQUIRE_GL();
    colvoxerSetInsertMode(0);
    colvoxerInit(16, 64, false);
    colvoxerSetResolution(16);
    {
        SCOPED_TRACE("begin throws after binding the target and starting the query");
        colvoxerProgram().terminate();
        EXPECT_THAT(fatalMessage([] { colvoxerBegin(nullptr, nullptr, 0, 0); }),
                    testing::HasSubstr("shader used without having been initialized"));
        expectNoPassState();
        colvoxerProgram().init(0, 0, 0);
        colvoxerClear();
        EXPECT_EQ(cubePass(), cubeExpected());
    }
    {
        SCOPED_TRACE("an OpenGL error raised while the client draws");
        colvoxerClear();
        colvoxerBegin(nullptr, nullptr, 0, 0);
        glEnable(GLenum(0x7FFF));  // GL_INVALID_ENUM
        EXPECT_THAT(fatalMessage([] { colvoxerEnd(); }), testing::HasSubstr("OpenGL error (1280)"));
        expectNoPassState();
        colvoxerClear();
        EXPECT_EQ(cubePass(), cubeExpected());
    }
}

TEST_P(ColvoxerInsertMode, GpuHashEqualsSequentialModel) {
    // A crowded hash (H = 2 V) so that columns displace each other. The GPU
    // inserts concurrently; the model re-inserts the same keys one by one in
    // shuffled orders. Key words, data words and the max-age table must match.
    REQUIRE_GL();
    // Mode 2 (early cull) with the default data function: every opacity is 0,
    // nothing is culled and the table must be that of the 64-bit routine.
    const int mode = GetParam();
    colvoxerSetInsertMode(mode);
    colvoxerInit(64, 128, true);
    colvoxerSetResolution(64);
    colvoxerBegin(nullptr, nullptr, 0, 0);
    drawScene(64);
    colvoxerEnd();
    std::vector<uint8_t> volume(64 * 64 * 64);
    colvoxerReadback(volume.data());
    const auto words = readTable(0);
    const auto maxAge = readTable(1);
    const auto offsets = currentOffsets();

    const auto modelMode = mode == 0 ? ColumnHashModel::Mode::Ref32 : ColumnHashModel::Mode::Ref64;
    ColumnHashModel model(128, 64, offsets);
    struct Fragment {
        uint32_t x, y, depth, facing, data;
    };
    std::vector<Fragment> fragments;
    // Recover the fragments from the GPU keys of each column.
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            for (uint32_t a = 1; a <= ColumnHashModel::MAXAGE; ++a) {
                const uint32_t cell = model.probeCell(x, y, a);
                const uint32_t k = words[2 * cell + 1];
                if (k != 0 && ColumnHashModel::age(k) == a)
                    fragments.push_back({x, y, ColumnHashModel::depth(k), ColumnHashModel::facing(k), words[2 * cell]});
            }
        }
    }
    ASSERT_GT(fragments.size(), 64u * 64u);
    std::mt19937 rng(11);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::shuffle(fragments.begin(), fragments.end(), rng);
        model.clear();
        for (const auto& f : fragments) ASSERT_TRUE(model.insert(modelMode, f.x, f.y, f.depth, f.facing, f.data));
        EXPECT_EQ(model.words(), words);
        EXPECT_EQ(model.maxAge(), maxAge);
    }
    // Columns pushed past their first probe cell exist, and the conversion
    // of the model equals the GPU volume.
    uint32_t displaced = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const auto keys = model.columnKeys(x, y);
            if (!keys.empty() && keys[0].age > 1) ++displaced;
        }
    EXPECT_GT(displaced, 0u);
    EXPECT_EQ(model.convert(), volume);
    colvoxerSetInsertMode(0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ColvoxerInsertMode, ::testing::Values(0, 1, 2));

TEST(ColvoxerEarlyCull, OpaqueSurfacesKeepOnlyTheNearestKeyOfEachColumn) {
    // With every fragment fully opaque, a key behind a nearer key of its
    // column is culled, whatever the order: one key per column, the nearest
    // one that the 64-bit routine stores first.
    REQUIRE_GL();
    auto nearestKeys = [](int mode) {
        colvoxerSetInsertMode(mode);
        colvoxerInit(64, 256, false);
        colvoxerSetResolution(64);
        colvoxerBegin(nullptr, nullptr, 0, 0);
        drawScene(64);
        colvoxerEnd();
        const auto words = readTable(0);
        ColumnHashModel layout(256, 64, currentOffsets());
        std::vector<std::vector<uint32_t>> columns(64 * 64);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                for (uint32_t a = 1; a <= ColumnHashModel::MAXAGE; ++a) {
                    const uint32_t k = words[2 * layout.probeCell(x, y, a) + 1];
                    if (k != 0 && ColumnHashModel::age(k) == a) columns[x + 64 * y].push_back(k & 0x00FFFFFFu);
                }
        return columns;
    };
    const auto all = nearestKeys(1);
    colvoxerSetComputeData("uint32_t computeData() { return 255u; }\n");
    const auto culled = nearestKeys(2);
    colvoxerSetComputeData("uint32_t computeData() { return 0; }\n");
    colvoxerSetInsertMode(0);
    size_t columnsWithKeys = 0, columnsWithSeveral = 0;
    for (size_t c = 0; c < all.size(); ++c) {
        ASSERT_EQ(culled[c].empty(), all[c].empty()) << "column " << c;
        if (all[c].empty()) continue;
        ++columnsWithKeys;
        columnsWithSeveral += all[c].size() > 1;
        ASSERT_EQ(culled[c].size(), 1u) << "column " << c;
        EXPECT_EQ(culled[c][0], all[c][0]) << "column " << c;
    }
    EXPECT_GT(columnsWithSeveral, columnsWithKeys / 2);
}

TEST(ColvoxerPrograms, DumpsDefaultsInsertModeAndComputeData) {
    REQUIRE_GL();
    colvoxerSetInsertMode(1);
    colvoxerInit(16, 64, false);
    hpvx_voxelizer& program = colvoxerProgram();
    // The dump files hold exactly what was compiled; only the voxelizer dumps.
    EXPECT_EQ(fileText("hpvx_voxelizer_auto.vp"), program.vertexSource());
    const std::string fragment = fileText("hpvx_voxelizer_auto.fp");
    EXPECT_EQ(fragment, program.fragmentSource());
    EXPECT_FALSE(std::ifstream("hpvx_convert_auto.fp").good());
    EXPECT_NE(fragment.find("#  define insertInHash insertInHash_ref64\n"), std::string::npos);
    EXPECT_EQ(fragment.find("insertInHash insertInHash_ref\n"), std::string::npos);
    EXPECT_EQ(fragment.find("WZ_ATOMIC_MAX(u_NumIterTable") != std::string::npos,
              program.options.instrumentation);
    EXPECT_NE(fragment.find("uint32_t computeData() { return 0; }"), std::string::npos);

    // The GLSL defaults after a build, as the slice program keeps them.
    const GLuint slice = Colvoxer::s_Slice.handle();
    GLuint value = 0;
    glGetUniformuivEXT(slice, glGetUniformLocationARB(slice, "H"), &value);
    EXPECT_EQ(value, 1024u);
    glGetUniformuivEXT(slice, glGetUniformLocationARB(slice, "V"), &value);
    EXPECT_EQ(value, 256u);

    // A new data function waits for the next build of the program.
    colvoxerSetComputeData("uint32_t computeData() { return 7u; }\n");
    EXPECT_EQ(fileText("hpvx_voxelizer_auto.fp"), fragment);
    colvoxerSetInsertMode(0);  // rebuilds at once
    const std::string rebuilt = fileText("hpvx_voxelizer_auto.fp");
    EXPECT_NE(rebuilt.find("return 7u;"), std::string::npos);
    EXPECT_NE(rebuilt.find("#  define insertInHash insertInHash_ref\n"), std::string::npos);
    colvoxerSetComputeData("uint32_t computeData() { return 0; }\n");
}

TEST(ColvoxerPrograms, InstrumentationReportsFailedInsertions) {
    REQUIRE_GL();
    colvoxerSetInsertMode(0);
    colvoxerInit(4, 64, true);
    colvoxerSetResolution(4);
    // 300 layers over 16 columns: more keys than a column's 255 ages.
    testing::internal::CaptureStderr();
    colvoxerBegin(nullptr, nullptr, 0, 0);
    glBegin(GL_QUADS);
    for (int i = 0; i < 300; ++i) {
        const float z = (float(i) + 0.5f) * 4.0f / 300.0f;
        glVertex3f(0, 0, z);
        glVertex3f(4, 0, z);
        glVertex3f(4, 4, z);
        glVertex3f(0, 4, z);
    }
    glEnd();
    colvoxerEnd();
    const std::string crowded = testing::internal::GetCapturedStderr();
    EXPECT_NE(crowded.find(" error(s)"), std::string::npos) << crowded;
    const long failures = std::atol(crowded.substr(crowded.find_last_of("m", crowded.find(" error(s)")) + 1).c_str());
    EXPECT_GE(failures, 16 * (300 - 255));

    // A pass whose fragments all fit prints nothing.
    colvoxerClear();
    testing::internal::CaptureStderr();
    colvoxerBegin(nullptr, nullptr, 0, 0);
    const float lo[3] = {0.5f, 0.5f, 0.5f}, hi[3] = {3.5f, 3.5f, 3.5f};
    drawBox(lo, hi);
    colvoxerEnd();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("error(s)"), std::string::npos);
}

TEST(ColvoxerPrograms, ReadbackRateLineAboveTwoMegabytes) {
    REQUIRE_GL();
    colvoxerInit(16, 256, false);
    for (uint32_t n : {128u, 129u}) {
        colvoxerSetResolution(n);
        colvoxerBegin(nullptr, nullptr, 0, 0);
        colvoxerEnd();
        std::vector<uint8_t> volume(size_t(n) * n * n);
        testing::internal::CaptureStderr();
        colvoxerReadback(volume.data());
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_NE(lines.find("[colvoxer] conversion  : "), std::string::npos);
        EXPECT_NE(lines.find("[colvoxer] readback    : "), std::string::npos);
        EXPECT_EQ(lines.find(" MB/sec") != std::string::npos, n == 129u) << lines;
    }
}
