// The plug-in's per-frame update and its drawing on the real viewer in a
// hidden window: frame rate, auto-rotation, goal colours as "Statistics" shows
// them, the camera handed to the viewer, the shadow lookup, a crystal frame
// that fails, and the optimiser's one step per frame.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Balancer.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "Lighting.h"
#include "ModelConfig.h"
#include "Optimizer.h"
#include "PluginTestSession.h"
#include "Trackball.h"

namespace {

const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

constexpr double TWO_PI = 6.283185307179586;

class FrameUpdate : public PluginSessionTest {
  protected:
    void SetUp() override {
        PluginSessionTest::SetUp();
        if (HasFatalFailure()) return;
        viewer->autoRotate = false;
        viewer->autoRotateAngle = 0.0;
    }
    void TearDown() override {
        viewer->autoRotate = false;
        viewer->autoRotateAngle = 0.0;
        pluginInstance.running = false;
        pluginInstance.naiveMode = false;
        PluginSessionTest::TearDown();
    }
    // A configuration on the cow, turned by the quaternion (w x y z) "rotation".
    void open(const std::string& name, const std::string& rotation) {
        std::ofstream("data/configs/" + name) << "mesh cow.obj\nmesh_rotation " << rotation << "\n";
        openNew(name);
        ASSERT_NE(SessionState::config, nullptr);
    }
    static void frame(int32_t t) {
        pluginInstance.preDraw(t);
        pluginInstance.draw(t);
    }
};

TEST_F(FrameUpdate, FrameRateKeepsItsValueForFramesWithOneTimeStamp) {
    ASSERT_NO_FATAL_FAILURE(open("upright.upf", "1 0 0 0"));
    UPFPlugin& plugin = pluginInstance;
    const struct {
        int32_t dt;
        uint32_t fps;
    } frames[] = {{20, 50}, {30, 33}, {0, 33}, {0, 33}, {1000, 1}, {3000, 0}, {0, 0}, {7, 142}};
    int32_t t = 100000;
    frame(t);
    for (const auto& f : frames) {
        SCOPED_TRACE(f.dt);
        t += f.dt;
        frame(t);
        EXPECT_EQ(plugin.FPS, f.fps);
        EXPECT_EQ(plugin.lastFrameTime, t);
    }
}

TEST_F(FrameUpdate, AutoRotationWrapsFullyAfterALongPause) {
    ASSERT_NO_FATAL_FAILURE(open("upright.upf", "1 0 0 0"));
    int32_t t = 50000;
    frame(t);
    viewer->autoRotate = true;
    const struct {
        int32_t dt;
        double angle;
    } frames[] = {
        {7000, 7.0 - TWO_PI},  // one turn
        {40, 7.04 - TWO_PI},
        {100000, std::fmod(107.04, TWO_PI)},  // a pause of many turns
        {0, std::fmod(107.04, TWO_PI)},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.dt);
        t += f.dt;
        frame(t);
        EXPECT_NEAR(viewer->autoRotateAngle, f.angle, 1e-9);
        EXPECT_LE(viewer->autoRotateAngle, TWO_PI);
    }
    // The model matrix turns about the goal's normal by the angle.
    const Eigen::Map<const Eigen::Matrix4d> model(pluginInstance.model);
    const Eigen::Vector3d n = SessionState::config->objectives[0].n;
    EXPECT_NEAR((model.topLeftCorner<3, 3>() * n - n).norm(), 0.0, 1e-9);
    EXPECT_NEAR(std::acos(std::clamp((model.topLeftCorner<3, 3>().trace() - 1) / 2, -1.0, 1.0)),
                std::min(frames[3].angle, TWO_PI - frames[3].angle), 1e-6);
}

TEST_F(FrameUpdate, CameraOfTheFrameGoesToTheViewer) {
    ASSERT_NO_FATAL_FAILURE(open("upright.upf", "1 0 0 0"));
    frame(1000);
    const int32_t expectedViewport[4] = {300, 0, 980, 720};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pluginInstance.viewport[i], expectedViewport[i]);
        EXPECT_EQ(viewer->sceneViewport[i], expectedViewport[i]);
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(viewer->sceneProjection[i], pluginInstance.projection[i]);
        EXPECT_EQ(viewer->sceneModelview[i], pluginInstance.view[i]);
    }
    // The model's mean vertex lands at the origin of the world, and so on the
    // view's axis, 0.1 units (scaled) below the eye's line.
    const Eigen::Vector3d mean = SessionState::mesh->V.colwise().mean().transpose();
    const Eigen::Vector4d world =
        Eigen::Map<const Eigen::Matrix4d>(pluginInstance.model) * mean.homogeneous();
    EXPECT_NEAR(world.head<3>().norm(), 0.0, 1e-6);  // GL keeps matrices in single precision
    const Eigen::Vector4d eye =
        Eigen::Map<const Eigen::Matrix4d>(pluginInstance.modelview) * mean.homogeneous();
    EXPECT_NEAR(eye.x(), 0.0, 1e-6);
    EXPECT_NEAR(eye.y(), -0.1 * viewer->modelScale, 1e-6);
    EXPECT_NEAR(eye.z(), -5.0, 1e-6);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FrameUpdate, GoalColoursFollowTheStatusAndAreBlackBeforeVoxelizing) {
    ASSERT_NO_FATAL_FAILURE(open("tipping.upf", "0.965926 0 0 -0.258819"));
    UPFPlugin& plugin = pluginInstance;
    plugin.objColor[0][0] = 0.5f;
    frame(10);
    EXPECT_EQ(plugin.objColor[0][0], 0.0f);
    EXPECT_EQ(plugin.objColor[0][1], 0.0f);
    EXPECT_EQ(plugin.objColor[0][2], 0.0f);

    voxelizeAt(16);
    ASSERT_NE(SessionState::balancer, nullptr);
    frame(20);
    const Balancer& b = *SessionState::balancer;
    EXPECT_EQ(plugin.mass, static_cast<float>(b.totalMass));
    EXPECT_EQ(plugin.E1o1, static_cast<float>(b.E1[0]));
    EXPECT_EQ(plugin.E2, static_cast<float>(b.E2 * SessionState::lambda));
    EXPECT_FLOAT_EQ(plugin.E, static_cast<float>(totalEnergy()));
    // The tipping cow: goal 0 outside its support, red, measure 0.
    EXPECT_EQ(objectiveStatus(b.centerOfMass, 0), OUTSIDE);
    EXPECT_EQ(plugin.objColor[0][0], 1.0f);
    EXPECT_EQ(plugin.objColor[0][1], 0.0f);
    EXPECT_EQ(plugin.objColor[0][2], 0.0f);
    EXPECT_EQ(plugin.stabObj[0], 0.0f);
}

TEST_F(FrameUpdate, UprightGoalIsGreenOrOrangeByItsAngleObjective) {
    ASSERT_NO_FATAL_FAILURE(open("upright.upf", "1 0 0 0"));
    voxelizeAt(16);
    ASSERT_NE(SessionState::balancer, nullptr);
    const Eigen::Vector3d c = SessionState::balancer->centerOfMass;
    ASSERT_NE(objectiveStatus(c, 0), OUTSIDE) << "the upright cow stands";
    const struct {
        float angle;
        float colour[3];
    } cases[] = {{0.0f, {0, 1, 0}}, {45.0f, {1, 0.64f, 0}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.angle);
        SessionState::config->objectives[0].angleObjective = k.angle;
        frame(100);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pluginInstance.objColor[0][i], k.colour[i]);
    }
    EXPECT_GT(pluginInstance.stabObj[0], 0.0f);
}

// The colour a row of "Statistics" shows, read from the window after the bars
// are drawn: the middle of the row's value column. (-1, -1, -1) when the row
// was not drawn.
std::array<int, 3> shownColour(const char* row) {
    TwDraw();
    int x = 0, y = 0;
    if (!twRowCentre("Statistics", row, &x, &y)) return {-1, -1, -1};
    unsigned char p[4] = {0, 0, 0, 0};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, viewer->windowHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

void expectShown(const char* row, const std::array<int, 3>& rgb) {
    SCOPED_TRACE(row);
    const std::array<int, 3> shown = shownColour(row);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(shown[i], rgb[i], 1) << "channel " << i;
}

constexpr std::array<int, 3> BLACK_SHOWN = {0, 0, 0};
constexpr std::array<int, 3> RED_SHOWN = {255, 0, 0};
constexpr std::array<int, 3> ORANGE_SHOWN = {255, 163, 0};  // (1, 0.64, 0)
constexpr std::array<int, 3> GREEN_SHOWN = {0, 255, 0};

// What "Statistics" shows for the goals: black before "Voxelize", then red
// while the centre of mass is outside the support, orange while the angle
// objective is not met, green once it is. Goal 0 stands upright and goal 1 is
// tipped over, so the two rows show different states.
TEST_F(FrameUpdate, StatisticsShowEachGoalsStateInRedOrangeOrGreen) {
    std::ofstream("data/configs/two.upf") << "mesh cow.obj\nmultiobj\nmesh_rotation1 1 0 0 0\n"
                                             "mesh_rotation2 0.965926 0 0 -0.258819\n";
    openNew("two.upf");
    ASSERT_NE(SessionState::config, nullptr);
    ASSERT_TRUE(SessionState::config->multiobj);
    frame(10);
    expectShown("Obj. 1", BLACK_SHOWN);
    expectShown("Obj. 2", BLACK_SHOWN);

    voxelizeAt(16);
    ASSERT_NE(SessionState::balancer, nullptr);
    const Eigen::Vector3d c = SessionState::balancer->centerOfMass;
    ASSERT_EQ(objectiveStatus(c, 1), OUTSIDE);
    const struct {
        float angle;
        ObjectiveStatus status;
        std::array<int, 3> shown;
    } cases[] = {
        {0.0f, SATISFIED, GREEN_SHOWN}, {45.0f, UNSATISFIED, ORANGE_SHOWN}, {0.0f, SATISFIED, GREEN_SHOWN}};
    int32_t t = 20;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.angle);
        SessionState::config->objectives[0].angleObjective = k.angle;
        ASSERT_EQ(objectiveStatus(c, 0), k.status);
        frame(t += 20);
        expectShown("Obj. 1", k.shown);
        expectShown("Obj. 2", RED_SHOWN);
    }
}

TEST_F(FrameUpdate, FailedCrystalFrameIsReportedOnceAndTheViewTurnsOpaque) {
    ASSERT_NO_FATAL_FAILURE(open("upright.upf", "1 0 0 0"));
    pluginInstance.crystal = true;
    frame(10);  // a working crystal frame
    EXPECT_TRUE(pluginInstance.crystal);

    // Without its renderer the crystal frame throws.
    crystalTerminate();
    testing::internal::CaptureStdout();
    frame(20);
    frame(30);
    const std::string out = testing::internal::GetCapturedStdout();
    crystalInit(720, 1.0f, 40.0f);
    EXPECT_FALSE(pluginInstance.crystal);
    const size_t first = out.find("the crystal view failed");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("the crystal view failed", first + 1), std::string::npos) << out;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Ctrl+C turns it on again, and with a renderer it works.
    pluginInstance.keyDown(3, 0, 0, 0);
    ASSERT_TRUE(pluginInstance.crystal);
    testing::internal::CaptureStdout();
    frame(40);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("failed"), std::string::npos);
    EXPECT_TRUE(pluginInstance.crystal);
}

TEST_F(FrameUpdate, VoxelizeClearsASelectionLeftFromCreate) {
    ASSERT_NO_FATAL_FAILURE(open("upright.upf", "1 0 0 0"));
    // Three handle points picked in CREATE, the last one hovered.
    for (double x : {0.3, 0.5, 0.7}) SessionState::config->vertexHandles.emplace_back(x, 0.5, 0.5);
    pluginInstance.mouseMode = CREATE;
    pluginInstance.selected = 2;
    voxelizeAt(16);
    ASSERT_NE(SessionState::handles, nullptr);
    EXPECT_EQ(pluginInstance.selected, -1);
    EXPECT_EQ(pluginInstance.mouseMode, NOTHING);
    // Frames in both views draw the handles without a stale index.
    pluginInstance.displayInfo = true;
    for (bool crystal : {true, false}) {
        pluginInstance.crystal = crystal;
        frame(crystal ? 10 : 20);
    }
    pluginInstance.displayInfo = false;
    pluginInstance.crystal = true;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

namespace {

// The shadow map's depth values as the last frame left them.
std::vector<float> shadowDepths() {
    std::vector<float> depths(static_cast<size_t>(SHADOW_MAP_WIDTH) * SHADOW_MAP_HEIGHT);
    glActiveTexture(GL_TEXTURE0 + SHADOW_TEXTURE_UNIT);
    glBindTexture(GL_TEXTURE_2D, shadowTexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    return depths;
}

}  // namespace

// Frames reuse the shadow map while the light and the shape stay; a deformed
// shape renders it again, and a view that only turns keeps the same map.
TEST_F(FrameUpdate, ShadowMapFollowsTheShapeButNotTheView) {
    ASSERT_NO_FATAL_FAILURE(open("upright.upf", "1 0 0 0"));
    UPFPlugin& plugin = pluginInstance;
    plugin.crystal = false;
    plugin.shadows = true;
    frame(10);
    const std::vector<float> rest = shadowDepths();
    ASSERT_NE(std::count(rest.begin(), rest.end(), 1.0f), static_cast<long>(rest.size()))
        << "the model casts no shadow";

    // The whole shape moved: the map is rendered again.
    for (auto& p : SessionState::mesh->points) p->deformed += Eigen::Vector3d(0.2, 0.0, 0.0);
    frame(20);
    EXPECT_NE(shadowDepths(), rest);

    // Back at rest, the view turned: the map is the rest one.
    for (auto& p : SessionState::mesh->points) p->deformed = p->rest;
    viewer->objRotation[0] = 0.2;
    viewer->objRotation[3] = std::sqrt(1.0 - 0.04);
    frame(30);
    EXPECT_EQ(shadowDepths(), rest);
    frame(40);
    EXPECT_EQ(shadowDepths(), rest);
    resetRotation(viewer->objRotation);
}

// With shadows on, the floor looks the shadow map up through texture matrix 7,
// which must be bias . projection . lightView . model of the frame. Each factor
// is built here from the viewer's settings: the scene's frustum right of the
// bars, the light looking at the model's centre with x up, and the tipped
// goal's orientation after the auto-rotation about the goal's normal.
TEST_F(FrameUpdate, ShadowLookupTakesTheLightsCameraOfTheFrame) {
    ASSERT_NO_FATAL_FAILURE(open("tipping.upf", "0.965926 0 0 -0.258819"));
    UPFPlugin& plugin = pluginInstance;
    plugin.crystal = false;
    plugin.shadows = true;
    viewer->autoRotateAngle = 0.7;
    frame(10);
    const PreviewWindow& w = *viewer;

    const double t = w.zNear * std::tan(w.fovy / 360.0 * M_PI);
    const double xr = (w.windowWidth - 300) * t / w.windowHeight;
    Eigen::Matrix4d projection = Eigen::Matrix4d::Zero();
    projection(0, 0) = w.zNear / xr;
    projection(1, 1) = w.zNear / t;
    projection(2, 2) = -(w.zFar + w.zNear) / (w.zFar - w.zNear);
    projection(2, 3) = -2 * w.zFar * w.zNear / (w.zFar - w.zNear);
    projection(3, 2) = -1;

    const Eigen::Vector3d centre = Eigen::Map<const Eigen::Vector3d>(w.modelCenter);
    const Eigen::Vector3d lightDir =
        Eigen::Vector3f(w.lightDir[0], w.lightDir[1], w.lightDir[2]).cast<double>();
    const Eigen::Vector3d eye = centre - w.lightDistance * lightDir;
    const Eigen::Vector3d forward = (centre - eye).normalized();
    const Eigen::Vector3d side = forward.cross(Eigen::Vector3d::UnitX()).normalized();
    const Eigen::Vector3d up = side.cross(forward);
    Eigen::Matrix4d lightView = Eigen::Matrix4d::Identity();
    lightView.block<1, 3>(0, 0) = side.transpose();
    lightView.block<1, 3>(1, 0) = up.transpose();
    lightView.block<1, 3>(2, 0) = -forward.transpose();
    lightView.block<3, 1>(0, 3) = -lightView.topLeftCorner<3, 3>() * eye;

    const ModelConfig& config = *SessionState::config;
    const Eigen::Matrix4d model =
        (config.rotation[0] * Eigen::AngleAxisd(0.7, config.objectives[0].n.normalized()) *
         Eigen::Translation3d(-centre))
            .matrix();
    Eigen::Matrix4d bias;
    bias << 0.5, 0, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0, 1;
    const Eigen::Matrix4d expected = bias * projection * lightView * model;
    ASSERT_GT((bias * projection * model * lightView - expected).cwiseAbs().maxCoeff(), 0.1)
        << "the frame does not tell the orders apart";

    double texture[16];
    glActiveTexture(GL_TEXTURE0 + SHADOW_TEXTURE_UNIT);
    glGetDoublev(GL_TEXTURE_MATRIX, texture);
    glActiveTexture(GL_TEXTURE0);
    // OpenGL keeps matrices in single precision.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(texture[i], expected.data()[i], 1e-5 * std::max(1.0, std::abs(expected.data()[i]))) << i;
}

// While the optimiser runs, each frame takes exactly one step before the
// statistics are read: the step count grows by one per frame, each frame
// prints one progress line, and "Energy" shows the energy after the step. A
// frame with the optimiser off takes none.
TEST_F(FrameUpdate, RunningOptimiserTakesOneStepPerFrame) {
    ASSERT_NO_FATAL_FAILURE(open("tipping.upf", "0.965926 0 0 -0.258819"));
    const Eigen::Vector3d mean = SessionState::mesh->V.colwise().mean().transpose();
    SessionState::config->vertexHandles = {mean + Eigen::Vector3d(0.1, 0.05, 0.0),
                                           mean - Eigen::Vector3d(0.1, 0.0, 0.05)};
    voxelizeAt(16);
    ASSERT_NE(SessionState::balancer, nullptr);
    ASSERT_EQ(SessionState::handles->handleCount, 3);
    UPFPlugin& plugin = pluginInstance;
    plugin.naiveMode = false;
    plugin.running = true;
    SessionState::iterationCount = 0;
    SessionState::iterationTime = 0.0;
    const Eigen::Matrix3Xd start = SessionState::handles->positions;
    int32_t t = 1000;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        testing::internal::CaptureStdout();
        frame(t += 20);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(SessionState::iterationCount, k + 1);
        EXPECT_EQ(out.rfind(std::to_string(k) + " -> ", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_FLOAT_EQ(plugin.E, static_cast<float>(totalEnergy()));
        EXPECT_TRUE(plugin.running);
    }
    EXPECT_NE(SessionState::handles->positions, start) << "no step was kept";

    plugin.running = false;
    const Eigen::Matrix3Xd stopped = SessionState::handles->positions;
    testing::internal::CaptureStdout();
    frame(t += 20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(SessionState::iterationCount, 3);
    EXPECT_EQ(SessionState::handles->positions, stopped);
}

// A step that raises the energy (a huge step size) is undone in both modes;
// "Naive mode" then stops the optimiser for good, while the adaptive
// optimiser shrinks the step and goes on.
TEST_F(FrameUpdate, NaiveModeStopsAtTheFirstFrameWhoseStepRaisesTheEnergy) {
    ASSERT_NO_FATAL_FAILURE(open("tipping.upf", "0.965926 0 0 -0.258819"));
    const Eigen::Vector3d mean = SessionState::mesh->V.colwise().mean().transpose();
    SessionState::config->vertexHandles = {mean + Eigen::Vector3d(0.1, 0.05, 0.0)};
    voxelizeAt(16);
    ASSERT_NE(SessionState::balancer, nullptr);
    UPFPlugin& plugin = pluginInstance;
    const struct {
        bool naive;
        bool running;
        int count;
        double step;
    } cases[] = {{true, false, 0, 1e4}, {false, true, 1, 0.8e4}};
    int32_t t = 1000;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.naive ? "naive" : "adaptive");
        plugin.naiveMode = k.naive;
        plugin.running = true;
        SessionState::step = 1e4;
        SessionState::iterationCount = 0;
        const Eigen::Matrix3Xd before = SessionState::handles->positions;
        const double energy = totalEnergy();
        testing::internal::CaptureStdout();
        frame(t += 20);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(plugin.running, k.running);
        EXPECT_EQ(SessionState::iterationCount, k.count);
        EXPECT_EQ(SessionState::step, k.step);
        EXPECT_EQ(SessionState::handles->positions, before);
        EXPECT_EQ(totalEnergy(), energy);
        EXPECT_FLOAT_EQ(plugin.E, static_cast<float>(energy));
        if (k.naive) {
            // Stopped, it stays stopped.
            frame(t += 20);
            EXPECT_FALSE(plugin.running);
            EXPECT_EQ(SessionState::handles->positions, before);
        }
    }
}
