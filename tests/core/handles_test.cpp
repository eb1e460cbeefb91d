/*
 * Tests how a handle set turns goal supports and user points into grid vertices, and how weighted
 * points then follow the handles. The fixture builds a full voxel grid, a configuration and nine
 * mesh points; its tests edit the configuration first and construct the set afterwards, because
 * the set takes its goals and user points from it. Handles are numbered goals first, then user
 * points, and the constraint rows keep that order. The skinning tests move or scale handles and
 * compare the points with sums worked out by hand, and the last two tests go through the session
 * objects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CpuVoxelizer.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "TempDir.h"
#include "VoxelGrid.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr int N = 10;  // full 10^3 grid: every lattice point is a grid vertex

// z runs fastest and each axis has N + 1 = 11 vertices, so (3, 3, 7) gives (3 * 11 + 3) * 11 + 7 =
// 403.
int vertexAt(int i, int j, int k) {
    return (i * (N + 1) + j) * (N + 1) + k;
}

class Handles : public testing::Test {
  protected:
    void SetUp() override {
        dir.makeDataLayout();
        dir.enter();
        grid = std::make_unique<VoxelGrid>(N);
        // Both corners are inclusive cell indices, so 0 to N - 1 covers all 1000 cells.
        setVoxelCells(*grid, boxCells({0, 0, 0}, {N - 1, N - 1, N - 1}));
        grid->buildStructure();
        CaptureStdout();  // the configuration reports the missing file
        config = std::make_unique<ModelConfig>("handles.upf", "box.obj");
        GetCapturedStdout();
        // A box from 0.3 to 0.7 standing on y = 0.3 (the default frame's floor),
        // plus a fifth bottom point whose nearest lattice point repeats (3, 3, 3).
        for (int c = 0; c < 8; ++c)
            addPoint({(c >> 2) ? 0.7 : 0.3, ((c >> 1) & 1) ? 0.7 : 0.3, (c & 1) ? 0.7 : 0.3});
        // 0.32 * 10 = 3.2 rounds to 3, and y = 0.3 makes the point a contact. Being added last, it
        // must show up as the last support vertex.
        addPoint({0.32, 0.3, 0.32});
    }

    void addPoint(const Eigen::Vector3d& p) { meshPoints.push_back(std::make_unique<DeformablePoint>(p)); }

    // Works from the deformed positions and clears the goal first, so the polygon comes from these
    // points alone. Call it before constructing the HandleSet that should see the contacts.
    void buildSupport(int goal) {
        std::vector<Eigen::Vector3d> positions;
        for (const auto& p : meshPoints) positions.push_back(p->deformed);
        config->objectives[goal].clear();
        config->objectives[goal].buildSupportPolygon(positions);
    }

    // Members are destroyed in reverse order, so the points, configuration and grid go before the
    // directory.
    TempDir dir;
    std::unique_ptr<VoxelGrid> grid;
    std::unique_ptr<ModelConfig> config;
    PointList meshPoints;
};

}  // namespace

TEST_F(Handles, StandingGoalAndUserPoints) {
    buildSupport(0);
    // 0.52 and 0.46 both snap to lattice index 5, and 0.44 snaps to 4.
    config->vertexHandles = {{0.52, 0.46, 0.5}, {0.2, 0.8, 0.44}};
    HandleSet h(*config, &meshPoints, *grid);
    ASSERT_EQ(h.handleCount, 3);
    EXPECT_EQ(h.goalHandleCount(), 1);
    // One grid vertex per contact, in contact order; the repeat is kept.
    const std::vector<int32_t> expectedSupport = {vertexAt(3, 3, 3), vertexAt(3, 3, 7), vertexAt(7, 3, 3),
                                                  vertexAt(7, 3, 7), vertexAt(3, 3, 3)};
    EXPECT_EQ(h.supportVertices[0], expectedSupport);
    EXPECT_TRUE(h.supportVertices[1].empty());
    EXPECT_EQ(h.userVertices, (std::vector<int32_t>{vertexAt(5, 5, 5), vertexAt(2, 8, 4)}));
    // Support centre: centre of the square's boundary on the support plane;
    // user centres: the snapped lattice points.
    EXPECT_TRUE(h.centres.col(0).isApprox(Eigen::Vector3d(0.5, 0.32, 0.5), 1e-9))
        << h.centres.col(0).transpose();
    EXPECT_TRUE(h.centres.col(1).isApprox(Eigen::Vector3d(0.5, 0.5, 0.5), 1e-12));
    EXPECT_TRUE(h.centres.col(2).isApprox(Eigen::Vector3d(0.2, 0.8, 0.4), 1e-12));
    // A new set is at rest: positions equal the centres, scales are 1 and nothing is fixed.
    EXPECT_EQ(h.positions, h.centres);
    EXPECT_EQ(h.scales, Eigen::VectorXd::Ones(3));
    EXPECT_EQ(h.fixed, std::vector<bool>(3, false));
    int first, count;
    // Rows 0 to 4 are the five contacts, the repeat included, and each user point adds one row.
    // Handle 2 therefore starts at row 6, and there are seven rows in total.
    h.handleRows(0, first, count);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 5);
    h.handleRows(2, first, count);
    EXPECT_EQ(first, 6);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(h.constraintVertices().size(), 7u);
}

// A suspended goal has a single support point instead of contacts. The point snaps to (4, 6, 5)
// for its constraint row, but the centre keeps the exact coordinates, unlike a user handle, whose
// centre is the snapped lattice point.
TEST_F(Handles, TwoGoalsSuspendedCentreIsThePointItself) {
    config->multiobj = true;
    buildSupport(0);
    config->standing[1] = false;
    config->supportPoint[1] = {0.44, 0.61, 0.5};
    HandleSet h(*config, &meshPoints, *grid);
    ASSERT_EQ(h.handleCount, 2);
    EXPECT_EQ(h.supportVertices[1], std::vector<int32_t>{vertexAt(4, 6, 5)});
    EXPECT_EQ(h.centres.col(1), Eigen::Vector3d(0.44, 0.61, 0.5));
    int first, count;
    h.handleRows(1, first, count);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(count, 1);
}

// Points that yield no grid vertex are reported and never used as -1: user
// handles are left out (H, rows and indices agree), support handles keep their
// index but get no rows, and never borrow another handle's rows.
TEST_F(Handles, PointsOutsideTheGridAreLeftOutConsistently) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    config->multiobj = true;
    buildSupport(0);
    config->standing[1] = false;
    config->supportPoint[1] = {1.5, 0.5, 0.5};
    // Entries 0 and 2 must go: z = -0.2 is below the grid, and NaN makes every ordered comparison
    // false, so a check that only rejects "too small" or "too large" would let it pass.
    config->vertexHandles = {{0.5, 0.5, -0.2}, {0.5, 0.5, 0.5}, {nan, 0.5, 0.5}, {0.1, 0.2, 0.3}};
    CaptureStdout();
    HandleSet h(*config, &meshPoints, *grid);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Error : the support point of goal 2 is not in the voxel grid"));
    EXPECT_THAT(out, HasSubstr("Error : Handle not in the voxel grid"));
    ASSERT_EQ(h.handleCount, 4);  // two goals + the two user points inside
    EXPECT_EQ(h.userVertices, (std::vector<int32_t>{vertexAt(5, 5, 5), vertexAt(1, 2, 3)}));
    // Maps the kept user handles back to their entries in vertexHandles: handles 2 and 3 come from
    // entries 1 and 3.
    EXPECT_EQ(h.userPoints, (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(h.supportVertices[1].empty());
    EXPECT_EQ(h.centres.col(1), Eigen::Vector3d(1.5, 0.5, 0.5));
    EXPECT_TRUE(h.centres.col(3).isApprox(Eigen::Vector3d(0.1, 0.2, 0.3), 1e-12));
    int first, count;
    h.handleRows(1, first, count);
    EXPECT_EQ(count, 0);
    h.handleRows(2, first, count);
    // Goal 0 fills rows 0 to 4 and the empty goal takes none, so the two kept user points get rows
    // 5 and 6.
    EXPECT_EQ(first, 5);
    EXPECT_EQ(count, 1);
    h.handleRows(3, first, count);
    EXPECT_EQ(first, 6);
    const std::vector<int32_t> rows = h.constraintVertices();
    ASSERT_EQ(rows.size(), 7u);
    for (int32_t g : rows) {
        EXPECT_GE(g, 0);
        EXPECT_LT(g, grid->vertexCount);
    }
}

TEST_F(Handles, EmptySupportOfGoalTwoBorrowsNoRows) {
    config->multiobj = true;
    buildSupport(0);
    // Goal 1 standing without contacts (never built): no grid vertex.
    config->vertexHandles = {{0.5, 0.5, 0.5}};
    CaptureStdout();
    HandleSet h(*config, &meshPoints, *grid);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error : the support handle of goal 2 has no grid vertex"));
    ASSERT_EQ(h.handleCount, 3);
    int first, count;
    h.handleRows(1, first, count);
    EXPECT_EQ(count, 0);
    h.handleRows(2, first, count);
    EXPECT_EQ(first, 5);  // after goal 0's five rows, not one of them
    EXPECT_EQ(count, 1);
    // The centre of an empty support must still be a number, since positions start out equal to
    // the centres and a NaN would spread into the skinning.
    EXPECT_TRUE(h.centres.allFinite());
}

TEST_F(Handles, ResetRestoresRestButKeepsSavedCopies) {
    buildSupport(0);
    config->vertexHandles = {{0.5, 0.5, 0.5}};
    HandleSet h(*config, &meshPoints, *grid);
    // Goal 0 is handle 0, so column 1 is the user handle.
    h.positions.col(1) += Eigen::Vector3d(0.1, 0, 0);
    h.scales[1] = 2.0;
    h.fixed[1] = true;
    // Saved after the edits, so the copies differ from the rest state and the last two checks
    // would notice a reset that touched them.
    h.savedPositions = h.positions;
    h.savedScales = h.scales;
    h.reset();
    EXPECT_EQ(h.positions, h.centres);
    EXPECT_EQ(h.scales[1], 1.0);
    EXPECT_FALSE(h.fixed[1]);
    EXPECT_EQ(h.savedScales[1], 2.0);
    EXPECT_NE(h.savedPositions, h.centres);
}

// === Skinning

namespace {
struct SkinFixture {
    HandleSet handles;
    PointList points;
    // No mesh points are passed, so the tests using this suspend goal 0 first; its one support
    // point comes from the configuration.
    SkinFixture(const ModelConfig& config, const VoxelGrid& grid) : handles(config, nullptr, grid) {}
    // The weights are in handle order, goal first. The sum is set to 1 whatever they add up to,
    // which lets a test pass short or overlong lists.
    void add(const Eigen::Vector3d& r, std::vector<double> w) {
        points.push_back(std::make_unique<DeformablePoint>(r));
        points.back()->weights = std::move(w);
        points.back()->weightSum = 1.0;
    }
};
}  // namespace

TEST_F(Handles, TranslationAndScaleMoveExactlyTheWeightedPoints) {
    config->standing[0] = false;
    config->supportPoint[0] = {0.5, 0.1, 0.5};
    config->vertexHandles = {{0.3, 0.6, 0.3}, {0.7, 0.6, 0.7}};
    SkinFixture f(*config, *grid);
    ASSERT_EQ(f.handles.handleCount, 3);
    f.add({0.2, 0.2, 0.2}, {1.0, 0.0, 0.0});
    f.add({0.3, 0.6, 0.3}, {0.0, 1.0, 0.0});
    f.add({0.5, 0.5, 0.5}, {0.25, 0.5, 0.25});
    f.add({0.9, 0.9, 0.9}, {0.0, 0.0, 1.0});

    deformPoints(f.points, f.handles);  // at rest: nothing moves
    for (const auto& p : f.points) EXPECT_TRUE(p->deformed.isApprox(p->rest, 1e-15));

    const Eigen::Vector3d t(0.05, -0.02, 0.01);
    f.handles.positions.col(1) += t;
    deformPoints(f.points, f.handles);
    // Each point's weight for handle 1: the third point moves by half of t, (0.025, -0.01, 0.005).
    const double w1[] = {0.0, 1.0, 0.5, 0.0};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT((f.points[i]->deformed - (f.points[i]->rest + w1[i] * t)).norm(), 1e-15);
    }

    // Deformation has to start from the rest positions each time: the second point was moved by t
    // above and must now return exactly to rest.
    f.handles.reset();
    f.handles.scales[2] = 1.5;
    deformPoints(f.points, f.handles);
    // The centre is (0.7, 0.6, 0.7), so the fully weighted point at 0.9 goes to (1.0, 1.05, 1.0).
    const Eigen::Vector3d c2 = f.handles.centres.col(2);
    EXPECT_LT((f.points[3]->deformed - (c2 + 1.5 * (f.points[3]->rest - c2))).norm(), 1e-15);
    EXPECT_EQ(f.points[0]->deformed, f.points[0]->rest);
    EXPECT_EQ(f.points[1]->deformed, f.points[1]->rest);
    // A scale of 1.5 adds half the offset from the centre, here weighted by 0.25: 0.125 * (-0.2,
    // -0.1, -0.2) takes the point to (0.475, 0.4875, 0.475).
    const Eigen::Vector3d mixed = f.points[2]->rest + 0.25 * 0.5 * (f.points[2]->rest - c2);
    EXPECT_LT((f.points[2]->deformed - mixed).norm(), 1e-15);
}

// A missing weight counts as zero, so the first two points stay at rest although both handles
// move. Using the extra 0.7 would reach for a third handle that does not exist.
TEST_F(Handles, SkinningNeverReadsMissingWeights) {
    config->standing[0] = false;
    config->supportPoint[0] = {0.5, 0.1, 0.5};
    config->vertexHandles = {{0.3, 0.6, 0.3}};
    SkinFixture f(*config, *grid);
    f.add({0.4, 0.4, 0.4}, {});               // no weights (no voxel to interpolate from)
    f.add({0.4, 0.5, 0.4}, {0.0});            // fewer than H
    f.add({0.6, 0.5, 0.4}, {0.0, 1.0, 0.7});  // more than H: the extra one is ignored
    f.handles.positions.colwise() += Eigen::Vector3d(0.1, 0.1, 0.1);
    deformPoints(f.points, f.handles);
    EXPECT_EQ(f.points[0]->deformed, f.points[0]->rest);
    EXPECT_EQ(f.points[1]->deformed, f.points[1]->rest);
    EXPECT_TRUE(f.points[2]->deformed.isApprox(f.points[2]->rest + Eigen::Vector3d(0.1, 0.1, 0.1), 1e-15));
}

TEST_F(Handles, DeformGridMovesTheSessionGridVertices) {
    config->standing[0] = false;
    config->supportPoint[0] = {0.5, 0.5, 0.5};
    auto handles = std::make_unique<HandleSet>(*config, nullptr, *grid);
    for (auto& p : grid->gridVertices) {
        // The suspended goal is the only handle, so one weight per vertex is enough.
        p->weights = {1.0};
        p->weightSum = 1.0;
    }
    handles->positions.col(0) += Eigen::Vector3d(0, 0, 0.25);
    SessionState::voxelGrid = grid.get();
    SessionState::handles = handles.get();
    deformGrid();
    // Cleared before the checks: ASSERT_LT leaves the test at the first failure, and the session
    // would then keep pointers to a destroyed grid and handle set.
    SessionState::voxelGrid = nullptr;
    SessionState::handles = nullptr;
    for (const auto& p : grid->gridVertices)
        ASSERT_LT((p->deformed - p->rest - Eigen::Vector3d(0, 0, 0.25)).norm(), 1e-15);
}

// Runs without the fixture and depends on the session pointers being null, the state the previous
// test restores.
TEST(HandlesSession, WithoutGridTheSetIsEmpty) {
    CaptureStdout();
    HandleSet h;
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error : handles need a configuration and a voxel grid"));
    EXPECT_EQ(h.handleCount, 0);
    deformGrid();  // no session objects: nothing happens
    deformMesh();
}
