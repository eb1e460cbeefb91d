// Carving by balancing mode: hull fill, full and imported flags, and the plane
// carving for one and two goals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "BalanceSession.h"

namespace {

using Vec = Eigen::Vector3d;

// Writes the unit box as an OFF file and returns its path. The stream closes on return, so the
// file is complete before a session opens it.
std::string writeBox(const TempDir& dir, bool insideOut) {
    VertexMatrix V;
    FaceMatrix F;
    boxMesh(Vec(0, 0, 0), Vec(1, 1, 1), V, F);
    // Swapping two index columns reverses the winding of each triangle. The shape stays the same
    // but its signed volume turns negative, which the inside-out test depends on.
    if (insideOut) F.col(1).swap(F.col(2));
    const std::string path = dir.path() + (insideOut ? "/inverted_box.off" : "/box.off");
    std::ofstream out(path);
    out << "OFF\n" << V.rows() << " " << F.rows() << " 0\n";
    for (int i = 0; i < V.rows(); ++i) out << V(i, 0) << " " << V(i, 1) << " " << V(i, 2) << "\n";
    for (int f = 0; f < F.rows(); ++f) out << "3 " << F(f, 0) << " " << F(f, 1) << " " << F(f, 2) << "\n";
    return path;
}

// A voxel counts as carved when its filled flag is false.
int carvedCount(const VoxelGrid& grid) {
    return static_cast<int>(std::count(grid.filled.begin(), grid.filled.end(), false));
}

// A box mesh voxelized at resolution 5: a full 5^3 block (depths 0, 1, 2).
struct BlockSession {
    // Declared before session so that it is destroyed after it: members go in reverse order, and
    // the folder with the mesh file outlives the session that was built from it.
    TempDir files;
    std::unique_ptr<BalanceSession> session;
    explicit BlockSession(bool insideOut = false, bool twoGoals = false) {
        const std::string path = writeBox(files, insideOut);
        session = std::make_unique<BalanceSession>(path, 5, std::vector<int>{6}, twoGoals);
    }
};

// Voxels deeper than hullDepth are emptied. With h as hull depth, a block five voxels wide leaves
// a cavity 5 - 2(h + 1) wide: 3 for h = 0, giving 27 voxels and 6 * 9 = 54 quads, then 1 voxel
// with 6 quads for h = 1, and nothing for h = 2.
TEST(Carving, EmptyModeKeepsTheHullOfHullDepth) {
    BlockSession block;
    BalanceSession& s = *block.session;
    ASSERT_EQ(s.grid().voxelCount, 125);
    ASSERT_EQ(s.grid().maxDepth, 2);
    s.config().balanceMode = EMPTY;
    struct Case {
        int hullDepth, carved, quads;
    };
    for (const Case& c : {Case{0, 27, 54}, Case{1, 1, 6}, Case{2, 0, 0}}) {
        SCOPED_TRACE(c.hullDepth);
        // The hull depth belongs to SessionState, not to the session object, so a value can
        // survive from an earlier test. The tests here set it before they reevaluate.
        SessionState::hullDepth = c.hullDepth;
        s.reevaluate();
        EXPECT_EQ(carvedCount(s.grid()), c.carved);
        EXPECT_EQ(SessionState::innerSurface->quadCount, c.quads);
        // The volume of one voxel; a single edge length is enough because the voxels of this
        // undeformed cube have equal sides.
        const double h3 = std::pow(s.grid().voxelSize.x(), 3);
        // The cavity enters as negative volume, so the total mass is the outer volume plus
        // innerVolume, here the outer volume minus the carved voxels.
        EXPECT_NEAR(s.balancer().innerVolume, -c.carved * h3, 1e-15);
        EXPECT_NEAR(s.balancer().totalMass, s.balancer().outerVolume - c.carved * h3, 1e-15);
    }
}

// On a deformed grid the carved voxels' mass is minus the cavity's.
TEST(Carving, CarvedVoxelsMassIsMinusTheCavity) {
    BlockSession block;
    BalanceSession& s = *block.session;
    // Moving and scaling one handle deforms the grid, so the voxels no longer share one volume and
    // the plain count times h3 of the previous test would not do.
    s.handles().positions.col(1) += Vec(0.05, -0.03, 0.02);
    s.handles().scales[1] = 1.2;
    SessionState::hullDepth = 0;
    s.config().balanceMode = EMPTY;
    s.reevaluate();
    ASSERT_EQ(carvedCount(s.grid()), 27);
    // Volume and first moment of the cavity, summed voxel by voxel as an independent reference for
    // the values the balancer holds.
    double v = 0.0;
    Vec m = Vec::Zero();
    for (int i = 0; i < s.grid().voxelCount; ++i) {
        if (s.grid().filled[i]) continue;
        double vi;
        Vec mi;
        s.grid().voxelMassProperties(i, vi, mi);
        v += vi;
        m += mi;
    }
    const Balancer& b = s.balancer();
    EXPECT_NEAR(b.innerVolume, -v, 1e-12 * std::abs(v));
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(b.innerMoment[d], -m[d], 1e-12 * std::abs(m[d]));
    // The centre is total moment over total volume, and both lose the cavity's share: (outerMoment
    // - m) / (outerVolume - v).
    for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(b.centerOfMass[d], (b.outerMoment[d] - m[d]) / (b.outerVolume - v), 1e-12);
}

TEST(Carving, FullAndImportedModes) {
    BlockSession block;
    BalanceSession& s = *block.session;
    SessionState::hullDepth = 0;
    s.config().balanceMode = EMPTY;
    s.reevaluate();
    // A copy, because the grid's own flags are what the following reevaluations might change.
    const std::vector<bool> shell = s.grid().filled;
    // The imported mode and two numbers outside the modes used here must leave the flags as they
    // are. The cavity from EMPTY mode therefore stays, with its 54 quads, through the handle
    // edits.
    for (int mode : {static_cast<int>(IMPORTED), 7, -1}) {
        SCOPED_TRACE(mode);
        s.config().balanceMode = mode;
        s.handles().positions.col(1) += Vec(0.01, 0.0, 0.0);  // a handle edit
        s.reevaluate();
        EXPECT_EQ(s.grid().filled, shell);
        EXPECT_EQ(SessionState::innerSurface->quadCount, 54);
    }
    // Switching to FULL has to refill the cavity that the loop preserved, not merely stop carving.
    s.config().balanceMode = FULL;
    s.reevaluate();
    EXPECT_EQ(carvedCount(s.grid()), 0);
    EXPECT_EQ(s.balancer().innerVolume, 0.0);
}

TEST(Carving, InsideOutMeshIsNotCarved) {
    BlockSession block(true);
    BalanceSession& s = *block.session;
    // Confirms the premise: without a negative volume the rest would pass or fail for another
    // reason.
    ASSERT_LT(s.balancer().outerVolume, 0.0);
    s.setStandingTarget(0, Vec(0.1, 0.5, 0.1));
    // Depth 0 leaves the 27 interior voxels open to carving, so an uncarved result is not owed to
    // the hull.
    SessionState::hullDepth = 0;
    s.config().balanceMode = PLANE_CARVING;
    testing::internal::CaptureStdout();
    s.reevaluate();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error : the mesh encloses no positive volume"), std::string::npos) << out;
    EXPECT_EQ(carvedCount(s.grid()), 0);
}

// Targets far beyond the block's -x face, a little towards -z: every interior
// voxel is a candidate, by x layer from +x (and by z within a layer).
// Carving the layers at x 0.7 and 0.5 moves the centre towards the targets,
// the last voxel of the second layer included; any voxel of the layer at 0.3
// moves it back. The best prefix is those two layers, 18 voxels.
TEST(Carving, PlaneCarvingCarvesTheWholeBestPrefix) {
    for (const bool twoGoals : {false, true}) {
        SCOPED_TRACE(twoGoals ? "two goals" : "one goal");
        BlockSession block(false, twoGoals);
        BalanceSession& s = *block.session;
        // Taken from the uncarved object and used as the origin for the targets, which makes the
        // expected layers independent of where the mesh was placed.
        const Vec c0 = s.outerCentre();
        s.setStandingTarget(0, c0 + Vec(-1.0, 0.0, -0.1));
        if (twoGoals) s.setStandingTarget(1, c0 + Vec(-0.8, 0.0, -0.05));
        SessionState::hullDepth = 0;
        s.config().balanceMode = PLANE_CARVING;
        s.reevaluate();
        const VoxelGrid& grid = s.grid();
        for (int v = 0; v < grid.voxelCount; ++v) {
            // The interior layers lie near x 0.3, 0.5 and 0.7 with the centre near 0.5. Moving the
            // limit half a voxel towards -x puts it midway between the layers at 0.3 and 0.5, so
            // rounding cannot decide the outcome. Two layers of 3 * 3 voxels give the 18 checked
            // below.
            const bool inTwoFarLayers =
                grid.depth[v] > 0 && grid.voxelCenters(0, v) > c0.x() - 0.5 * grid.voxelSize.x();
            EXPECT_EQ(!grid.filled[v], inTwoFarLayers)
                << "voxel " << v << " at " << grid.voxelCenters.col(v).transpose();
        }
        EXPECT_EQ(carvedCount(grid), 18);
    }
}

// === Plane carving on a real mesh

struct CowCarving : testing::Test {
    std::unique_ptr<BalanceSession> s;
    // Runs before each test, giving it a fresh session with two goals. The one-goal test switches
    // multiobj off itself.
    void SetUp() override {
        s = std::make_unique<BalanceSession>(testDataPath("cow.off"), 24, std::vector<int>{0, 1200}, true);
        s->config().balanceMode = PLANE_CARVING;
        SessionState::hullDepth = 1;
    }
    // A target displaced in goal i's ground plane from the uncarved centre.
    Vec targetBeside(int i, double a, double b) {
        // The offset a, b lies in the goal's plane; the 0.3 along n keeps the target out of the
        // centre's height without affecting the energy, which drops that component.
        const StabilityObjective& g = s->config().objectives[i];
        return s->outerCentre() + a * g.u + b * g.v + 0.3 * g.n;
    }
    // The sum over goals of half the squared in-plane distance between the uncarved centre and the
    // target. With perpendicular unit axes, offsets 0.03 and -0.02 give 0.5 * (0.0009 + 0.0004) =
    // 0.00065. Call it after the targets are set, since it reads them.
    double energyUncarved(int goals) {
        double e = 0.0;
        for (int i = 0; i < goals; ++i) {
            const StabilityObjective& g = s->config().objectives[i];
            Vec d = s->outerCentre() - g.target;
            d -= d.dot(g.n) * g.n;
            e += 0.5 * d.squaredNorm();
        }
        return e;
    }
};

TEST_F(CowCarving, OneGoalLowersE1AndKeepsTheHull) {
    s->config().multiobj = false;
    s->setStandingTarget(0, targetBeside(0, 0.03, -0.02));
    const double before = energyUncarved(1);
    s->reevaluate();
    const Balancer& b = s->balancer();
    const VoxelGrid& grid = s->grid();
    ASSERT_GT(carvedCount(grid), 0);
    EXPECT_LT(b.E1[0], before);
    EXPECT_EQ(b.E1[1], 0.0);

    // Carved: deeper than the hull, beyond the target, and a prefix by key.
    const Vec c0 = s->outerCentre();
    // Rebuilds the carving direction: the unit vector in the goal's plane pointing from the target
    // to the uncarved centre. A voxel's key is its signed distance from the target along it, and
    // removing voxels with large keys pulls the centre back towards the target.
    const StabilityObjective& g = s->config().objectives[0];
    Vec u = c0 - g.target;
    u -= u.dot(g.n) * g.n;
    u.normalize();
    // Starts above any possible key so that the first carved voxel replaces it.
    double lowestCarved = 1e300;
    for (int v = 0; v < grid.voxelCount; ++v) {
        if (grid.filled[v]) continue;
        EXPECT_GT(grid.depth[v], SessionState::hullDepth);
        const double key = (grid.voxelCenters.col(v) - g.target).dot(u);
        EXPECT_GT(key, 0.0);
        lowestCarved = std::min(lowestCarved, key);
    }
    // Prefix check: a voxel deep enough to be carved but left filled may not have a larger key
    // than the least carved one. The tolerance admits rounding between equal keys.
    for (int v = 0; v < grid.voxelCount; ++v) {
        if (grid.depth[v] <= SessionState::hullDepth || !grid.filled[v]) continue;
        EXPECT_LE((grid.voxelCenters.col(v) - g.target).dot(u), lowestCarved + 1e-12) << "voxel " << v;
    }
}

// The comparison is on the sum because carving may raise one goal's energy as long as the other
// falls by more.
TEST_F(CowCarving, TwoGoalsLowerTheirSum) {
    s->setStandingTarget(0, targetBeside(0, 0.03, -0.02));
    s->setStandingTarget(1, targetBeside(1, 0.02, 0.02));
    const double before = energyUncarved(2);
    s->reevaluate();
    const VoxelGrid& grid = s->grid();
    EXPECT_LE(s->balancer().E1[0] + s->balancer().E1[1], before);
    EXPECT_GT(carvedCount(grid), 0);
    for (int v = 0; v < grid.voxelCount; ++v) {
        if (!grid.filled[v]) {
            EXPECT_GT(grid.depth[v], SessionState::hullDepth);
        }
    }
}

TEST_F(CowCarving, NothingIsCarvedWithoutADirectionOrAGain) {
    struct Case {
        const char* name;
        bool twoGoals;
        Vec offset0, offset1;  // (a, b, unused) in the goal's plane
        int hullDepth;
    };
    const std::vector<Case> cases = {
        {"centre straight above the target", false, Vec(0, 0, 0), Vec(0, 0, 0), 1},
        {"second goal straight above its point", true, Vec(0.03, -0.02, 0), Vec(0, 0, 0), 1},
        {"first goal straight above its point", true, Vec(0, 0, 0), Vec(0.03, 0.02, 0), 1},
        {"hull as deep as the object", false, Vec(0.03, -0.02, 0), Vec(0, 0, 0), 99},
        {"offset smaller than any voxel's effect", false, Vec(1e-9, 0, 0), Vec(0, 0, 0), 1},
    };
    // One session serves all cases, so goal count, hull depth and both targets are set anew before
    // each reevaluation; nothing may carry over from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s->config().multiobj = c.twoGoals;
        SessionState::hullDepth = c.hullDepth;
        // Exactly above: the target is the centre moved along the plane normal only.
        const Vec c0 = s->outerCentre();
        for (int i = 0; i < 2; ++i) {
            const Vec off = i == 0 ? c.offset0 : c.offset1;
            const StabilityObjective& g = s->config().objectives[i];
            // The explicit Vec gives both branches of the conditional the same type, as c0 + 0.3 *
            // g.n is an Eigen expression and not a vector.
            s->setStandingTarget(i, off.isZero() ? Vec(c0 + 0.3 * g.n) : targetBeside(i, off.x(), off.y()));
        }
        s->reevaluate();
        EXPECT_EQ(carvedCount(s->grid()), 0);
        EXPECT_EQ(SessionState::innerSurface->quadCount, 0);
        // With no in-plane offset there is no direction to normalize, and a division by its zero
        // length would surface here as NaN.
        EXPECT_TRUE(std::isfinite(s->balancer().E1[0]));
    }
}

}  // namespace
