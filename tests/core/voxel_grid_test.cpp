/*
 * Builds small voxel grids from listed cells or from triangle meshes and checks numbering,
 * neighbour tables, depth layers, point lookup and the CPU voxelizer. Most grid tests go through
 * gridOf, which numbers the cells and then builds the structure, and hand the result to
 * expectConsistent, which holds for a grid of any shape. Voxelizer tests must call buildStructure
 * themselves before that check, because voxelizing only numbers cells. Depth is compared with
 * closed formulas for blocks and with a slow second algorithm for a concave shape. Error messages
 * go to stdout, so tests capture it around the call that prints them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "CpuVoxelizer.h"
#include "MeshIO.h"
#include "SessionState.h"
#include "TempDir.h"
#include "VoxelGrid.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Structural invariants every built grid must satisfy.
void expectConsistent(const VoxelGrid& g) {
    // Sizes are checked first because the loops below index these tables by voxel and vertex
    // number. A failed ASSERT in this helper returns from the helper only, and the calling test
    // goes on.
    ASSERT_EQ(g.corners.rows(), g.voxelCount);
    ASSERT_EQ(g.corners.cols(), 8);
    ASSERT_EQ(g.vertexNeighbours.rows(), g.vertexCount);
    ASSERT_EQ(g.voxelNeighbours.rows(), g.voxelCount);
    ASSERT_EQ(static_cast<int>(g.gridVertices.size()), g.vertexCount);
    ASSERT_EQ(static_cast<int>(g.depth.size()), g.voxelCount);
    // Two tallies: how often a lattice vertex serves as a corner, and how often a voxel number
    // turns up in the cells.
    std::vector<int> cornerUse(static_cast<std::size_t>(g.vertexCount), 0);
    std::vector<int> voxelSeen(static_cast<std::size_t>(g.voxelCount), 0);
    for (int x = 0; x < g.nx; ++x)
        for (int y = 0; y < g.ny; ++y)
            for (int z = 0; z < g.nz; ++z) {
                const int v = g.cellIndex(x, y, z);
                if (v < 0) continue;
                ASSERT_LT(v, g.voxelCount);
                ++voxelSeen[v];
                for (int c = 0; c < 8; ++c) {
                    const int gv = g.corners(v, c);
                    ASSERT_GE(gv, 0);
                    ++cornerUse[gv];
                    // Corner number c packs the offsets as bits: 4 for x, 2 for y, 1 for z. Corner
                    // 5 is binary 101, so it sits at (x + 1, y, z + 1) times the voxel size.
                    const Eigen::Vector3d expected((x + (c >> 2)) * g.voxelSize.x(),
                                                   (y + ((c >> 1) & 1)) * g.voxelSize.y(),
                                                   (z + (c & 1)) * g.voxelSize.z());
                    EXPECT_TRUE(g.gridVertices[gv]->rest.isApprox(expected, 1e-12));
                }
                EXPECT_GE(g.depth[v], 0);
            }
    // Exactly one cell per voxel number rules out duplicates and gaps; a corner tally of zero
    // would mean a grid vertex that belongs to no voxel.
    for (int v : voxelSeen) EXPECT_EQ(v, 1);
    for (int u : cornerUse) EXPECT_GT(u, 0);
    // Neighbour tables are symmetric: slot s and slot (s + 3) % 6 are opposite.
    for (int a = 0; a < g.vertexCount; ++a)
        for (int s = 0; s < 6; ++s) {
            const int b = g.vertexNeighbours(a, s);
            if (b >= 0) {
                // Slots 0, 1, 2 point down the x, y and z axes and 3, 4, 5 point up them. If b is
                // the z+ neighbour of a (slot 5), then a must be in slot (5 + 3) % 6 = 2 of b.
                EXPECT_EQ(g.vertexNeighbours(b, (s + 3) % 6), a);
            }
        }
    for (int a = 0; a < g.voxelCount; ++a)
        for (int s = 0; s < 6; ++s) {
            const int b = g.voxelNeighbours(a, s);
            if (b >= 0) {
                EXPECT_EQ(g.voxelNeighbours(b, (s + 3) % 6), a);
            }
        }
}

// Reference depth: repeated relaxation from the 26-neighbourhood seeds, written
// independently of the breadth-first pass.
std::vector<int> referenceDepth(const VoxelGrid& g) {
    // The bounds are tested before the cell is read. A position outside the grid counts as empty,
    // so voxels on the grid border become seeds.
    auto isVoxel = [&](int x, int y, int z) {
        return x >= 0 && y >= 0 && z >= 0 && x < g.nx && y < g.ny && z < g.nz && g.cellIndex(x, y, z) >= 0;
    };
    // 1 << 20 stands for "not reached yet": far above any distance in these small grids, and still
    // free of overflow when 1 is added.
    std::vector<int> d(static_cast<std::size_t>(g.voxelCount), 1 << 20);
    for (int x = 0; x < g.nx; ++x)
        for (int y = 0; y < g.ny; ++y)
            for (int z = 0; z < g.nz; ++z) {
                if (!isVoxel(x, y, z)) continue;
                bool seed = false;
                // Seeds look at all 26 surrounding cells, so contact with empty space across an
                // edge or a corner is enough for depth 0. The middle offset (0, 0, 0) changes
                // nothing, since the cell is known to be a voxel.
                for (int dx = -1; dx <= 1; ++dx)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dz = -1; dz <= 1; ++dz) seed = seed || !isVoxel(x + dx, y + dy, z + dz);
                if (seed) d[g.cellIndex(x, y, z)] = 0;
            }
    // Sweeps repeat until one changes nothing. Values only go down and never below 0, so the loop
    // ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (int x = 0; x < g.nx; ++x)
            for (int y = 0; y < g.ny; ++y)
                for (int z = 0; z < g.nz; ++z) {
                    if (!isVoxel(x, y, z)) continue;
                    int& mine = d[g.cellIndex(x, y, z)];
                    const int step[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                            {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
                    // Distance spreads through faces only, unlike the seeding above: a diagonal
                    // move costs two steps.
                    for (const auto& s : step)
                        if (isVoxel(x + s[0], y + s[1], z + s[2])) {
                            const int other = d[g.cellIndex(x + s[0], y + s[1], z + s[2])] + 1;
                            if (other < mine) mine = other, changed = true;
                        }
                }
    }
    return d;
}

// The cells must be numbered before buildStructure, which derives corners, neighbours and depth
// from that numbering.
std::unique_ptr<VoxelGrid> gridOf(int n, const std::vector<Eigen::Vector3i>& cells) {
    auto g = std::make_unique<VoxelGrid>(n);
    setVoxelCells(*g, cells);
    g->buildStructure();
    return g;
}

}  // namespace

TEST(VoxelGrid, ConstructionSetsBoundsAndEmptyNumbering) {
    VoxelGrid g(4);
    EXPECT_EQ(g.nx, 4);
    // Four cells on an axis have five lattice points, so the lattice is one larger than the grid
    // in each direction.
    EXPECT_EQ(g.latticeIndex.sizeX, 5);
    EXPECT_EQ(g.cellIndex.count(), 64u);
    EXPECT_DOUBLE_EQ(g.voxelSize.x(), 0.25);
    g.buildStructure();  // nothing numbered: an empty grid, no garbage read
    EXPECT_EQ(g.voxelCount, 0);
    EXPECT_EQ(g.vertexCount, 0);
}

TEST(VoxelGrid, ResolutionBelowOneIsClampedWithAMessage) {
    for (int n : {0, -3}) {
        SCOPED_TRACE(n);
        // The message comes from the constructor, so capturing has to start before g exists.
        CaptureStdout();
        VoxelGrid g(n);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error : voxel resolution must be between 1 and"));
        EXPECT_EQ(g.nx, 1);
        EXPECT_DOUBLE_EQ(g.voxelSize.z(), 1.0);
        Eigen::Vector3d local;
        EXPECT_EQ(g.locate(Eigen::Vector3d(0.5, 0.5, 0.5), local), -1);  // empty cell, no division by zero
    }
}

TEST(VoxelGrid, SingleVoxelNumbersItsCornersInLatticeOrder) {
    auto g = gridOf(3, {{0, 0, 0}});
    ASSERT_EQ(g->voxelCount, 1);
    ASSERT_EQ(g->vertexCount, 8);
    // Lattice points are numbered with z running fastest, the same order as the corner bits, so a
    // lone voxel has corner c at vertex c.
    for (int c = 0; c < 8; ++c) EXPECT_EQ(g->corners(0, c), c);
    EXPECT_EQ(g->depth[0], 0);
    EXPECT_EQ(g->maxDepth, 0);
    expectConsistent(*g);
    // Vertex 1 is lattice point (0, 0, 1): z+ neighbour of vertex 0.
    EXPECT_EQ(g->vertexNeighbours(0, 5), 1);
    EXPECT_EQ(g->vertexNeighbours(0, 0), -1);
    // Vertex 4 is lattice point (1, 0, 0), the x+ neighbour; slot 0 above is -1 because nothing
    // lies below x = 0.
    EXPECT_EQ(g->vertexNeighbours(0, 3), 4);
}

TEST(VoxelGrid, TwoVoxelsAlongZShareAFace) {
    // The cells are listed with the upper one first, yet voxel 0 is the lower one: numbers follow
    // the cell order of the grid, not the order of the list.
    auto g = gridOf(3, {{0, 0, 1}, {0, 0, 0}});
    ASSERT_EQ(g->voxelCount, 2);
    // 8 + 8 corners minus the 4 on the shared face gives 12.
    EXPECT_EQ(g->vertexCount, 12);
    EXPECT_EQ(g->voxelNeighbours(0, 5), 1);
    EXPECT_EQ(g->voxelNeighbours(1, 2), 0);
    EXPECT_EQ(g->voxelNeighbours(0, 2), -1);
    expectConsistent(*g);
}

// Full blocks: depth is the distance to the block's outer layer; fillShell keeps
// layers up to hullDepth.
TEST(VoxelGrid, BlockDepthLayersAndShellFill) {
    struct Case {
        int n, lo, size, expectedMaxDepth;
    };
    // Blocks starting at 0 touch the grid border, the others have empty cells around them; both
    // must give the same layers. The deepest layer is (size - 1) / 2, so 1 for size 3 and 2 for
    // size 5.
    for (const Case& c : {Case{3, 0, 3, 1}, Case{5, 0, 5, 2}, Case{7, 1, 5, 2}, Case{6, 1, 3, 1}}) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " block " << c.size << " at " << c.lo);
        const int hi = c.lo + c.size - 1;
        auto g = gridOf(c.n, boxCells(Eigen::Vector3i::Constant(c.lo), Eigen::Vector3i::Constant(hi)));
        ASSERT_EQ(g->voxelCount, c.size * c.size * c.size);
        EXPECT_EQ(g->vertexCount, (c.size + 1) * (c.size + 1) * (c.size + 1));
        expectConsistent(*g);
        EXPECT_EQ(g->maxDepth, c.expectedMaxDepth);
        for (int x = c.lo; x <= hi; ++x)
            for (int y = c.lo; y <= hi; ++y)
                for (int z = c.lo; z <= hi; ++z) {
                    // The nearest of the six block faces decides. In the block 1..5, cell (3, 3,
                    // 3) gets 2 and cell (1, 3, 3) gets 0.
                    const int layer = std::min({x - c.lo, y - c.lo, z - c.lo, hi - x, hi - y, hi - z});
                    EXPECT_EQ(g->depth[g->cellIndex(x, y, z)], layer) << x << " " << y << " " << z;
                }
        // hullDepth is shared by the whole session, so it is put back after the loop to keep later
        // tests independent of this one.
        const int saved = SessionState::hullDepth;
        for (int hull : {0, 1, 2}) {
            SessionState::hullDepth = hull;
            g->fillShell();
            int kept = 0;
            for (int v = 0; v < g->voxelCount; ++v) kept += g->isFilled(v);
            // Layers 0..hull are kept, which leaves an empty cube in the middle. For size 5, hull
            // 0 leaves 3 cells a side (125 - 27 = 98 kept) and hull 1 leaves one cell (124 kept).
            // Hull 2 would give -1, and without the clamp its cube of -1 would ask for 126 voxels
            // out of 125.
            const int inner = std::max(0, c.size - 2 * (hull + 1));
            EXPECT_EQ(kept, g->voxelCount - inner * inner * inner) << "hullDepth " << hull;
        }
        SessionState::hullDepth = saved;
    }
}

TEST(VoxelGrid, LShapeDepthMatchesReferenceAndDiagonalContactIsShell) {
    // 7 x 7 x 5 block minus the quarter x >= 4, y >= 4: a concave edge along z.
    std::vector<Eigen::Vector3i> cells;
    // 245 cells less the 3 x 3 x 5 removed ones leave 200.
    for (const auto& c : boxCells({0, 0, 0}, {6, 6, 4}))
        if (!(c.x() >= 4 && c.y() >= 4)) cells.push_back(c);
    auto g = gridOf(8, cells);
    expectConsistent(*g);
    EXPECT_EQ(g->depth, referenceDepth(*g));
    // (3, 3, 2) touches the removed quarter only across the edge (4, 4, 2).
    EXPECT_EQ(g->depth[g->cellIndex(3, 3, 2)], 0);
    // Cell (2, 2, 2) is two face steps from every seed, including (3, 3, 2) beside the concave
    // edge. Cell (2, 3, 2) is next to that seed, so it gets 1.
    EXPECT_EQ(g->depth[g->cellIndex(2, 2, 2)], 2);
    EXPECT_EQ(g->depth[g->cellIndex(2, 3, 2)], 1);
    EXPECT_EQ(g->maxDepth, 2);
}

TEST(VoxelGrid, InconsistentNumberingIsRenumberedBeforeBuilding) {
    VoxelGrid g(3);
    setVoxelCells(g, {{0, 0, 0}, {1, 0, 0}});
    // Only the one entry is spoiled after numbering; voxelCount still says 2, and this mismatch is
    // what buildStructure has to notice before it uses the number as an index.
    g.cellIndex(1, 0, 0) = 7;  // out of range for voxelCount 2
    CaptureStdout();
    g.buildStructure();
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error : the voxel numbering is inconsistent"));
    EXPECT_EQ(g.voxelCount, 2);
    EXPECT_EQ(g.cellIndex(1, 0, 0), 1);
    expectConsistent(g);
}

TEST(VoxelGrid, LocateCellOfAndNearestVertex) {
    auto g = gridOf(4, boxCells({0, 0, 0}, {3, 3, 3}));
    Eigen::Vector3d local;
    Eigen::Vector3i cell;
    // 0.5 / 0.25 is exactly 2, a point on the border between cells. It belongs to the upper cell,
    // with local coordinates of zero.
    EXPECT_EQ(g->locate(Eigen::Vector3d(0.5, 0.5, 0.5), local), g->cellIndex(2, 2, 2));
    EXPECT_TRUE(local.isZero());
    ASSERT_TRUE(g->cellOf(Eigen::Vector3d(0.5, 0.5, 0.5), cell));
    EXPECT_EQ(cell, Eigen::Vector3i(2, 2, 2));
    // Fractions (0.5, 0.6, 0.4) in cell (1, 1, 1): only y rounds up.
    const Eigen::Vector3d p = (Eigen::Vector3d(1.5, 1.6, 1.4)) * 0.25;
    // With every cell filled, each lattice point is a grid vertex. A fraction of exactly 0.5
    // rounds down, so x stays at 1.
    EXPECT_EQ(g->nearestVertex(p), g->latticeIndex(1, 2, 1));
    EXPECT_EQ(g->locate(p, local), g->cellIndex(1, 1, 1));
    EXPECT_NEAR(local.y(), 0.6, 1e-12);
}

TEST(VoxelGrid, PointsOutsideOrNotANumberAreRejected) {
    auto g = gridOf(50, boxCells({0, 0, 0}, {49, 49, 49}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Eigen::Vector3d p;
        const char* message;
    };
    // The upper bound 1.0 is excluded and has its own message: times 50 it gives cell 50, one past
    // the last. Converting nan or an infinity to int is undefined in C++, so such points have to
    // be refused before any cell is computed.
    const Case cases[] = {
        {{1.0, 0.5, 0.5}, "Error : position in voxelgrid incorrect"},
        {{0.5, 0.5, -0.001}, "Error : point is outside the voxelgrid"},
        {{0.5, 1.5, 0.5}, "Error : point is outside the voxelgrid"},
        {{nan, 0.5, 0.5}, "Error : point is outside the voxelgrid"},
        {{0.5, 0.5, nan}, "Error : point is outside the voxelgrid"},
        {{-inf, 0.5, 0.5}, "Error : point is outside the voxelgrid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.transpose());
        Eigen::Vector3d local;
        Eigen::Vector3i cell;
        // The three lookups share one capture, so the message is required of them together, while
        // each must return its own failure value.
        CaptureStdout();
        EXPECT_EQ(g->locate(c.p, local), -1);
        EXPECT_EQ(g->nearestVertex(c.p), -1);
        EXPECT_FALSE(g->cellOf(c.p, cell));
        const std::string out = GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr(c.message));
    }
}

TEST(VoxelGrid, NearestLatticePointThatIsNoGridVertexGivesMinusOne) {
    auto g = gridOf(4, {{0, 0, 0}});
    CaptureStdout();
    // 0.9 * 4 = 3.6 rounds to lattice point (4, 4, 4), which exists but is no corner of the only
    // voxel.
    EXPECT_EQ(g->nearestVertex(Eigen::Vector3d(0.9, 0.9, 0.9)), -1);
    EXPECT_EQ(GetCapturedStdout(), "");  // inside the grid: silent
}

TEST(VoxelGrid, VertexCellsAreAddedAfterTheInsideCells) {
    VoxelGrid g(4);
    setVoxelCells(g, {{1, 1, 1}});
    VertexMatrix V(3, 3);
    V << 0.1, 0.1, 0.1,  // empty cell (0,0,0): becomes voxel 1
        0.3, 0.3, 0.3,   // cell (1,1,1): already voxel 0
        0.5, 0.5, 1.2;   // outside
    CaptureStdout();
    EXPECT_EQ(g.addVertexCells(V), 1);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Error : point is outside the voxelgrid\nError !\n"));
    EXPECT_EQ(g.voxelCount, 2);
    // Cell (0, 0, 0) comes first in cell order but gets number 1: added cells go to the end so
    // that the inside cells keep their numbers.
    EXPECT_EQ(g.cellIndex(0, 0, 0), 1);
    EXPECT_TRUE(g.hasValidNumbering());
}

TEST(VoxelGrid, ClearReleasesTheArraysAndKeepsTheCounts) {
    auto g = gridOf(3, boxCells({0, 0, 0}, {1, 1, 1}));
    g->clear();
    EXPECT_EQ(g->cellIndex.count(), 0u);
    EXPECT_EQ(g->latticeIndex.count(), 0u);
    EXPECT_TRUE(g->gridVertices.empty());
    // After clear, voxelCount no longer tells whether cellIndex can be read; code that runs later
    // has to go through the array's own count.
    EXPECT_EQ(g->voxelCount, 8);
    EXPECT_EQ(g->corners.rows(), 8);
    Eigen::Vector3d local;
    EXPECT_EQ(g->locate(Eigen::Vector3d(0.1, 0.1, 0.1), local), -1);  // no read from a released array
}

// The test voxelizer numbers cells as the GPU pass does.
TEST(CpuVoxelizer, BoxMeshFillsExactlyItsCells) {
    VertexMatrix V;
    FaceMatrix F;
    boxMesh(Eigen::Vector3d::Constant(0.25), Eigen::Vector3d::Constant(0.75), V, F);
    VoxelGrid g(8);
    cpuVoxelize(g, V, F);
    // Centres strictly between 0.25 and 0.75: cells 2..5 on each axis, in cell order.
    ASSERT_EQ(g.voxelCount, 64 + 7);
    EXPECT_EQ(g.cellIndex(2, 2, 2), 0);
    EXPECT_EQ(g.cellIndex(2, 2, 3), 1);
    EXPECT_EQ(g.cellIndex(5, 5, 5), 63);
    // Box corners at 0.75 fall into cells 6, which parity leaves empty; the seven
    // such corners add their cells in vertex order.
    EXPECT_EQ(g.cellIndex(2, 2, 6), 64);
    EXPECT_EQ(g.cellIndex(6, 6, 6), 70);
    EXPECT_EQ(g.cellIndex(1, 1, 1), -1);
    g.buildStructure();
    expectConsistent(g);
}

// Open surfaces fill only between an entry and the next exit above it, as the
// GPU pass pairs them; ray parity would fill the whole column above a lone
// face. Two boxes resting on each other meet at one height with an exit and
// an entry, and both fill.
TEST(CpuVoxelizer, OpenSurfacesFillOnlyBetweenAnEntryAndTheNextExit) {
    struct Case {
        const char* name;
        std::vector<int> droppedFaceRows;  // of the box's 12 triangles
        bool stacked;                      // a second box on top, from 0.5 to 0.75
        int inside;                        // cells inside, vertex cells aside
    };
    // Columns run along z and never cross an upright side wall, so dropping one changes nothing.
    // Without the lid an entry has no exit, and without the floor an exit has no entry: both fill
    // nothing.
    for (const Case& c :
         {Case{"closed box", {}, false, 64}, Case{"box without its lid", {10, 11}, false, 0},
          Case{"box without its floor", {8, 9}, false, 0}, Case{"box without a side wall", {0, 1}, false, 64},
          Case{"two boxes resting on each other", {}, true, 64}}) {
        SCOPED_TRACE(c.name);
        VertexMatrix V, V2;
        FaceMatrix F, F2;
        boxMesh(Eigen::Vector3d::Constant(0.25), Eigen::Vector3d(0.75, 0.75, c.stacked ? 0.5 : 0.75), V, F);
        FaceMatrix kept(F.rows() - static_cast<Eigen::Index>(c.droppedFaceRows.size()), 3);
        // k moves on only when a row is kept, so the remaining faces close up without gaps.
        for (Eigen::Index f = 0, k = 0; f < F.rows(); ++f)
            if (std::find(c.droppedFaceRows.begin(), c.droppedFaceRows.end(), f) == c.droppedFaceRows.end())
                kept.row(k++) = F.row(f);
        F = kept;
        if (c.stacked) {
            boxMesh(Eigen::Vector3d(0.25, 0.25, 0.5), Eigen::Vector3d::Constant(0.75), V2, F2);
            VertexMatrix both(16, 3);
            both << V, V2;
            FaceMatrix bothF(24, 3);
            // The second box's faces count from its own first vertex, so they are shifted by the 8
            // vertices placed before them.
            bothF << F, (F2.array() + 8).matrix();
            V = both;
            F = bothF;
        }
        // The lower box fills layers 2 and 3 and the upper one 4 and 5, so the stacked pair also
        // gives 4 * 4 * 4 = 64.
        const std::vector<char> inside = cpuInsideCells(V, F, 8);
        EXPECT_EQ(std::count(inside.begin(), inside.end(), 1), c.inside);
        // Every inside cell lies within the box's cells 2..5.
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // These flags run with x fastest, unlike the voxel numbers: cell (2, 2, 3) is
                    // at 2 + 8 * (2 + 8 * 3) = 210.
                    if (!inside[static_cast<std::size_t>(x + 8 * (y + 8 * z))]) continue;
                    EXPECT_TRUE(x >= 2 && x <= 5 && y >= 2 && y <= 5 && z >= 2 && z <= 5)
                        << x << " " << y << " " << z;
                }
    }
}

TEST(CpuVoxelizer, RealMeshPutsEveryVertexInAVoxel) {
    VertexMatrix V;
    FaceMatrix F;
    ASSERT_TRUE(readOFF(testDataPath("cow.off"), V, F));
    // Into the unit cube with a margin, as the mesh does on loading.
    const Eigen::RowVector3d lo = V.colwise().minCoeff(), hi = V.colwise().maxCoeff();
    // The longest side becomes 0.95 and is centred on 0.5, so coordinates stay within 0.025..0.975
    // and clear of 1.0, which locate refuses. The bounds are taken before the loop because it
    // overwrites V.
    const double scale = 0.95 / (hi - lo).maxCoeff();
    for (Eigen::Index i = 0; i < V.rows(); ++i)
        V.row(i) = (V.row(i) - 0.5 * (lo + hi)) * scale + Eigen::RowVector3d::Constant(0.5);
    VoxelGrid g(24);
    cpuVoxelize(g, V, F);
    g.buildStructure();
    expectConsistent(g);
    EXPECT_GT(g.voxelCount, 200);
    EXPECT_GT(g.maxDepth, 0);
    // This holds for vertices on thin parts too, where no cell centre is inside: the voxelizer
    // adds the cell of each vertex.
    for (Eigen::Index i = 0; i < V.rows(); ++i) {
        Eigen::Vector3d local;
        ASSERT_GE(g.locate(V.row(i).transpose(), local), 0) << "vertex " << i;
    }
}
