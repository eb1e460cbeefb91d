// The core's GPU voxelization pass on llvmpipe: real closed meshes and an open
// scan against the CPU reference, and VoxelGrid::voxelizeMesh's numbering,
// vertex cells and behaviour without a voxelizer instance.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ColvoxerInterface.h"
#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "GlutTestEnvironment.h"
#include "SessionState.h"
#include "TempDir.h"
#include "VoxelGrid.h"

namespace {

class GLContextEnvironment : public GlutTestEnvironment {
public:
    GLContextEnvironment() : GlutTestEnvironment("gpu_voxelization_test", true) {}
    void SetUp() override {
        GlutTestEnvironment::SetUp();
        if (!hasContext()) return;
        // As the crystal renderer leaves it: 64-bit insertion, hash side 4096
        // is the program's; a smaller side keeps the tests light.
        colvoxerSetInsertMode(1);
        colvoxerInit(256, 1024, false);
    }
};

const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new GLContextEnvironment);

// Where the line through the centre of a column crosses a triangle: height in
// cell units, and whether the surface is entered there (outward normal
// towards -z).
struct Crossing {
    double z;
    bool entry;
};

// Crossings of every column, index x + y n, sorted by height.
std::vector<std::vector<Crossing>> columnCrossings(const DeformableMesh& mesh, int n) {
    std::vector<std::vector<Crossing>> crossings(size_t(n) * n);
    for (int f = 0; f < mesh.faceCount; ++f) {
        Eigen::Vector3d p[3];
        for (int k = 0; k < 3; ++k) p[k] = mesh.V.row(mesh.F(f, k)).transpose() * n;
        const double x0 = std::min({p[0].x(), p[1].x(), p[2].x()}), x1 = std::max({p[0].x(), p[1].x(), p[2].x()});
        const double y0 = std::min({p[0].y(), p[1].y(), p[2].y()}), y1 = std::max({p[0].y(), p[1].y(), p[2].y()});
        const double area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
        if (std::abs(area) < 1e-14) continue;
        for (int x = std::max(0, int(std::floor(x0 - 0.5))); x <= std::min(n - 1, int(std::ceil(x1))); ++x) {
            for (int y = std::max(0, int(std::floor(y0 - 0.5))); y <= std::min(n - 1, int(std::ceil(y1))); ++y) {
                const double qx = x + 0.5, qy = y + 0.5;
                const double w0 = ((p[1].x() - qx) * (p[2].y() - qy) - (p[2].x() - qx) * (p[1].y() - qy)) / area;
                const double w1 = ((p[2].x() - qx) * (p[0].y() - qy) - (p[0].x() - qx) * (p[2].y() - qy)) / area;
                const double w2 = 1.0 - w0 - w1;
                const double eps = 1e-6;
                if (w0 < -eps || w1 < -eps || w2 < -eps) continue;
                crossings[size_t(x) + size_t(y) * n].push_back(
                    {w0 * p[0].z() + w1 * p[1].z() + w2 * p[2].z(), area < 0});
            }
        }
    }
    for (auto& column : crossings)
        std::sort(column.begin(), column.end(), [](const Crossing& a, const Crossing& b) { return a.z < b.z; });
    return crossings;
}

// True when the column enters and leaves the surface in turn, as a column
// through a closed surface without self-intersection does. Where parts of a
// mesh overlap (the cow's ears sink into its head), parity and the
// voxelizer's pairing of each entry with the next exit legitimately differ.
bool alternates(const std::vector<Crossing>& column) {
    for (size_t i = 0; i < column.size(); ++i)
        if (column[i].entry != (i % 2 == 0)) return false;
    return column.size() % 2 == 0;
}

// Cell z of a column lies within one layer of one of its crossings: there the
// GPU pass and the CPU reference may round a cell apart.
bool nearACrossing(const std::vector<Crossing>& column, int z) {
    return std::any_of(column.begin(), column.end(),
                       [&](const Crossing& s) { return s.z >= z - 1.0 && s.z <= z + 2.0; });
}

std::vector<uint8_t> gpuVolume(const DeformableMesh& mesh, int n) {
    colvoxerSetResolution(uint32_t(n));
    colvoxerBegin(nullptr, nullptr, 0, 0);
    mesh.drawForVoxelizer(n);
    colvoxerEnd();
    std::vector<uint8_t> volume(size_t(n) * n * n);
    colvoxerReadback(volume.data());
    return volume;
}

struct MeshCase {
    const char* file;
    int n;
};

class ClosedMeshVoxelization : public ::testing::TestWithParam<MeshCase> {};

}  // namespace

TEST_P(ClosedMeshVoxelization, MatchesRayParityWithinOneLayer) {
    REQUIRE_GL();
    const MeshCase c = GetParam();
    DeformableMesh mesh(testDataPath(c.file));
    ASSERT_FALSE(mesh.isEmpty());
    const int n = c.n;
    const auto volume = gpuVolume(mesh, n);
    const auto inside = cpuInsideCells(mesh.V, mesh.F, n);  // Array3D layout: x fastest, like the volume
    const auto crossings = columnCrossings(mesh, n);

    size_t insideCount = 0, missing = 0, extra = 0, unexplained = 0, overlapping = 0;
    for (const auto& column : crossings) overlapping += !alternates(column);
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const size_t i = size_t(x) + size_t(y) * n + size_t(z) * n * n;
                const bool cpu = inside[i] != 0, gpu = volume[i] != 0;
                insideCount += cpu;
                const auto& column = crossings[size_t(x) + size_t(y) * n];
                if (!alternates(column)) continue;
                if (cpu && !gpu) {
                    ++missing;
                    if (std::getenv("UPF_VOXEL_DEBUG")) {
                        std::printf("missing %d %d %d crossings:", x, y, z);
                        for (const Crossing& s : column) std::printf(" %.4f%c", s.z, s.entry ? '+' : '-');
                        std::printf(" gpu column:");
                        for (int zz = 0; zz < n; ++zz) std::printf("%s", volume[size_t(x) + size_t(y) * n + size_t(zz) * n * n] ? "#" : ".");
                        std::printf("\n");
                    }
                }
                if (gpu && !cpu) {
                    ++extra;
                    if (!nearACrossing(column, z)) ++unexplained;
                }
            }
        }
    }
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(n));
    EXPECT_GT(insideCount, size_t(n) * n);  // a real solid, not a sliver
    EXPECT_LT(overlapping, crossings.size() / 100);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(unexplained, 0u);
    // Extra cells are a thin shell, never a second copy of the solid.
    EXPECT_LT(extra, insideCount);
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, ClosedMeshVoxelization,
                         ::testing::Values(MeshCase{"cow.off", 32}, MeshCase{"elephant.obj", 64},
                                           MeshCase{"knot1.off", 128}, MeshCase{"bunny00.off", 96},
                                           MeshCase{"cow.obj", 128}, MeshCase{"cow.off", 128}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.')) + "_" + name.substr(name.find('.') + 1);
                             return name + "_" + std::to_string(info.param.n);
                         });

// The pass owns the rasterisation state it depends on: a polygon mode or face
// culling left by the caller's drawing changes nothing in the volume.
TEST(VoxelizeMesh, InheritedPolygonModeAndCullingLeaveTheVolumeAlone) {
    REQUIRE_GL();
    DeformableMesh mesh(testDataPath("cow.off"));
    ASSERT_FALSE(mesh.isEmpty());
    const int n = 40;
    const auto restoreDefaults = [] {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    };
    restoreDefaults();
    const auto reference = gpuVolume(mesh, n);
    ASSERT_GT(std::count(reference.begin(), reference.end(), 0), 0);
    ASSERT_GT(std::count_if(reference.begin(), reference.end(), [](uint8_t b) { return b != 0; }), n * n);

    struct Case {
        const char* name;
        GLenum front, back;  // polygon modes
        GLenum cull;         // 0: culling off
    };
    const Case cases[] = {
        {"lines on both faces", GL_LINE, GL_LINE, 0},
        {"points on both faces", GL_POINT, GL_POINT, 0},
        {"front lines, back points", GL_LINE, GL_POINT, 0},
        {"back faces culled", GL_FILL, GL_FILL, GL_BACK},
        {"front faces culled", GL_FILL, GL_FILL, GL_FRONT},
        {"all faces culled", GL_FILL, GL_FILL, GL_FRONT_AND_BACK},
        {"lines and back faces culled", GL_LINE, GL_LINE, GL_BACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glPolygonMode(GL_FRONT, c.front);
        glPolygonMode(GL_BACK, c.back);
        if (c.cull != 0) {
            glEnable(GL_CULL_FACE);
            glCullFace(c.cull);
        }
        const auto volume = gpuVolume(mesh, n);
        restoreDefaults();
        size_t differing = 0;
        for (size_t i = 0; i < volume.size(); ++i) differing += (volume[i] != 0) != (reference[i] != 0);
        EXPECT_EQ(differing, 0u);
    }
}

TEST(VoxelizeMesh, NumbersInsideCellsThenVertexCells) {
    REQUIRE_GL();
    // A closed box and, far from it, a tetrahedron too thin for any column
    // centre: the box is voxelized, the tetrahedron's cells come from its vertices.
    TempDir dir;
    const std::string path = dir.path() + "/box_and_sliver.off";
    {
        std::ofstream out(path);
        out << "OFF\n12 16 0\n";
        // box (0,0,0)-(10,10,10): scaled into the unit cube with the sliver
        out << "0 0 0\n10 0 0\n10 10 0\n0 10 0\n0 0 10\n10 0 10\n10 10 10\n0 10 10\n";
        out << "15 15 15\n15.01 15 15\n15 15.01 15\n15 15 15.01\n";
        out << "3 0 3 2\n3 0 2 1\n3 4 5 6\n3 4 6 7\n3 0 1 5\n3 0 5 4\n3 3 7 6\n3 3 6 2\n"
               "3 0 4 7\n3 0 7 3\n3 1 2 6\n3 1 6 5\n";
        out << "3 8 10 9\n3 8 9 11\n3 8 11 10\n3 9 10 11\n";
    }
    DeformableMesh mesh(path);
    ASSERT_FALSE(mesh.isEmpty());
    SessionState::mesh = &mesh;
    const int n = 16;
    VoxelGrid gpu(n);
    testing::internal::CaptureStdout();
    gpu.voxelizeMesh(n);
    const std::string out = testing::internal::GetCapturedStdout();
    SessionState::mesh = nullptr;

    VoxelGrid cpu(n);
    cpuVoxelize(cpu, mesh);
    EXPECT_TRUE(gpu.hasValidNumbering());
    EXPECT_GT(gpu.voxelCount, 0);
    // Voxelized cells are numbered in cell order (x outermost, z innermost);
    // the sliver's vertex cell comes after all of them.
    std::vector<int> order;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            for (int z = 0; z < n; ++z)
                if (gpu.cellIndex(x, y, z) >= 0 && gpu.cellIndex(x, y, z) != gpu.voxelCount - 1)
                    order.push_back(gpu.cellIndex(x, y, z));
    ASSERT_EQ(int(order.size()), gpu.voxelCount - 1);
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], int(i));
    // Every mesh vertex lies in a voxel; the sliver's cell is the last voxel.
    for (int i = 0; i < mesh.vertexCount; ++i) {
        Eigen::Vector3i cell;
        ASSERT_TRUE(gpu.cellOf(mesh.V.row(i).transpose(), cell));
        EXPECT_GE(gpu.cellIndex(cell.x(), cell.y(), cell.z()), 0) << "vertex " << i;
    }
    Eigen::Vector3i sliver;
    ASSERT_TRUE(gpu.cellOf(mesh.V.row(8).transpose(), sliver));
    EXPECT_EQ(gpu.cellIndex(sliver.x(), sliver.y(), sliver.z()), gpu.voxelCount - 1);
    EXPECT_EQ(gpu.voxelCount, cpu.voxelCount);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

TEST(VoxelizeMesh, BunnyVoxelCountMatchesCpuReference) {
    REQUIRE_GL();
    DeformableMesh mesh(testDataPath("bunny00.off"));
    SessionState::mesh = &mesh;
    const int n = 64;
    VoxelGrid gpu(n);
    gpu.voxelizeMesh(n);
    SessionState::mesh = nullptr;
    VoxelGrid cpu(n);
    cpuVoxelize(cpu, mesh);
    EXPECT_TRUE(gpu.hasValidNumbering());
    // The GPU keeps both end layers of every run: a shell of extra cells at
    // most, about the surface's area in cells.
    EXPECT_GE(gpu.voxelCount, cpu.voxelCount);
    EXPECT_LT(gpu.voxelCount, cpu.voxelCount * 13 / 10);
    int voxelsOutsideCpu = 0;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            for (int z = 0; z < n; ++z)
                if (cpu.cellIndex(x, y, z) >= 0 && gpu.cellIndex(x, y, z) < 0) ++voxelsOutsideCpu;
    EXPECT_EQ(voxelsOutsideCpu, 0);
}

TEST(VoxelizeMesh, WithoutVoxelizerInstanceReportsAndLeavesNoVoxels) {
    REQUIRE_GL();
    DeformableMesh mesh(testDataPath("cow.off"));
    SessionState::mesh = &mesh;
    colvoxerRelease();
    VoxelGrid grid(32);
    testing::internal::CaptureStdout();
    grid.voxelizeMesh(32);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("the GPU voxelizer is not available"), std::string::npos) << out;
    EXPECT_EQ(grid.voxelCount, 0);
    EXPECT_TRUE(grid.hasValidNumbering());

    // Once the preview renderer has made an instance again, voxelization works.
    colvoxerInit(256, 1024, false);
    grid.voxelizeMesh(32);
    EXPECT_GT(grid.voxelCount, 100);
    SessionState::mesh = nullptr;
}

TEST(VoxelizeMesh, WithoutMeshOrWithAnotherResolutionReports) {
    REQUIRE_GL();
    SessionState::mesh = nullptr;
    VoxelGrid grid(16);
    testing::internal::CaptureStdout();
    grid.voxelizeMesh(16);
    DeformableMesh mesh(testDataPath("cow.off"));
    SessionState::mesh = &mesh;
    grid.voxelizeMesh(32);
    const std::string out = testing::internal::GetCapturedStdout();
    SessionState::mesh = nullptr;
    EXPECT_NE(out.find("Error: there is no mesh to voxelize"), std::string::npos) << out;
    EXPECT_NE(out.find("differs from the voxel grid's"), std::string::npos) << out;
    EXPECT_EQ(grid.voxelCount, 0);
}

// The open scan (one loop of 64 boundary edges around its cap): most of its
// columns cross the surface without alternating entries and exits. The GPU
// pass pairs each entry with the next exit, and so does the CPU reference, so
// the two differ only within one layer of a crossing, as on closed meshes.
TEST(OpenMeshVoxelization, MatchesTheCpuPairingWithinOneLayer) {
    REQUIRE_GL();
    DeformableMesh mesh(testDataPath("mushroom.off"));
    ASSERT_FALSE(mesh.isEmpty());
    for (const int n : {50, 96}) {
        SCOPED_TRACE(n);
        const auto volume = gpuVolume(mesh, n);
        const auto inside = cpuInsideCells(mesh.V, mesh.F, n);
        const auto crossings = columnCrossings(mesh, n);
        size_t cpuCount = 0, gpuCount = 0, differing = 0, unexplained = 0, open = 0;
        for (const auto& column : crossings) open += !alternates(column);
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const size_t i = size_t(x) + size_t(y) * n + size_t(z) * n * n;
                    const bool cpu = inside[i] != 0, gpu = volume[i] != 0;
                    cpuCount += cpu;
                    gpuCount += gpu;
                    if (cpu == gpu) continue;
                    ++differing;
                    if (!nearACrossing(crossings[size_t(x) + size_t(y) * n], z)) ++unexplained;
                }
        EXPECT_GT(open, crossings.size() / 4);  // the fixture is open where it counts
        EXPECT_GT(cpuCount, size_t(n) * n);
        EXPECT_EQ(unexplained, 0u);
        EXPECT_LT(differing, std::min(cpuCount, gpuCount) / 2);
    }
}
