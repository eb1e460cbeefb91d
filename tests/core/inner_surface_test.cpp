// Cavity quads from the filled flags, and the cavity's mass properties.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <vector>

#include "CpuVoxelizer.h"
#include "InnerSurface.h"
#include "VoxelGrid.h"

namespace {

using Vec = Eigen::Vector3d;

// A grid of resolution n whose voxels are the box [lo, hi], all filled.
struct BlockGrid {
    // The grid must be declared before the surface, which is initialised with its address. A
    // copied BlockGrid would have a surface still tied to the source's grid.
    VoxelGrid grid;
    InnerSurface surface;
    BlockGrid(int n, Eigen::Vector3i lo, Eigen::Vector3i hi) : grid(n), surface(&grid) {
        setVoxelCells(grid, boxCells(lo, hi));
        grid.buildStructure();
        // The flags are sized from voxelCount, so this has to follow buildStructure.
        grid.filled.assign(grid.voxelCount, true);
    }
    int voxelAt(int x, int y, int z) const { return grid.cellIndex(x, y, z); }
    Vec position(int gv) const { return grid.gridVertices[gv]->deformed; }
    // Counts the expected quads straight from the neighbour table, independently of build: one for
    // each filled voxel and carved neighbour. A neighbour of -1 is outside the block and adds
    // none.
    int orderedPairs() const {
        int pairs = 0;
        for (int i = 0; i < grid.voxelCount; ++i) {
            if (!grid.filled[i]) continue;
            for (int k = 0; k < 6; ++k) {
                const int nb = grid.voxelNeighbours(i, k);
                if (nb != -1 && !grid.filled[nb]) ++pairs;
            }
        }
        return pairs;
    }
};

TEST(InnerSurface, AllFilledHasNoQuadsAndZeroMass) {
    BlockGrid b(6, {1, 1, 1}, {3, 3, 3});
    b.surface.build();
    EXPECT_EQ(b.surface.quadCount, 0);
    EXPECT_EQ(b.surface.quads.rows(), 0);
    // Starting from non-zero values shows that massProperties writes its results even when there
    // are no quads.
    double v = 1.0;
    Vec m = Vec::Ones();
    Eigen::VectorXd gv;
    MomentGradientMatrix gm;
    b.surface.massProperties(v, m, gv, gm);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(m, Vec::Zero());
    // The gradients are sized by the grid's vertices, not by the quads: three entries per vertex,
    // zero where no quad touches it.
    ASSERT_EQ(gv.size(), 3 * b.grid.vertexCount);
    ASSERT_EQ(gm.rows(), 3 * b.grid.vertexCount);
    EXPECT_TRUE(gv.isZero(0.0));
    EXPECT_TRUE(gm.isZero(0.0));

    // A grid whose flags were never set has no cavity either.
    b.grid.filled.clear();
    b.surface.build();
    EXPECT_EQ(b.surface.quadCount, 0);
}

// A carved voxel enclosed by filled ones: six quads facing into it, the
// cavity's volume and moment are minus the voxel's.
TEST(InnerSurface, EnclosedCarvedVoxelGivesSixInwardQuads) {
    // In this 3 x 3 x 3 block only cell (2, 2, 2) has all six neighbours, so carving it gives a
    // closed cavity.
    BlockGrid b(5, {1, 1, 1}, {3, 3, 3});
    const int centre = b.voxelAt(2, 2, 2);
    b.grid.filled[centre] = false;
    b.surface.build();
    ASSERT_EQ(b.surface.quadCount, 6);

    // The side is 0.2, which puts the carved voxel's centre at (0.5, 0.5, 0.5).
    const double h = 1.0 / 5.0;
    const Vec c(2.5 * h, 2.5 * h, 2.5 * h);
    std::vector<int> fromVoxels;
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        const Vec q0 = b.position(b.surface.quads(r, 0)), q1 = b.position(b.surface.quads(r, 1)),
                  q2 = b.position(b.surface.quads(r, 2)), q3 = b.position(b.surface.quads(r, 3));
        // The cross product follows the corner order, so it shows which way the quad faces. Its
        // length is the face area, 0.2 * 0.2 = 0.04.
        const Vec normal = (q1 - q0).cross(q2 - q0);
        const Vec mid = 0.25 * (q0 + q1 + q2 + q3);
        // The normal points from the quad towards the cavity's centre.
        EXPECT_GT(normal.dot(c - mid), 0.0);
        EXPECT_NEAR((c - mid).norm(), 0.5 * h, 1e-12);
        EXPECT_NEAR(normal.norm(), h * h, 1e-12);
    }
    // Quads come by filled voxel index: x- neighbour first (its x+ face), z+ neighbour last.
    const Vec firstMid = 0.25 * (b.position(b.surface.quads(0, 0)) + b.position(b.surface.quads(0, 2)) +
                                 b.position(b.surface.quads(0, 1)) + b.position(b.surface.quads(0, 3)));
    // x = 0.4 is the plane between cells 1 and 2.
    EXPECT_NEAR(firstMid.x(), 2.0 * h, 1e-12);

    double v;
    Vec m;
    Eigen::VectorXd gv;
    MomentGradientMatrix gm;
    b.surface.massProperties(v, m, gv, gm);
    const double h3 = h * h * h;
    // The inward normals make the signed volume negative: -0.008, and each moment is -0.008 * 0.5
    // = -0.004. Added to a solid's values, these subtract the cavity.
    EXPECT_NEAR(v, -h3, 1e-15);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(m[d], -h3 * c[d], 1e-15);
}

TEST(InnerSurface, QuadCountIsOrderedFilledCarvedPairs) {
    struct Case {
        const char* name;
        std::vector<Eigen::Vector3i> carved;
        int quads;
    };
    // Each carved voxel has six faces, and a face shared by two carved voxels costs both of them a
    // quad: 12 - 2 = 10 for the pair, 18 - 4 = 14 for the row. The diagonal pair shares only an
    // edge and keeps all 12.
    const std::vector<Case> cases = {
        {"two side by side", {{2, 2, 2}, {3, 2, 2}}, 10},
        {"diagonal pair", {{2, 2, 2}, {3, 3, 2}}, 12},
        {"carved at the border (no quad towards outside)", {{1, 2, 2}}, 5},
        {"row of three", {{2, 2, 2}, {2, 3, 2}, {2, 4, 2}}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockGrid b(7, {1, 1, 1}, {5, 5, 5});
        for (const auto& cell : c.carved) b.grid.filled[b.voxelAt(cell.x(), cell.y(), cell.z())] = false;
        b.surface.build();
        EXPECT_EQ(b.surface.quadCount, c.quads);
        EXPECT_EQ(b.surface.quadCount, b.orderedPairs());
    }
    // Random carvings.
    std::mt19937 rng(3);
    for (int trial = 0; trial < 5; ++trial) {
        BlockGrid b(7, {0, 1, 0}, {6, 5, 4});
        // Carves about a third of the voxels, border ones included; the fixed seed makes each run
        // repeat the same patterns.
        for (int i = 0; i < b.grid.voxelCount; ++i) b.grid.filled[i] = (rng() % 3) != 0;
        b.surface.build();
        EXPECT_EQ(b.surface.quadCount, b.orderedPairs());
        EXPECT_EQ(b.surface.quads.rows(), b.surface.quadCount);
    }
}

// On a deformed grid the cavity's mass equals minus the sum of the carved
// (interior) voxels' masses: shared faces are split along the same diagonals.
TEST(InnerSurface, CavityMassIsMinusCarvedVoxelsOnDeformedGrid) {
    BlockGrid b(8, {0, 0, 0}, {6, 6, 6});
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    // The jitter leaves quads that are no longer flat, so their volume depends on the diagonal
    // they are split along.
    for (auto& p : b.grid.gridVertices) {
        const Vec r = p->rest;
        p->deformed = r + Vec(0.05 * std::sin(4 * r.y()) + jitter(rng), 0.03 * r.x() * r.z() + jitter(rng),
                              jitter(rng));
    }
    double carvedV = 0.0;
    Vec carvedM = Vec::Zero();
    for (int i = 0; i < b.grid.voxelCount; ++i) {
        // Border voxels are left filled, because a carved one would have no quad towards the
        // outside and its cavity would not be closed. When the carved voxels are summed, faces
        // between two of them cancel, leaving just the faces that carry quads.
        if (b.grid.depth[i] >= 1 && (rng() % 2)) {
            b.grid.filled[i] = false;
            double v;
            Vec m;
            b.grid.voxelMassProperties(i, v, m);
            carvedV += v;
            carvedM += m;
        }
    }
    b.surface.build();
    // The probes below index into the quads, so an empty surface has to stop the test here.
    ASSERT_GT(b.surface.quadCount, 0);
    double v;
    Vec m;
    Eigen::VectorXd gv;
    MomentGradientMatrix gm;
    b.surface.massProperties(v, m, gv, gm);
    EXPECT_NEAR(v, -carvedV, 1e-12 * std::abs(carvedV));
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(m[d], -carvedM[d], 1e-12 * std::abs(carvedM[d]));

    // Gradients: central differences of the unscaled sums (6 V and 24 M).
    const double eps = 1e-6;
    // One corner each from the first, middle and last quad, so the probes are spread over the
    // surface.
    std::vector<int> probe = {b.surface.quads(0, 0), b.surface.quads(b.surface.quadCount / 2, 2),
                              b.surface.quads(b.surface.quadCount - 1, 3)};
    for (int gvIndex : probe) {
        for (int c = 0; c < 3; ++c) {
            // A reference into the grid: massProperties reads the deformed positions on each call,
            // so moving a vertex needs no rebuild. g1 and g2 are scratch, and gv and gm keep the
            // gradients of the unperturbed shape.
            Vec& p = b.grid.gridVertices[gvIndex]->deformed;
            const double keep = p[c];
            double vp, vm;
            Vec mp, mm;
            Eigen::VectorXd g1;
            MomentGradientMatrix g2;
            p[c] = keep + eps;
            b.surface.massProperties(vp, mp, g1, g2);
            p[c] = keep - eps;
            b.surface.massProperties(vm, mm, g1, g2);
            // Put back exactly, so that the next component is probed on the same shape.
            p[c] = keep;
            // Entry 3 * vertex + component holds the derivative of 6 V, hence the factor 6; in gm
            // the column picks the moment's axis and the factor is 24.
            EXPECT_NEAR(gv[3 * gvIndex + c], 6.0 * (vp - vm) / (2 * eps), 1e-7);
            for (int d = 0; d < 3; ++d)
                EXPECT_NEAR(gm(3 * gvIndex + c, d), 24.0 * (mp[d] - mm[d]) / (2 * eps), 1e-7);
        }
    }
}

TEST(VoxelMass, UndeformedVoxelMassAndCentre) {
    // Side 0.1 voxel at cell (5, 5, 5): centre (0.55, 0.55, 0.55).
    VoxelGrid grid(10);
    setVoxelCells(grid, {{5, 5, 5}, {5, 5, 6}});
    grid.buildStructure();
    double v;
    Vec m;
    grid.voxelMassProperties(grid.cellIndex(5, 5, 5), v, m);
    EXPECT_NEAR(v, 0.001, 1e-17);
    // The moment is volume times centre: 0.001 * 0.55 = 0.00055 on each axis.
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(m[d], 0.00055, 1e-17);
    grid.computeVoxelCenters();
    ASSERT_EQ(grid.voxelCenters.cols(), 2);
    // Columns follow the voxel index, so cellIndex finds the right one whatever order the cells
    // were given in.
    EXPECT_TRUE(grid.voxelCenters.col(grid.cellIndex(5, 5, 5)).isApprox(Vec(0.55, 0.55, 0.55), 1e-15));
    EXPECT_TRUE(grid.voxelCenters.col(grid.cellIndex(5, 5, 6)).isApprox(Vec(0.55, 0.55, 0.65), 1e-15));
}

}  // namespace
