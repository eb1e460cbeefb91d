// Volume and first moment of triangle surfaces and voxels, and their gradients.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <fstream>
#include <random>
#include <vector>

#include "DeformableMesh.h"
#include "MassProperties.h"
#include "TempDir.h"

namespace {

using Vec = Eigen::Vector3d;

// The closed cube [0, 1]^3 as twelve triangles, counter-clockwise from outside.
const std::array<Vec, 8> CUBE_POINTS = {Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0),
                                        Vec(0, 0, 1), Vec(1, 0, 1), Vec(1, 1, 1), Vec(0, 1, 1)};
// Consecutive rows are the two halves of one square side. Row {0, 2, 1} has the normal (1,1,0) x
// (1,0,0) = (0,0,-1), which points out of the bottom. Exchanging a row's last two indices turns it
// inward, as the reversed case does.
const int CUBE_FACES[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                               {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};

TEST(TriangleMass, UnitCubeVolumeAndMomentBothOrientations) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "outward");
        double v = 0.0;
        Vec m = Vec::Zero();
        for (const auto& f : CUBE_FACES) {
            if (reversed)
                addTriangleMass(CUBE_POINTS[f[0]], CUBE_POINTS[f[2]], CUBE_POINTS[f[1]], v, m);
            else
                addTriangleMass(CUBE_POINTS[f[0]], CUBE_POINTS[f[1]], CUBE_POINTS[f[2]], v, m);
        }
        // The sums are unscaled: v holds six times the signed volume and m 24 times the first
        // moment. Volume 1 with its centre at 0.5 gives a moment of 0.5 per axis, and reversing
        // the winding negates both.
        const double s = reversed ? -1.0 : 1.0;
        EXPECT_DOUBLE_EQ(v / 6.0, s);
        for (int d = 0; d < 3; ++d) EXPECT_DOUBLE_EQ(m[d] * (1.0 / 24.0), 0.5 * s);
    }
}

TEST(TriangleMass, VoxelHexahedronMassAndCentre) {
    struct Case {
        double h;
        Vec centre;
    };
    for (const Case& c : {Case{0.1, Vec(0.55, 0.55, 0.55)}, Case{0.02, Vec(0.31, 0.77, 0.09)},
                          Case{1.0, Vec(0.5, 0.5, 0.5)}}) {
        SCOPED_TRACE(c.h);
        Vec corners[8];
        for (int k = 0; k < 8; ++k) {
            // Bit 2 of k selects x, bit 1 y and bit 0 z, so k = 6 is offset (1, 1, 0).
            // addHexahedronMass receives its corners in this order.
            const Vec offset((k >> 2) & 1, (k >> 1) & 1, k & 1);
            corners[k] = c.centre + c.h * (offset - Vec(0.5, 0.5, 0.5));
        }
        double v = 0.0;
        Vec m = Vec::Zero();
        addHexahedronMass(corners, v, m);
        v /= 6.0;
        m *= 1.0 / 24.0;
        const double h3 = c.h * c.h * c.h;
        // The bound scales with the volume, and 1e-18 is a floor for small voxels: at h = 0.02 the
        // relative part is only 8e-20.
        EXPECT_NEAR(v, h3, 1e-14 * h3 + 1e-18);
        for (int d = 0; d < 3; ++d) EXPECT_NEAR(m[d], h3 * c.centre[d], 1e-13 * h3);
    }
}

// The stored derivatives equal central differences of v and m (unscaled).
TEST(TriangleMass, DerivativesMatchFiniteDifferences) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        Vec P[3];
        for (auto& p : P) p = Vec(uni(rng), uni(rng), uni(rng));
        TriangleMass tm;
        triangleMassDerivatives(P[0], P[1], P[2], tm);
        const double eps = 1e-6;
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) {
                Vec Q[3] = {P[0], P[1], P[2]}, R[3] = {P[0], P[1], P[2]};
                // Only coordinate c of corner k moves, so each difference isolates one partial
                // derivative.
                Q[k][c] += eps;
                R[k][c] -= eps;
                double vq = 0, vr = 0;
                Vec mq = Vec::Zero(), mr = Vec::Zero();
                addTriangleMass(Q[0], Q[1], Q[2], vq, mq);
                addTriangleMass(R[0], R[1], R[2], vr, mr);
                // Derivatives are stored by corner, then coordinate, then moment component: k = 1,
                // c = 2, d = 0 reads dv[5] and dm[15].
                EXPECT_NEAR(tm.dv[3 * k + c], (vq - vr) / (2 * eps), 1e-8);
                for (int d = 0; d < 3; ++d)
                    EXPECT_NEAR(tm.dm[9 * k + 3 * c + d], (mq[d] - mr[d]) / (2 * eps), 1e-8);
            }
        }
    }
}

}  // namespace
