// Keys and drags of the balancing plug-in on the real viewer's camera: the
// model turned by 'd', 'f' and the arrow keys, the goal turned by the arcball
// of MOVE_TARGET, and a handle drag that starts the optimiser by itself. The
// frames set the matrices the drags use, as in the program.
// GLEW first: it refuses to follow gl.h.
// clang-format off
#include <GL/glew.h>
// clang-format on
#include <GL/freeglut.h>
#include <GL/glu.h>

#include <Eigen/Geometry>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>

#include "Balancer.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "PluginTestSession.h"
#include "Trackball.h"

namespace {

const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

const char* const UPRIGHT = "1 0 0 0";
// A sixth of a turn about z (w x y z): the cow tips over its support.
const char* const TIPPED = "0.965926 0 0 -0.258819";

class ViewerInput : public PluginSessionTest {
  protected:
    void SetUp() override {
        PluginSessionTest::SetUp();
        if (HasFatalFailure()) return;
        restoreViewer();
    }
    void TearDown() override {
        UPFPlugin& plugin = pluginInstance;
        plugin.mouseMode = NOTHING;
        plugin.dragging = false;
        plugin.buttonDown = false;
        plugin.running = false;
        restoreViewer();
        PluginSessionTest::TearDown();
    }
    static void restoreViewer() {
        viewer->autoRotate = false;
        viewer->autoRotateAngle = 0.0;
        resetRotation(viewer->objRotation);
    }
    // A configuration on the cow: goal 0 turned by rotation1 (w x y z), and
    // with rotation2 a second goal turned by it.
    static void open(const std::string& name, const std::string& rotation1,
                     const std::string& rotation2 = "") {
        std::ofstream out("data/configs/" + name);
        out << "mesh cow.obj\nmesh_rotation1 " << rotation1 << "\n";
        if (!rotation2.empty()) out << "multiobj\nmesh_rotation2 " << rotation2 << "\n";
        out.close();
        openNew(name);
    }
    static void frame(int32_t t) {
        pluginInstance.preDraw(t);
        pluginInstance.draw(t);
    }
    static Eigen::Matrix4d modelMatrix() { return Eigen::Map<const Eigen::Matrix4d>(pluginInstance.model); }
};

// 'd' and LEFT lower the auto-rotation angle by 0.1 radian, 'f' and RIGHT
// raise it: the model turns by -0.1 or +0.1 radian (right-handed) about its
// goal's plane normal. The frame's model matrix is the goal's orientation
// times the turn about the normal, times the move of the model's centre to
// the origin; the goal is tipped, so the order of the two rotations shows.
TEST_F(ViewerInput, DAndFAndTheArrowKeysTurnTheModelAboutTheGoalsNormal) {
    ASSERT_NO_FATAL_FAILURE(open("tipped.upf", TIPPED));
    ASSERT_NE(SessionState::config, nullptr);
    const Eigen::Quaterniond goal = SessionState::config->rotation[0];
    const Eigen::Vector3d n = SessionState::config->objectives[0].n.normalized();
    const Eigen::Vector3d centre = Eigen::Map<const Eigen::Vector3d>(viewer->modelCenter);
    ASSERT_GT((goal * n - n).norm(), 0.1) << "the goal's orientation must not keep its normal";

    const struct {
        const char* name;
        std::function<void()> press;
        double turn;
    } cases[] = {
        {"d", [] { pluginInstance.keyDown('d', 0, 0, 0); }, -0.1},
        {"f", [] { pluginInstance.keyDown('f', 0, 0, 0); }, 0.1},
        {"LEFT", [] { specialCallback(GLUT_KEY_LEFT, 700, 300); }, -0.1},
        {"RIGHT", [] { specialCallback(GLUT_KEY_RIGHT, 700, 300); }, 0.1},
    };
    int32_t t = 1000;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        viewer->autoRotateAngle = 0.5;
        frame(t += 20);
        const Eigen::Matrix4d before = modelMatrix();
        k.press();
        EXPECT_NEAR(viewer->autoRotateAngle, 0.5 + k.turn, 1e-12);
        frame(t += 20);
        const Eigen::Matrix4d after = modelMatrix();

        const Eigen::Affine3d expected =
            goal * Eigen::AngleAxisd(0.5 + k.turn, n) * Eigen::Translation3d(-centre);
        // OpenGL keeps matrices in single precision.
        EXPECT_LT((after - expected.matrix()).cwiseAbs().maxCoeff(), 1e-5) << after;
        // Between the two frames the model turned by the key's angle about
        // the goal's normal as it stands in the world.
        const Eigen::AngleAxisd turn(
            Eigen::Matrix3d(after.topLeftCorner<3, 3>() * before.topLeftCorner<3, 3>().transpose()));
        EXPECT_LT((turn.angle() * turn.axis() - k.turn * (goal * n)).norm(), 1e-5);
    }
}

// The MOVE_TARGET drag is an arcball around the model's centre on the
// screen: the goal turns so that the point of the ball under the press comes
// under the cursor. The ball has a radius of 0.8 quarter-viewports; x to the
// right and y up in the viewer's world, which the camera looks at straight
// from +z. The rotation is applied after the goal's orientation at the press,
// and each motion starts again from the press.
TEST_F(ViewerInput, GoalRotateDragTurnsTheGoalLikeAnArcballAroundTheModel) {
    ASSERT_NO_FATAL_FAILURE(open("tipped.upf", TIPPED));
    ASSERT_NE(SessionState::config, nullptr);
    UPFPlugin& plugin = pluginInstance;
    // The model's centre at the middle of the scene viewport.
    for (double& c : viewer->translation) c = 0.0;
    frame(100);
    const int32_t* vp = plugin.viewport;
    ASSERT_EQ(vp[2], 980);
    ASSERT_EQ(vp[3], 720);
    double cx, cy, cz;
    const GLint glViewport[4] = {vp[0], vp[1], vp[2], vp[3]};
    gluProject(viewer->modelCenter[0], viewer->modelCenter[1], viewer->modelCenter[2], plugin.modelview,
               plugin.projection, glViewport, &cx, &cy, &cz);
    ASSERT_NEAR(cx, 790.0, 1e-4);
    ASSERT_NEAR(cy, 360.0, 1e-4);
    EXPECT_TRUE(plugin.keyDown('h', TW_KMOD_ALT, 0, 0));
    ASSERT_EQ(plugin.mouseMode, MOVE_TARGET);

    const Eigen::Quaterniond start = SessionState::config->rotation[0];
    const double startXYZW[4] = {start.x(), start.y(), start.z(), start.w()};
    // Window pixels (y from the top) to a point on the ball.
    const double gw = 980 * 0.25, gh = 720 * 0.25;
    auto onBall = [&](int32_t x, int32_t y) {
        const double bx = (x - 790) / gw, by = (360 - y) / gh;
        return Eigen::Vector3d(bx, by, std::sqrt(0.64 - bx * bx - by * by));
    };
    const struct {
        const char* name;
        int32_t pressX, pressY;
        std::vector<std::pair<int32_t, int32_t>> motion;
    } cases[] = {
        {"right from the centre", 790, 360, {{888, 360}}},
        {"down from the centre", 790, 360, {{790, 432}}},
        {"up right of the centre", 839, 360, {{839, 324}}},
        {"to the centre by way of another point", 741, 396, {{840, 300}, {790, 360}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        setObjectiveRotation(startXYZW);
        EXPECT_FALSE(plugin.mouseDown(k.pressX, k.pressY, 0, 0));
        ASSERT_TRUE(plugin.dragging);
        for (const auto& [x, y] : k.motion) EXPECT_TRUE(plugin.mouseMove(x, y));
        const auto [x, y] = k.motion.back();
        const Eigen::Quaterniond expected =
            Eigen::Quaterniond::FromTwoVectors(onBall(k.pressX, k.pressY), onBall(x, y)) * start;
        const Eigen::Quaterniond got = SessionState::config->rotation[0];
        EXPECT_NEAR(got.norm(), 1.0, 1e-12);
        // The trackball computes in single precision.
        EXPECT_LT(got.angularDistance(expected), 1e-5)
            << "got " << got.coeffs().transpose() << ", expected " << expected.coeffs().transpose();
        EXPECT_TRUE(plugin.mouseUp(x, y, 0, 0));
        EXPECT_FALSE(plugin.dragging);
    }
}

// A handle drag recomputes the balancing and starts the optimiser, with its
// step count and time back to 0, only when goal 0 is OUTSIDE its support:
// neither a goal 0 that stands (met or not) nor a goal 1 that is OUTSIDE
// starts it. The drags move a handle by one pixel, which leaves the states.
TEST_F(ViewerInput, HandleDragStartsTheOptimiserOnlyWhenGoalZeroIsOutside) {
    const struct {
        const char* name;
        const char* rotation1;
        const char* rotation2;
        float angleObjective;
        MouseModeType mode;
        ObjectiveStatus goal0, goal1;  // goal 1 only with rotation2
        bool starts;
    } cases[] = {
        {"one goal, tipped", TIPPED, "", 5.0f, TRANSLATE, OUTSIDE, OUTSIDE, true},
        {"one goal, tipped, scaled", TIPPED, "", 5.0f, SCALE, OUTSIDE, OUTSIDE, true},
        {"one goal, upright, objective met", UPRIGHT, "", 0.0f, TRANSLATE, SATISFIED, OUTSIDE, false},
        {"one goal, upright, objective not met", UPRIGHT, "", 45.0f, TRANSLATE, UNSATISFIED, OUTSIDE, false},
        {"goal 1 tipped only", UPRIGHT, TIPPED, 0.0f, TRANSLATE, SATISFIED, OUTSIDE, false},
        {"goal 0 tipped, goal 1 upright", TIPPED, UPRIGHT, 5.0f, SCALE, OUTSIDE, SATISFIED, true},
    };
    UPFPlugin& plugin = pluginInstance;
    int32_t t = 100;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(open("drag.upf", k.rotation1, k.rotation2));
        ASSERT_NE(SessionState::config, nullptr);
        SessionState::config->objectives[0].angleObjective = k.angleObjective;
        voxelizeAt(16);
        ASSERT_NE(SessionState::balancer, nullptr);
        const bool twoGoals = k.rotation2[0] != '\0';
        ASSERT_EQ(SessionState::config->multiobj, twoGoals);
        ASSERT_EQ(objectiveStatus(getCenterOfMass(), 0), k.goal0);
        if (twoGoals) {
            ASSERT_EQ(objectiveStatus(getCenterOfMass(), 1), k.goal1);
        }
        frame(t += 20);

        plugin.running = false;
        SessionState::iterationCount = 7;
        SessionState::iterationTime = 5.0;
        ASSERT_TRUE(plugin.keyDown(k.mode == TRANSLATE ? 't' : 'z', TW_KMOD_ALT, 0, 0));
        plugin.selected = SessionState::handles->handleCount - 1;
        plugin.mouseDown(640, 360, 0, 0);
        ASSERT_TRUE(plugin.dragging);
        EXPECT_TRUE(plugin.mouseMove(641, 360));
        plugin.mouseUp(641, 360, 0, 0);
        ASSERT_EQ(objectiveStatus(getCenterOfMass(), 0), k.goal0) << "the drag changed the state";

        EXPECT_EQ(plugin.running, k.starts);
        EXPECT_EQ(SessionState::iterationCount, k.starts ? 0 : 7);
        EXPECT_EQ(SessionState::iterationTime, k.starts ? 0.0 : 5.0);
    }
}

}  // namespace
