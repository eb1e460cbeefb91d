// Support polygons, skeleton zones, targets and angle measures of a balancing
// goal: exact small cases on hand-made point sets, degenerate contact regions,
// and real meshes standing in their file orientation or turned by a goal
// quaternion.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "DeformableMesh.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "StabilityObjective.h"
#include "TempDir.h"

namespace {

using Eigen::Vector3d;

// A flat bottom polygon at y = 0 (corners given as (x, z)), a raised copy at
// y = 1 so there is something above the floor. With the identity frame
// (n = (0,-1,0), u = x, v = z) the bottom is the contact region.
std::vector<Vector3d> prism(const std::vector<std::pair<double, double>>& corners) {
    std::vector<Vector3d> pts;
    for (auto [x, z] : corners) pts.emplace_back(x, 0.0, z);
    for (auto [x, z] : corners) pts.emplace_back(x, 1.0, z);
    return pts;
}

StabilityObjective builtGoal(const std::vector<Vector3d>& pts, double tolerance = 0.02) {
    StabilityObjective goal;
    goal.contactTolerance = tolerance;
    goal.clear();
    goal.buildSupportPolygon(pts);
    return goal;
}

void expectNear3(const Vector3d& a, const Vector3d& b, double eps) {
    EXPECT_NEAR(a.x(), b.x(), eps);
    EXPECT_NEAR(a.y(), b.y(), eps);
    EXPECT_NEAR(a.z(), b.z(), eps);
}

// === Exact small cases

TEST(SupportPolygon, SquareBottomHasItsCentreAsZoneAndTarget) {
    // Inner bottom points are contacts too but not hull corners; a point exactly
    // at lowest + tolerance is not a contact (strict test).
    std::vector<Vector3d> pts = prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    pts.emplace_back(0.5, 0.01, 0.5);
    pts.emplace_back(0.25, 0.02, 0.25);
    StabilityObjective goal = builtGoal(pts);

    EXPECT_EQ(goal.contacts, (std::vector<int32_t>{0, 1, 2, 3, 8}));
    ASSERT_EQ(goal.supportPolygon.size(), 4u);
    EXPECT_TRUE(goal.supportPolygon.is_counterclockwise_oriented());
    EXPECT_DOUBLE_EQ(goal.planeHeight, 0.02);
    EXPECT_NEAR(goal.maxOffset, 0.5, 1e-12);
    ASSERT_EQ(goal.stabilityZone.size(), 1u);
    ASSERT_TRUE(goal.hasTarget());
    expectNear3(goal.target, Vector3d(0.5, 0.02, 0.5), 1e-12);
}

TEST(SupportPolygon, RectangleZoneIsTheCentralSegment) {
    StabilityObjective goal = builtGoal(prism({{0, 0}, {2, 0}, {2, 1}, {0, 1}}));
    EXPECT_NEAR(goal.maxOffset, 0.5, 1e-12);
    ASSERT_EQ(goal.stabilityZone.size(), 2u);
    double xs[2] = {goal.stabilityZone[0].x(), goal.stabilityZone[1].x()};
    if (xs[0] > xs[1]) std::swap(xs[0], xs[1]);
    EXPECT_NEAR(xs[0], 0.5, 1e-9);
    EXPECT_NEAR(xs[1], 1.5, 1e-9);
    ASSERT_TRUE(goal.hasTarget());
    expectNear3(goal.target, Vector3d(1.0, 0.02, 0.5), 1e-9);
}

TEST(SupportPolygon, TiltedRectangleStillGivesASegmentZone) {
    // Same rectangle turned by an awkward angle: the two central nodes come out
    // of different constructions and differ in the last bits of their times.
    const double a = 0.3717;
    const double c = std::cos(a), s = std::sin(a);
    std::vector<std::pair<double, double>> corners;
    for (auto [x, z] : std::vector<std::pair<double, double>>{{0, 0}, {0.7, 0}, {0.7, 0.3}, {0, 0.3}})
        corners.emplace_back(0.1 + c * x - s * z, 0.2 + s * x + c * z);
    StabilityObjective goal = builtGoal(prism(corners));
    EXPECT_NEAR(goal.maxOffset, 0.15, 1e-12);
    EXPECT_EQ(goal.stabilityZone.size(), 2u);
    ASSERT_TRUE(goal.hasTarget());
    expectNear3(goal.target, Vector3d(0.1 + c * 0.35 - s * 0.15, 0.02, 0.2 + s * 0.35 + c * 0.15), 1e-9);
}

// A regular polygon's skeleton meets in its centre: the zone is that one
// point, whether the corners are exact or rounded to six significant digits
// as a mesh file holds them (the rounding scatters the deepest nodes over a
// few 1e-7 with nearly equal times). A turned rectangle keeps its segment.
TEST(SupportPolygon, RegularPolygonZoneIsItsCentreAndRectangleZoneItsSegment) {
    const double cx = 0.4, cz = 0.6, r = 0.3;
    const auto turned = [](double angle, const std::vector<std::pair<double, double>>& corners) {
        std::vector<std::pair<double, double>> out;
        for (auto [x, z] : corners)
            out.emplace_back(0.5 + std::cos(angle) * x - std::sin(angle) * z,
                             0.5 + std::sin(angle) * x + std::cos(angle) * z);
        return out;
    };
    for (bool rounded : {false, true})
        for (int sides = 5; sides <= 12; ++sides)
            for (double angle : {0.0, 0.1, 0.3717, 1.0, 1.234567, 2.5}) {
                SCOPED_TRACE(testing::Message()
                             << sides << " sides, turned " << angle << (rounded ? ", rounded" : ""));
                std::vector<std::pair<double, double>> corners;
                for (int k = 0; k < sides; ++k) {
                    double x = cx + r * std::cos(angle + 2 * M_PI * k / sides);
                    double z = cz + r * std::sin(angle + 2 * M_PI * k / sides);
                    if (rounded) {
                        std::ostringstream sx, sz;
                        sx << x;
                        sz << z;
                        x = std::stod(sx.str());
                        z = std::stod(sz.str());
                    }
                    corners.emplace_back(x, z);
                }
                const double eps = rounded ? 1e-5 : 1e-9;
                StabilityObjective goal = builtGoal(prism(corners));
                EXPECT_NEAR(goal.maxOffset, r * std::cos(M_PI / sides), eps);
                ASSERT_EQ(goal.stabilityZone.size(), 1u);
                ASSERT_TRUE(goal.hasTarget());
                expectNear3(goal.target, Vector3d(cx, 0.02, cz), eps);
            }

    // Rectangles w x d centred on (0.5, 0.5), turned: the zone is the central
    // segment of length w - d, whose middle is the initial target.
    struct Rect {
        double w, d;
    };
    for (Rect rect : {Rect{0.7, 0.3}, Rect{0.4, 0.38}, Rect{0.9, 0.1}})
        for (double angle : {0.0, 0.3717, 1.0, 2.2, 4.0}) {
            SCOPED_TRACE(testing::Message() << rect.w << " x " << rect.d << ", turned " << angle);
            const double hw = rect.w / 2, hd = rect.d / 2;
            StabilityObjective goal =
                builtGoal(prism(turned(angle, {{-hw, -hd}, {hw, -hd}, {hw, hd}, {-hw, hd}})));
            EXPECT_NEAR(goal.maxOffset, hd, 1e-12);
            ASSERT_EQ(goal.stabilityZone.size(), 2u);
            const double ends[2] = {goal.stabilityZone[0].x() - 0.5, goal.stabilityZone[1].x() - 0.5};
            const double along = std::abs(std::cos(angle)) * (hw - hd);
            EXPECT_NEAR(std::max(ends[0], ends[1]), along, 1e-9);
            EXPECT_NEAR(std::min(ends[0], ends[1]), -along, 1e-9);
            EXPECT_NEAR(std::sqrt(CGAL::squared_distance(goal.stabilityZone[0], goal.stabilityZone[1])),
                        rect.w - rect.d, 1e-9);
            ASSERT_TRUE(goal.hasTarget());
            expectNear3(goal.target, Vector3d(0.5, 0.02, 0.5), 1e-9);
        }
}

TEST(SupportPolygon, TriangleZoneIsTheIncentreAndCentroidFollowsThePerimeter) {
    StabilityObjective goal = builtGoal(prism({{0, 0}, {4, 0}, {0, 3}}));
    ASSERT_EQ(goal.stabilityZone.size(), 1u);
    EXPECT_NEAR(goal.maxOffset, 1.0, 1e-12);
    expectNear3(goal.target, Vector3d(1.0, 0.02, 1.0), 1e-12);
    // Edges 4, 5, 3 weighted at their midpoints: (1.5, 1), not the area centroid (4/3, 1).
    expectNear3(goal.supportCentroid(), Vector3d(1.5, 0.02, 1.0), 1e-12);
}

TEST(SupportPolygon, ClearKeepsTargetAndSkeleton) {
    StabilityObjective goal = builtGoal(prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    const Vector3d target = goal.target;
    goal.clear();
    EXPECT_TRUE(goal.contacts.empty());
    EXPECT_EQ(goal.supportPolygon.size(), 0u);
    EXPECT_TRUE(goal.stabilityZone.empty());
    EXPECT_TRUE(std::isinf(goal.planeHeight));
    EXPECT_TRUE(goal.skeleton != nullptr);
    EXPECT_EQ(goal.target, target);
}

// === Degenerate contact regions

TEST(SupportPolygon, DegenerateRegionsAreReportedAndStayUnusable) {
    struct Case {
        const char* name;
        std::vector<Vector3d> pts;
        double tolerance;
    };
    const std::vector<Vector3d> square = prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    std::vector<Vector3d> tip = {{0.5, 0.0, 0.5}, {0, 1, 0}, {1, 1, 0}, {0.5, 1, 1}};
    std::vector<Vector3d> line = {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {0.5, 1, 0.5}};
    const std::vector<Case> cases = {
        {"single lowest vertex", tip, 0.02},
        {"collinear contacts", line, 0.02},
        {"zero tolerance", square, 0.0},
        {"negative tolerance", square, -0.1},
        {"no vertices", {}, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StabilityObjective goal;
        goal.contactTolerance = c.tolerance;
        goal.clear();
        testing::internal::CaptureStdout();
        goal.buildSupportPolygon(c.pts);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Warning: the support polygon has fewer than three corners"), std::string::npos) << out;
        EXPECT_FALSE(goal.hasTarget());
        EXPECT_TRUE(goal.target.allFinite());
        EXPECT_TRUE(goal.stabilityZone.empty());
        EXPECT_EQ(goal.maxOffset, 0.0);
        EXPECT_FALSE(goal.containsProjection(Vector3d(0.5, 1.0, 0.5)));
        EXPECT_EQ(goal.tippingAngle(Vector3d(0.5, 1.0, 0.5)), 0.0);
        testing::internal::CaptureStdout();
        goal.updateTarget(Vector3d(0.5, 1.0, 0.5));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(goal.hasTarget());
        EXPECT_TRUE(goal.target.allFinite());
        EXPECT_TRUE(goal.supportCentroid().allFinite() || goal.supportPolygon.size() == 0);
    }
}

TEST(SupportPolygon, RebuildAfterDegenerateRestoresTheTarget) {
    const std::vector<Vector3d> square = prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    StabilityObjective goal;
    goal.contactTolerance = 0.0;
    testing::internal::CaptureStdout();
    goal.clear();
    goal.buildSupportPolygon(square);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(goal.hasTarget());
    goal.contactTolerance = 0.02;
    goal.clear();
    goal.buildSupportPolygon(square);
    ASSERT_TRUE(goal.hasTarget());
    expectNear3(goal.target, Vector3d(0.5, 0.02, 0.5), 1e-12);
}

// === Targets for a centre of mass

TEST(UpdateTarget, FollowsTheOffsetContourOrTheZone) {
    const double h = 1.0 - 0.02;  // centre of mass at y = 1
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> corners;
        double angle;
        Vector3d com;
        Vector3d expected;
        bool contour;
    };
    const double inset = std::tan(5.0 * M_PI / 180.0) * h;
    const std::vector<Case> cases = {
        {"square, contour edge nearest", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 5.0, {0.9, 1.0, 0.5}, {1.0 - inset, 0.02, 0.5}, true},
        {"square, centre outside contour corner", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 5.0, {2.0, 1.0, 2.0}, {1.0 - inset, 0.02, 1.0 - inset}, true},
        {"angle 0 clamps the offset", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0.0, {0.5, 1.0, -1.0}, {0.5, 0.02, 0.0001}, true},
        {"square, contour vanished", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 60.0, {0.9, 1.0, 0.1}, {0.5, 0.02, 0.5}, false},
        {"rectangle, nearest zone point", {{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 60.0, {1.9, 1.0, 0.2}, {1.5, 0.02, 0.5}, false},
        {"rectangle, inside zone segment", {{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 60.0, {1.2, 1.0, 0.9}, {1.2, 0.02, 0.5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StabilityObjective goal = builtGoal(prism(c.corners));
        goal.angleObjective = c.angle;
        goal.updateTarget(c.com);
        ASSERT_TRUE(goal.hasTarget());
        expectNear3(goal.target, c.expected, 1e-6);
        EXPECT_EQ(!goal.offsetContour.empty(), c.contour);
    }
}

// Both measures take the height of the centre of mass above the current
// target, -((c - target) . n). A target placed off the plane (the balancing
// tests place targets freely) shows the difference from the plane's height.
TEST(UpdateTarget, HeightIsMeasuredFromTheCurrentTarget) {
    struct Case {
        const char* name;
        double targetRaise;  // target height above the support plane
    };
    const Vector3d c(0.9, 1.0, 0.5);  // 0.1 inside the edge x = 1
    for (const Case& k :
         {Case{"target on the plane", 0.0}, Case{"target raised", 0.5}, Case{"target lowered", -0.3}}) {
        SCOPED_TRACE(k.name);
        StabilityObjective goal = builtGoal(prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
        goal.target = goal.lift(Point2(0.3, 0.7), goal.planeHeight + k.targetRaise);
        const double height = 1.0 - 0.02 - k.targetRaise;
        EXPECT_NEAR(goal.heightAbovePlane(c), height, 1e-12);
        EXPECT_NEAR(goal.tippingAngle(c), std::atan(0.1 / height) * 180.0 / M_PI, 1e-9);

        // The contour lies tan(angle) * height inside the polygon, and the new
        // target is back on the plane.
        goal.updateTarget(c);
        const double inset = std::tan(5.0 * M_PI / 180.0) * height;
        expectNear3(goal.target, Vector3d(1.0 - inset, 0.02, 0.5), 1e-9);
    }
}

TEST(UpdateTarget, OffsetJustShortOfTheZoneStaysFinite) {
    // An offset a hair below maxOffset may give CGAL nothing to offset; the
    // target then comes from the zone. Either way it sits at the centre.
    StabilityObjective goal = builtGoal(prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    const double h = 1.0 - 0.02;
    for (double gap : {1e-6, 1e-10, 1e-14, 0.0}) {
        SCOPED_TRACE(gap);
        goal.angleObjective = std::atan((goal.maxOffset - gap) / h) * 180.0 / M_PI;
        goal.updateTarget(Vector3d(0.8, 1.0, 0.3));
        ASSERT_TRUE(goal.hasTarget());
        expectNear3(goal.target, Vector3d(0.5, 0.02, 0.5), 1e-5);
    }
}

TEST(SupportPolygon, SliverTriangleNeverYieldsNaN) {
    for (double height : {1e-3, 1e-9, 1e-13}) {
        SCOPED_TRACE(height);
        testing::internal::CaptureStdout();
        StabilityObjective goal = builtGoal(prism({{0, 0}, {1, 0}, {0.5, height}}));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(goal.target.allFinite());
        EXPECT_TRUE(std::isfinite(goal.maxOffset));
        goal.updateTarget(Vector3d(0.5, 1.0, 0.0));
        EXPECT_TRUE(goal.target.allFinite());
        EXPECT_TRUE(std::isfinite(goal.tippingAngle(Vector3d(0.5, 1.0, 0.0))));
    }
}

// === Angle measures

TEST(AngleMeasures, TippingAndDeviation) {
    StabilityObjective goal = builtGoal(prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    const Vector3d c(0.9, 1.0, 0.5);
    EXPECT_TRUE(goal.containsProjection(c));
    EXPECT_NEAR(goal.tippingAngle(c), std::atan(0.1 / 0.98) * 180.0 / M_PI, 1e-9);
    // On an edge is not inside; outside is not inside.
    EXPECT_FALSE(goal.containsProjection(Vector3d(1.0, 1.0, 0.5)));
    EXPECT_FALSE(goal.containsProjection(Vector3d(1.5, 1.0, 0.5)));

    const Vector3d s(0.5, 1.0, 0.5);
    EXPECT_NEAR(goal.deviationAngle(Vector3d(0.5, 0.2, 0.5), s), 0.0, 1e-9);   // straight below
    EXPECT_NEAR(goal.deviationAngle(Vector3d(0.9, 1.0, 0.5), s), 90.0, 1e-9);  // level
    EXPECT_NEAR(goal.deviationAngle(Vector3d(0.5, 1.5, 0.5), s), 90.0, 1e-9);  // above
    EXPECT_NEAR(goal.deviationAngle(Vector3d(1.5, 0.0, 0.5), s), 45.0, 1e-9);
}

TEST(Helpers, ClosestPointOnSegmentClampsToTheEnds) {
    const Point2 a(0, 0), b(2, 0);
    EXPECT_EQ(closestPointOnSegment(a, b, Point2(-1, 3)), a);
    EXPECT_EQ(closestPointOnSegment(a, b, Point2(5, -3)), b);
    EXPECT_EQ(closestPointOnSegment(a, b, Point2(0.5, 7)), Point2(0.5, 0));
    EXPECT_EQ(closestPointOnSegment(a, a, Point2(1, 1)), a);
}

TEST(Helpers, ProjectOnSupportPlaneAndNormalize) {
    StabilityObjective goal = builtGoal(prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    expectNear3(projectOnSupportPlane(Vector3d(0.3, 0.7, 0.6), goal), Vector3d(0.3, 0.02, 0.6), 1e-12);
    Vector3d v(3, 0, 4);
    normalize3d(v);
    expectNear3(v, Vector3d(0.6, 0, 0.8), 1e-12);
}

// === Real meshes

class RealMeshGoals : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeDataLayout();
        dir.enter();
    }
    void TearDown() override {
        SessionState::config = nullptr;
        SessionState::mesh = nullptr;
    }
    // Opens the mesh with a fresh configuration whose goal 0 has rotation q.
    void open(const std::string& meshFile, const Eigen::Quaterniond& q) {
        mesh = std::make_unique<DeformableMesh>(testDataPath(meshFile));
        ASSERT_FALSE(mesh->isEmpty());
        testing::internal::CaptureStdout();
        config = std::make_unique<ModelConfig>("goal.upf", meshFile);
        testing::internal::GetCapturedStdout();
        config->rotation[0] = q;
        config->updatePlaneFrame(0);
        SessionState::config = config.get();
        SessionState::mesh = mesh.get();
        updateSupportOf(0);
    }
    // Centre of mass h above the plane over the 2D point p of goal g.
    Vector3d above(const StabilityObjective& g, const Point2& p, double h) const { return g.lift(p, g.planeHeight + h); }

    TempDir dir;
    std::unique_ptr<DeformableMesh> mesh;
    std::unique_ptr<ModelConfig> config;
};

TEST_F(RealMeshGoals, CowStandsOnItsFourFeet) {
    open("cow.off", Eigen::Quaterniond::Identity());
    const StabilityObjective& g = config->objectives[0];
    ASSERT_GE(g.supportPolygon.size(), 4u);
    ASSERT_TRUE(g.hasTarget());
    // Every contact is among the lowest points; the polygon spans the feet,
    // i.e. most of the body's length.
    double lowest = 1e9;
    for (int j = 0; j < mesh->V.rows(); ++j) lowest = std::min(lowest, mesh->points[j]->deformed.y());
    for (int j : g.contacts) EXPECT_LT(mesh->points[j]->deformed.y(), lowest + 0.02);
    EXPECT_GT(g.supportPolygon.area(), 0.05);
    EXPECT_NEAR(g.target.y(), lowest + 0.02, 1e-12);

    const Point2 zone = g.project(g.target);
    float measure = -1;
    EXPECT_EQ(objectiveStatus(above(g, zone, 0.2), 0, &measure), SATISFIED);
    EXPECT_GT(measure, 5.0f);
    EXPECT_NEAR(measure, g.tippingAngle(above(g, zone, 0.2)), 1e-4);

    // Just inside the first edge's midpoint: inside but nearly tipping.
    const Point2 a = g.supportPolygon[0], b = g.supportPolygon[1];
    const Point2 mid = CGAL::midpoint(a, b);
    const Point2 nearEdge = mid + (zone - mid) * 0.02;
    EXPECT_EQ(objectiveStatus(above(g, nearEdge, 0.4), 0, &measure), UNSATISFIED);
    EXPECT_GT(measure, 0.0f);
    EXPECT_LT(measure, 5.0f);

    const Point2 outside = mid + (mid - zone);
    EXPECT_EQ(objectiveStatus(above(g, outside, 0.2), 0, &measure), OUTSIDE);
    EXPECT_EQ(measure, 0.0f);

    // The target for a high centre of mass lies on the offset contour, inside.
    config->objectives[0].updateTarget(above(g, zone, 0.3));
    EXPECT_FALSE(g.offsetContour.empty());
    EXPECT_TRUE(g.containsProjection(g.target));
}

TEST_F(RealMeshGoals, FandiskTurnedOntoItsFlatFace) {
    // Half a turn about x: the flat face at the top of the file stands down.
    open("fandisk.off", Eigen::Quaterniond(0, 1, 0, 0));
    const StabilityObjective& g = config->objectives[0];
    expectNear3(g.n, Vector3d(0, 1, 0), 1e-12);
    ASSERT_GE(g.supportPolygon.size(), 3u);
    ASSERT_TRUE(g.hasTarget());
    double highest = -1e9;
    for (int j = 0; j < mesh->V.rows(); ++j) highest = std::max(highest, mesh->points[j]->deformed.y());
    EXPECT_NEAR(g.target.y(), highest - 0.02, 1e-12);
    EXPECT_GT(g.contacts.size(), 1000u);

    const Point2 zone = g.project(g.target);
    const Vector3d c = above(g, zone, 0.3);
    EXPECT_LT(c.y(), g.target.y());  // "above" the plane is down in the file's y
    float measure = -1;
    EXPECT_EQ(objectiveStatus(c, 0, &measure), SATISFIED);
    config->objectives[0].angleObjective = measure + 1.0;
    EXPECT_EQ(objectiveStatus(c, 0, &measure), UNSATISFIED);
    EXPECT_EQ(objectiveStatus(above(g, Point2(zone.x() + 2.0, zone.y()), 0.3), 0, &measure), OUTSIDE);
}

TEST_F(RealMeshGoals, SuspendedGoalHangsFromTheTopmostVertex) {
    open("cow.off", Eigen::Quaterniond::Identity());
    config->standing[0] = false;
    SessionState::currentObj = 0;
    updateSupport();
    const Vector3d s = config->supportPoint[0];
    EXPECT_TRUE(config->objectives[0].contacts.empty());
    for (int j = 0; j < mesh->V.rows(); ++j) EXPECT_LE(mesh->V(j, 1), s.y());
    float measure = -1;
    EXPECT_EQ(objectiveStatus(s - Vector3d(0, 0.3, 0), 0, &measure), SATISFIED);
    EXPECT_NEAR(measure, 0.0f, 1e-4);
    EXPECT_EQ(objectiveStatus(s + Vector3d(0.3, 0, 0), 0, &measure), UNSATISFIED);
    EXPECT_NEAR(measure, 90.0f, 1e-4);
    // Contact vertices are only those of standing goals.
    std::vector<int> list{7};
    appendContactVertices(list, *config, 0);
    EXPECT_EQ(list, std::vector<int>{7});
}

}  // namespace
