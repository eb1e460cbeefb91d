// Balancer: outer mass properties, energies, gradients against finite
// differences, the gradient step, and independence from the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "BalanceSession.h"
#include "MassProperties.h"

namespace {

using Vec = Eigen::Vector3d;

// The third count in the header line is the number of edges, written as 0. Each face line starts
// with its corner count, 3, followed by vertex indices counted from 0.
void writeOff(const std::string& path, const VertexMatrix& V, const FaceMatrix& F) {
    std::ofstream out(path);
    out << "OFF\n" << V.rows() << " " << F.rows() << " 0\n";
    // 17 significant digits are enough for every double to be read back unchanged; 0.1 is written
    // as 0.10000000000000001.
    out.precision(17);
    for (int i = 0; i < V.rows(); ++i) out << V(i, 0) << " " << V(i, 1) << " " << V(i, 2) << "\n";
    for (int f = 0; f < F.rows(); ++f) out << "3 " << F(f, 0) << " " << F(f, 1) << " " << F(f, 2) << "\n";
}

// === Outer surface of a mesh

TEST(OuterMass, UnitCubeMeshVolumeMomentAndGradientLayout) {
    TempDir dir;
    VertexMatrix V;
    FaceMatrix F;
    boxMesh(Vec(0, 0, 0), Vec(1, 1, 1), V, F);
    // An extra vertex that no face uses keeps zero gradient entries.
    V.conservativeResize(9, 3);
    // conservativeResize keeps the eight corners but leaves the new row uninitialised, so it has
    // to be filled before the file is written.
    V.row(8) << 0.5, 0.5, 0.5;
    const std::string path = dir.path() + "/cube.off";
    writeOff(path, V, F);
    DeformableMesh mesh(path);
    ASSERT_EQ(mesh.vertexCount, 9);
    for (int i = 0; i < 9; ++i)
        mesh.points[i]->deformed = V.row(i).transpose();  // undo the unit-cube scaling

    double v;
    Vec m;
    Eigen::VectorXd gv;
    MomentGradientMatrix gm;
    outerMassProperties(mesh, v, m, gv, gm);
    EXPECT_DOUBLE_EQ(v, 1.0);
    EXPECT_TRUE(m.isApprox(Vec(0.5, 0.5, 0.5), 1e-15));
    // The gradients hold three entries per vertex, with coordinate c of vertex i at 3 * i + c.
    // Nine vertices give 27 rows, and the unused vertex 8 starts at 24. Its entries must be
    // exactly zero, hence the tolerance 0.0.
    ASSERT_EQ(gv.size(), 27);
    ASSERT_EQ(gm.rows(), 27);
    EXPECT_TRUE(gv.segment(24, 3).isZero(0.0));
    EXPECT_TRUE(gm.block(24, 0, 3, 3).isZero(0.0));
    EXPECT_TRUE(checkMeshVolume(mesh));

    // Translated by t: same volume, moment + V t.
    const Vec t(0.3, -0.2, 0.7);
    // The moment is the integral of the position over the volume. With V = 1 the shift adds t
    // itself, so (0.5, 0.5, 0.5) becomes (0.8, 0.3, 1.2).
    for (int i = 0; i < 9; ++i) mesh.points[i]->deformed += t;
    double v2;
    Vec m2;
    outerMassProperties(mesh, v2, m2, gv, gm);
    EXPECT_NEAR(v2, 1.0, 1e-14);
    EXPECT_TRUE(m2.isApprox(Vec(0.5, 0.5, 0.5) + t, 1e-14));
}

TEST(OuterMass, InsideOutMeshIsReportedAndRefused) {
    TempDir dir;
    VertexMatrix V;
    FaceMatrix F;
    boxMesh(Vec(0, 0, 0), Vec(1, 1, 1), V, F);
    // Exchanging two corners in every triangle reverses its orientation, which turns the signed
    // volume negative while the shape stays the same.
    F.col(1).swap(F.col(2));
    const std::string path = dir.path() + "/inverted.off";
    writeOff(path, V, F);
    DeformableMesh mesh(path);
    double v;
    Vec m;
    Eigen::VectorXd gv;
    MomentGradientMatrix gm;
    outerMassProperties(mesh, v, m, gv, gm);
    EXPECT_LT(v, 0.0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(checkMeshVolume(mesh));
    EXPECT_FALSE(checkOuterVolume(0.0));
    // Every ordered comparison with NaN is false, so a check written as "refuse if v <= 0" would
    // let it through. This case pins down that NaN is refused as well.
    EXPECT_FALSE(checkOuterVolume(std::nan("")));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error : the mesh encloses no positive volume"), std::string::npos) << out;
    // The smallest case accepted here shows that a tiny volume passes as long as it is positive.
    EXPECT_TRUE(checkOuterVolume(1e-9));
}

// The stored outer gradients equal central differences of sum v and sum m on a real mesh.
TEST(OuterMass, GradientsMatchFiniteDifferencesOnCow) {
    // More than 100 vertices make the three sampled indices 0, n / 3 and n - 1 distinct.
    DeformableMesh mesh(testDataPath("cow.off"));
    ASSERT_GT(mesh.vertexCount, 100);
    double v;
    Vec m;
    Eigen::VectorXd gv;
    MomentGradientMatrix gm;
    outerMassProperties(mesh, v, m, gv, gm);
    EXPECT_GT(v, 0.0);
    const double eps = 1e-6;
    for (int i : {0, mesh.vertexCount / 3, mesh.vertexCount - 1}) {
        for (int c = 0; c < 3; ++c) {
            // The reference points into the mesh, so each assignment moves the real vertex. The
            // old value is put back before the next coordinate, otherwise the displacements would
            // add up.
            double& coord = mesh.points[i]->deformed[c];
            const double keep = coord;
            double vp, vm;
            Vec mp, mm;
            Eigen::VectorXd g1;
            MomentGradientMatrix g2;
            coord = keep + eps;
            outerMassProperties(mesh, vp, mp, g1, g2);
            coord = keep - eps;
            outerMassProperties(mesh, vm, mm, g1, g2);
            coord = keep;
            // A signed tetrahedron from the origin has the volume det / 6 and the moment det * (a
            // + b + c) / 24. The stored gradients leave these divisors out, so the differences of
            // v and m are multiplied by 6 and 24 before they are compared.
            EXPECT_NEAR(gv[3 * i + c], 6.0 * (vp - vm) / (2 * eps), 1e-7);
            for (int d = 0; d < 3; ++d)
                EXPECT_NEAR(gm(3 * i + c, d), 24.0 * (mp[d] - mm[d]) / (2 * eps), 1e-7);
        }
    }
}

// === Energies and gradients in a session

struct CowSession : BalanceSession {
    explicit CowSession(bool twoGoals = false) : BalanceSession(testDataPath("cow.off"), 16, {0, 1200}, twoGoals) {}
};

// The sum also serves sessions with one goal, where E1[1] is zero.
double totalE1(const Balancer& b) {
    return b.E1[0] + b.E1[1];
}

// The parameter says whether the session has two goals.
class BalancerGradients : public ::testing::TestWithParam<bool> {};

TEST_P(BalancerGradients, MatchFiniteDifferencesWithCavity) {
    // With two goals E1 sums both terms: the second goal (suspended from the
    // cow's back-most vertex) must reach the gradient too.
    const bool twoGoals = GetParam();
    CowSession s(twoGoals);
    Balancer& b = s.balancer();
    // Two user handles come on top of the support handles, which gives 3 with one goal and 4 with
    // two.
    const int handleCount = twoGoals ? 4 : 3;  // a support handle per goal
    ASSERT_EQ(s.handles().handleCount, handleCount);
    // A cavity (the hull of depth 0 only), then frozen as imported flags.
    SessionState::hullDepth = 0;
    // EMPTY produces the cavity, whose volume counts as negative. Switching to IMPORTED afterwards
    // keeps the voxel flags fixed; if they could change with a small displacement, the energy
    // would jump and the differences would mean nothing.
    s.config().balanceMode = EMPTY;
    s.reevaluate();
    ASSERT_LT(b.innerVolume, 0.0);
    s.config().balanceMode = IMPORTED;
    s.setStandingTarget(0, s.outerCentre() + Vec(0.07, 0.0, -0.04));
    // Away from rest so that every term is generic.
    s.handles().positions.col(1) += Vec(0.02, -0.01, 0.015);
    s.handles().positions.col(2) += Vec(-0.01, 0.02, 0.0);
    s.handles().scales[1] = 1.1;
    s.reevaluate();
    ASSERT_GT(b.E1[0], 0.0);
    if (twoGoals) {
        // The second term has to be a noticeable share of the sum. If it were tiny, a gradient
        // that left it out could still pass within the tolerance.
        ASSERT_GT(b.E1[1], 0.01 * b.E1[0]);
    } else {
        EXPECT_EQ(b.E1[1], 0.0);
    }

    // These are copies, not references, because every reevaluate in the loop below overwrites the
    // balancer's gradients.
    const Eigen::VectorXd g1[4] = {b.gradE1x, b.gradE1y, b.gradE1z, b.gradE1s};
    const Eigen::VectorXd g2[4] = {b.gradE2x, b.gradE2y, b.gradE2z, b.gradE2s};
    const double eps = 1e-6;
    for (int j = 0; j < handleCount; ++j) {
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(testing::Message() << "handle " << j << " coordinate " << k);
            // Coordinates 0 to 2 are the handle's position and 3 is its scale. The reference
            // changes the live handle, and the next reevaluate picks the change up.
            double& value = k < 3 ? s.handles().positions(k, j) : s.handles().scales[j];
            const double keep = value;
            value = keep + eps;
            s.reevaluate();
            const double e1p = totalE1(b), e2p = b.E2;
            value = keep - eps;
            s.reevaluate();
            const double e1m = totalE1(b), e2m = b.E2;
            value = keep;
            const double fd1 = (e1p - e1m) / (2 * eps), fd2 = (e2p - e2m) / (2 * eps);
            // The relative part scales with the slope, so a slope of 100 allows about 1e-4. The
            // constant 1e-9 leaves room for rounding where the slope is close to zero.
            EXPECT_NEAR(g1[k][j], fd1, 1e-6 * std::abs(fd1) + 1e-9);
            EXPECT_NEAR(g2[k][j], fd2, 1e-6 * std::abs(fd2) + 1e-9);
        }
    }
}

// The generator turns the flag into the suffix "one" or "two", so a failure names the number of
// goals.
INSTANTIATE_TEST_SUITE_P(Goals, BalancerGradients, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "two" : "one"; });

TEST(Balancer, CentreAboveTargetHasNoStabilityEnergyOrGradient) {
    CowSession s;
    Balancer& b = s.balancer();
    s.config().balanceMode = FULL;
    s.reevaluate();
    const Vec n = s.config().objectives[0].n;
    // Shifting the target along the goal's normal n moves it straight up or down relative to the
    // centre of mass. Only a sideways offset should cost energy, so the 0.25 must have no effect.
    s.setStandingTarget(0, b.centerOfMass + 0.25 * n);
    b.computeE1Gradient();
    b.computeE1();
    // The energy is quadratic in the offset, so a rounding error near 1e-15 shows up as about
    // 1e-30.
    EXPECT_NEAR(b.E1[0], 0.0, 1e-30);
    EXPECT_EQ(b.E1[1], 0.0);
    for (const Eigen::VectorXd* g : {&b.gradE1x, &b.gradE1y, &b.gradE1z, &b.gradE1s})
        EXPECT_LT(g->cwiseAbs().maxCoeff(), 1e-15);
}

TEST(Balancer, ShapeEnergyIsHalfTheSquaredLaplacianCoordinates) {
    CowSession s;
    s.handles().positions.col(1) += Vec(0.03, 0.01, -0.02);
    s.handles().scales[2] = 1.2;
    s.reevaluate();
    const Eigen::VectorXd y = s.mesh().M * s.balancer().x;
    double sum = 0.0;
    // The plain loop adds in index order, and the comparison below is exact. A vectorised sum
    // could add in another order and differ in the last bits.
    for (Eigen::Index i = 0; i < y.size(); ++i) sum += y[i] * y[i];
    EXPECT_GT(sum, 0.0);
    EXPECT_EQ(s.balancer().E2, 0.5 * sum);
}

TEST(Balancer, WeightsEnterTheMatricesRoundedToFloat) {
    CowSession s;
    Balancer& b = s.balancer();
    // 0.1 has no exact binary form, and its nearest float is 0.10000000149011612 when widened to
    // double. Finding that number in the matrices proves that the weight passed through a float.
    s.mesh().points[0]->weights[0] = 0.1;
    b.precompute();
    EXPECT_EQ(b.Ax(0, 0), 0.10000000149011612);
    // Each vertex owns three rows, one per coordinate. The x weight of vertex 0 therefore sits in
    // row 0 of Ax, the y weight in row 1 of Ay and the z weight in row 2 of Az.
    EXPECT_EQ(b.Ay(1, 0), 0.10000000149011612);
    EXPECT_EQ(b.Az(2, 0), 0.10000000149011612);
    EXPECT_EQ(b.Ax(1, 0), 0.0);
    const Vec r = s.mesh().points[0]->rest, c = s.handles().centres.col(0);
    // The scale column holds the weight times the offset of the rest position from the handle's
    // centre, because scaling moves a point along that offset.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(b.As(k, 0), 0.10000000149011612 * (r[k] - c[k]));
    EXPECT_EQ(b.Bx.rows(), 3 * s.grid().vertexCount);
    EXPECT_EQ(b.SAx.rows(), 3 * s.mesh().vertexCount);
}

TEST(GradientStep, MovesOnlyFreeUserHandlesByTheBlendedGradient) {
    // A support handle per goal comes first; the user handles follow (one
    // left free, one fixed).
    for (const bool twoGoals : {false, true}) {
        SCOPED_TRACE(twoGoals ? "two goals" : "one goal");
        CowSession s(twoGoals);
        Balancer& b = s.balancer();
        HandleSet& h = s.handles();
        const int H = h.handleCount;
        const int supports = twoGoals ? 2 : 1;
        ASSERT_EQ(H, supports + 2);
        const int freeHandle = supports, fixedHandle = supports + 1;
        // Constant gradients of opposite sign replace the computed ones. Every coordinate then
        // moves by the same amount, and the expected step can be worked out by hand.
        for (Eigen::VectorXd* g : {&b.gradE1x, &b.gradE1y, &b.gradE1z, &b.gradE1s}) g->setConstant(H, 0.5);
        for (Eigen::VectorXd* g : {&b.gradE2x, &b.gradE2y, &b.gradE2z, &b.gradE2s}) g->setConstant(H, -0.01);
        struct Case {
            double mu, lambda;
            bool scaling;
        };
        // mu = 1 leaves only the E2 term and mu = 0 only the E1 term. The third case also switches
        // scaling off, so the scale has to stay at 1.
        for (const Case& c :
             {Case{0.75, 20.0, true}, Case{1.0, 20.0, true}, Case{0.0, 20.0, false}, Case{0.5, 3.0, true}}) {
            SCOPED_TRACE(testing::Message() << "mu " << c.mu << " lambda " << c.lambda);
            h.reset();
            h.fixed[fixedHandle] = true;
            SessionState::mu = c.mu;
            SessionState::lambda = c.lambda;
            SessionState::step = 0.1;
            SessionState::useScaling = c.scaling;
            const Eigen::Matrix<double, 3, Eigen::Dynamic> before = h.positions;
            gradientStep();
            // With one goal, 0 and supports - 1 name the same handle, which is then simply checked
            // twice.
            for (int j : {0, supports - 1, fixedHandle}) {
                SCOPED_TRACE(testing::Message() << "handle " << j << " (support or fixed)");
                EXPECT_EQ(h.positions.col(j), before.col(j));
                EXPECT_EQ(h.scales[j], 1.0);
            }
            // For mu = 0.75 and lambda = 20 the blend is -0.15 + 0.125 = -0.025, and the step 0.1
            // makes it -0.0025. The step goes against the gradient, so the handle moves by
            // +0.0025.
            const double move = 0.1 * (c.lambda * c.mu * -0.01 + (1.0 - c.mu) * 0.5);
            for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(h.positions(k, freeHandle), before(k, freeHandle) - move);
            EXPECT_DOUBLE_EQ(h.scales[freeHandle], c.scaling ? 1.0 - move : 1.0);
            // The combined gradient is the blend alone, without the step size or the minus sign.
            const Vec cg = b.combinedGradient(freeHandle);
            EXPECT_DOUBLE_EQ(cg.x(), c.lambda * c.mu * -0.01 + (1.0 - c.mu) * 0.5);
        }
    }
}

TEST(GradientStep, ScaleIsClampedToItsRange) {
    CowSession s;
    HandleSet& h = s.handles();
    struct Case {
        double start, delta, expected;
    };
    // The sums are 0.79, 1.41, 1.25 and -4.0. The first and last are raised to 0.8, the second is
    // cut to 1.4, and the third is inside the range and stays.
    for (const Case& c :
         {Case{0.85, -0.06, 0.8}, Case{1.35, 0.06, 1.4}, Case{1.0, 0.25, 1.25}, Case{1.0, -5.0, 0.8}}) {
        h.scales[1] = c.start;
        addHandleScale(c.delta, h, 1);
        EXPECT_DOUBLE_EQ(h.scales[1], c.expected);
    }
    // Many large steps keep every scale inside the range.
    Balancer& b = s.balancer();
    for (Eigen::VectorXd* g : {&b.gradE1s, &b.gradE2s}) g->setConstant(h.handleCount, 100.0);
    SessionState::useScaling = true;
    for (int i = 0; i < 3; ++i) gradientStep();
    for (int j = 0; j < h.handleCount; ++j) {
        EXPECT_GE(h.scales[j], 0.8);
        EXPECT_LE(h.scales[j], 1.4);
    }
}

// === Thread count

struct Snapshot {
    // The flags are kept apart because std::vector<bool> offers no contiguous array that memcmp
    // could read.
    std::vector<double> numbers;
    std::vector<bool> filled;
};

// The thread count is set before the session is built, so its construction is covered too. The two
// gradient steps feed each result into the next, which lets even a difference in the last bit
// spread into the later numbers.
Snapshot runPipeline(int threads) {
    omp_set_num_threads(threads);
    BalanceSession s(testDataPath("cow.off"), 24, {0, 1200}, true);
    s.setStandingTarget(0, s.outerCentre() + Vec(0.06, 0.0, 0.03));
    s.config().balanceMode = PLANE_CARVING;
    SessionState::hullDepth = 1;
    s.reevaluate();
    for (int i = 0; i < 2; ++i) {
        gradientStep();
        s.reevaluate();
    }
    const Balancer& b = s.balancer();
    Snapshot snap;
    // The values are read in storage order through data(), which works for vectors and matrices
    // alike. The order is the same in both runs, and that is all the comparison needs.
    auto add = [&](const auto& m) {
        for (Eigen::Index i = 0; i < m.size(); ++i) snap.numbers.push_back(m.data()[i]);
    };
    // This assignment replaces the whole list, so it must come before the first call of add.
    snap.numbers = {b.E1[0], b.E1[1], b.E2, b.totalMass, b.outerVolume, b.innerVolume};
    add(b.centerOfMass);
    add(b.outerMoment);
    add(b.innerMoment);
    add(b.outerVolumeGradient);
    add(b.outerMomentGradient);
    add(b.innerVolumeGradient);
    add(b.innerMomentGradient);
    for (const Eigen::VectorXd* g :
         {&b.gradE1x, &b.gradE1y, &b.gradE1z, &b.gradE1s, &b.gradE2x, &b.gradE2y, &b.gradE2z, &b.gradE2s})
        add(*g);
    add(s.handles().positions);
    add(s.handles().scales);
    add(s.grid().voxelCenters);
    snap.filled = s.grid().filled;
    return snap;
}

TEST(Balancer, ResultsAreBitIdenticalWithOneAndEightThreads) {
    // The setting is global to the process, so it is put back for the tests that run afterwards.
    const int saved = omp_get_max_threads();
    const Snapshot one = runPipeline(1);
    const Snapshot eight = runPipeline(8);
    omp_set_num_threads(saved);
    // The sizes must agree before memcmp, which takes its length from the first list and would
    // otherwise read past the end of a shorter second one.
    ASSERT_EQ(one.numbers.size(), eight.numbers.size());
    // Comparing bytes is stricter than ==, since it also tells 0.0 from -0.0.
    EXPECT_EQ(0, std::memcmp(one.numbers.data(), eight.numbers.data(), one.numbers.size() * sizeof(double)));
    EXPECT_EQ(one.filled, eight.filled);
    // Without at least one carved voxel the two runs would agree on the flags trivially.
    EXPECT_NE(std::count(one.filled.begin(), one.filled.end(), false), 0);  // something was carved
}

}  // namespace
