// Picking, drag helpers and key bindings of the balancing plug-in, in process:
// the pick functions and drags are pure projection arithmetic over the
// plug-in's matrices, and the keys act on the session state.
#include <GL/glew.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <fstream>
#include <memory>

#include "BalanceSession.h"
#include "DeformableMesh.h"
#include "EmbreeIntersector.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "TempDir.h"
#include "UPFPlugin.h"

namespace {

// Column-major matrices as the plug-in keeps them.
struct Camera {
    double modelview[16];
    double projection[16];
    int32_t viewport[4];
};

// Identity modelview and projection over a 200 x 200 viewport: model point
// (x, y, z) lands on window pixel (100 + 100 x, 100 + 100 y), y from the bottom.
Camera flatCamera() {
    Camera c;
    Eigen::Map<Eigen::Matrix4d>(c.modelview).setIdentity();
    Eigen::Map<Eigen::Matrix4d>(c.projection).setIdentity();
    c.viewport[0] = 0, c.viewport[1] = 0, c.viewport[2] = 200, c.viewport[3] = 200;
    return c;
}

// The viewer's perspective: eye at (0, 0, 5) looking down -z, fovy 45, near 1,
// far 40, a scene viewport of 980 x 720 right of the bars; "model" is the
// model matrix.
Camera perspectiveCamera(const Eigen::Matrix4d& model = Eigen::Matrix4d::Identity()) {
    Camera c;
    const double t = std::tan(45.0 / 360.0 * M_PI), xr = 980.0 * t / 720.0;
    Eigen::Matrix4d P = Eigen::Matrix4d::Zero();
    P(0, 0) = 1.0 / xr;
    P(1, 1) = 1.0 / t;
    P(2, 2) = -41.0 / 39.0;
    P(2, 3) = -80.0 / 39.0;
    P(3, 2) = -1.0;
    Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
    view(2, 3) = -5.0;
    Eigen::Map<Eigen::Matrix4d>(c.projection) = P;
    Eigen::Map<Eigen::Matrix4d>(c.modelview) = view * model;
    c.viewport[0] = 300, c.viewport[1] = 0, c.viewport[2] = 980, c.viewport[3] = 720;
    return c;
}

void usePluginCamera(const Camera& c) {
    std::copy(c.modelview, c.modelview + 16, pluginInstance.modelview);
    std::copy(c.projection, c.projection + 16, pluginInstance.projection);
    std::copy(c.viewport, c.viewport + 4, pluginInstance.viewport);
}

// GLUT cursor (y from the top) over model point p.
void cursorOver(const Camera& c, const Eigen::Vector3d& p, int32_t& x, int32_t& y) {
    double wx, wy, wz;
    const GLint vp[4] = {c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]};
    gluProject(p.x(), p.y(), p.z(), c.modelview, c.projection, vp, &wx, &wy, &wz);
    x = static_cast<int32_t>(std::lround(wx));
    y = c.viewport[3] - static_cast<int32_t>(std::lround(wy));
}

// A session on an axis-aligned box, opened as "Open/Create" does.
class BoxSession : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.makeDataLayout();
        dir.enter();
        std::ofstream("data/meshes/box.off") << "OFF\n8 12 0\n"
                                                "0 0 0\n2 0 0\n2 1 0\n0 1 0\n0 0 1\n2 0 1\n2 1 1\n0 1 1\n"
                                                "3 0 2 1\n3 0 3 2\n3 4 5 6\n3 4 6 7\n3 0 1 5\n3 0 5 4\n"
                                                "3 3 6 2\n3 3 7 6\n3 0 4 7\n3 0 7 3\n3 1 2 6\n3 1 6 5\n";
        SessionState::config = new ModelConfig("box.upf", "box.off");
        SessionState::mesh = new DeformableMesh("data/meshes/box.off");
        ASSERT_FALSE(SessionState::mesh->isEmpty());
        SessionState::intersector = new EmbreeIntersector(SessionState::mesh->F, SessionState::mesh->V);
        lo = SessionState::mesh->V.colwise().minCoeff().transpose();
        hi = SessionState::mesh->V.colwise().maxCoeff().transpose();
    }
    void TearDown() override { clearObject(); }

    TempDir dir;
    Eigen::Vector3d lo, hi;
};

TEST_F(BoxSession, SurfacePickIsTheMidpointBetweenEntryAndExit) {
    // The model sits at the origin side of the eye; shift it so the eye at
    // (0, 0, 5) looks at its middle, with a slight turn so the ray is oblique.
    Eigen::Matrix4d model = Eigen::Matrix4d::Identity();
    model.block<3, 1>(0, 3) = -0.5 * (lo + hi);
    const Camera c = perspectiveCamera(model);
    const Eigen::Matrix4d inverse = Eigen::Map<const Eigen::Matrix4d>(c.modelview).inverse();
    const Eigen::Vector3d eye = inverse.block<3, 1>(0, 3);

    // A point on the front face (z = hi.z), off the box's centre.
    const Eigen::Vector3d front(lo.x() + 0.3 * (hi.x() - lo.x()), lo.y() + 0.6 * (hi.y() - lo.y()), hi.z());
    int32_t x, y;
    cursorOver(c, front, x, y);

    double support[3] = {7, 7, 7};
    ASSERT_TRUE(pickSupportPoint(support, x, y, c.modelview, c.projection, c.viewport));
    const Eigen::Vector3d entry(support[0], support[1], support[2]);
    EXPECT_NEAR(entry.z(), hi.z(), 1e-5);
    // Pixel rounding moves the cursor by at most half a pixel.
    EXPECT_NEAR((entry - front).norm(), 0.0, 5e-3);

    // The exit lies where the same line leaves through the back face.
    const Eigen::Vector3d d = (entry - eye).normalized();
    const Eigen::Vector3d exit = entry + (lo.z() - entry.z()) / d.z() * d;
    ASSERT_GT(exit.x(), lo.x());
    ASSERT_LT(exit.x(), hi.x());
    double point[3] = {7, 7, 7};
    ASSERT_TRUE(pickSurfacePoint(point, x, y, c.modelview, c.projection, c.viewport));
    const Eigen::Vector3d mid = 0.5 * (entry + exit);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(point[k], mid[k], 1e-4) << "coordinate " << k;
    EXPECT_NEAR(point[2], 0.5 * (lo.z() + hi.z()), 1e-4);
}

TEST_F(BoxSession, CursorBesideTheModelPicksNothingAndKeepsThePoint) {
    const Camera c = perspectiveCamera();
    double point[3] = {1, 2, 3};
    // The scene's top-left corner looks far past the box.
    EXPECT_FALSE(pickSurfacePoint(point, 301, 1, c.modelview, c.projection, c.viewport));
    EXPECT_FALSE(pickSupportPoint(point, 301, 1, c.modelview, c.projection, c.viewport));
    EXPECT_EQ(point[0], 1);
    EXPECT_EQ(point[1], 2);
    EXPECT_EQ(point[2], 3);
}

TEST_F(BoxSession, MatricesOfNoFrameGiveNoPickAndNoDrag) {
    // A document opened inside a bar callback meets the next mouse event
    // before any frame has set the plug-in's matrices (all zero at start).
    Camera c{};
    SessionState::config->vertexHandles = {Eigen::Vector3d(0.5, 0.5, 0.5)};
    double point[3] = {1, 2, 3};
    int32_t index = 5;
    EXPECT_FALSE(pickSurfacePoint(point, 10, 10, c.modelview, c.projection, c.viewport));
    EXPECT_FALSE(pickSupportPoint(point, 10, 10, c.modelview, c.projection, c.viewport));
    EXPECT_FALSE(pickHandlePoint(10, 10, c.modelview, c.projection, c.viewport, index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(point[0], 1);
    usePluginCamera(c);
    const double p[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(dragTranslate(p, 30, 40, 10, 10), Eigen::Vector3d::Zero());
    double q[4];
    arcballRotate(p, 30, 40, 10, 10, q);
    EXPECT_EQ(Eigen::Vector4d(q[0], q[1], q[2], q[3]), Eigen::Vector4d(0, 0, 0, 1));
}

// The box file spans [0, 2] x [0, 1] x [0, 1]; loading scales it uniformly
// into the unit cube, so a point given in the file's coordinates lands at
// lo + s * point. Expected points are blends of the file's corners worked out
// by hand.
TEST_F(BoxSession, BarycentricPointBlendsTheFaceCorners) {
    const double s = (hi.x() - lo.x()) / 2.0;
    ASSERT_NEAR(hi.y() - lo.y(), s, 1e-12);
    ASSERT_NEAR(hi.z() - lo.z(), s, 1e-12);
    const struct {
        int32_t face;  // corners as in the file
        double b[3];
        Eigen::Vector3d inFile;
    } cases[] = {
        {0, {1, 0, 0}, {0, 0, 0}},                // 0 2 1: (0,0,0) (2,1,0) (2,0,0)
        {0, {0, 0.5, 0.5}, {2, 0.5, 0}},          //
        {3, {0.2, 0.3, 0.5}, {0.6, 0.8, 1}},      // 4 6 7: (0,0,1) (2,1,1) (0,1,1)
        {10, {0.25, 0.25, 0.5}, {2, 0.75, 0.5}},  // 1 2 6: (2,0,0) (2,1,0) (2,1,1)
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.face);
        const Eigen::Vector3d p = barycentricPoint(k.face, k.b[0], k.b[1], k.b[2]);
        EXPECT_NEAR((p - (lo + s * k.inFile)).norm(), 0.0, 1e-12) << p.transpose();
    }
}

TEST_F(BoxSession, HandlePointPickRadiusAndTies) {
    const Camera c = flatCamera();
    std::vector<Eigen::Vector3d>& points = SessionState::config->vertexHandles;
    // Cursor at window (100, 100). Pixel distances: 50 (not strictly inside),
    // 30, 30 (a tie), 49.5.
    points = {Eigen::Vector3d(0.5, 0, 0), Eigen::Vector3d(0, 0.3, 0), Eigen::Vector3d(-0.3, 0, 0.2),
              Eigen::Vector3d(0, -0.495, 0)};
    int32_t index = 9;
    EXPECT_TRUE(pickHandlePoint(100, 100, c.modelview, c.projection, c.viewport, index));
    EXPECT_EQ(index, 1);

    points = {Eigen::Vector3d(0.5, 0, 0), Eigen::Vector3d(0, 0.495, 0)};
    EXPECT_TRUE(pickHandlePoint(100, 100, c.modelview, c.projection, c.viewport, index));
    EXPECT_EQ(index, 1);

    points = {Eigen::Vector3d(0.5, 0, 0), Eigen::Vector3d(0, -0.5, 0)};
    EXPECT_FALSE(pickHandlePoint(100, 100, c.modelview, c.projection, c.viewport, index));
    EXPECT_EQ(index, -1);

    points.clear();
    EXPECT_FALSE(pickHandlePoint(100, 100, c.modelview, c.projection, c.viewport, index));
    EXPECT_EQ(index, -1);
}

// A voxelized session on the cow (CPU voxels, smooth weights) with two user
// handles; the tests place handles where they need them.
class CowSession : public ::testing::Test {
  protected:
    void SetUp() override {
        session = std::make_unique<BalanceSession>(testDataPath("cow.off"), 12, std::vector<int>{0, 100});
        pluginInstance.mouseMode = NOTHING;
        pluginInstance.selected = -1;
        pluginInstance.running = false;
        pluginInstance.dragging = false;
        pluginInstance.buttonDown = false;
    }
    void TearDown() override { session.reset(); }
    std::unique_ptr<BalanceSession> session;
};

TEST_F(CowSession, HandlePickRadiusTiesAndSupportHandles) {
    const Camera c = flatCamera();
    HandleSet& handles = session->handles();
    ASSERT_EQ(handles.handleCount, 3);
    // Cursor at window (100, 150) from the bottom: GLUT y = 50.
    struct Case {
        const char* name;
        Eigen::Vector3d p[3];
        int expected;
    } cases[] = {
        {"exactly 50 px is outside", {{0.5, 0.5, 0}, {0, 1.0, 0}, {-0.5, 0.5, 0}}, -1},
        {"the support handle counts", {{0.1, 0.5, 0}, {0, 1.0, 0}, {-0.5, 0.5, 0}}, 0},
        {"ties: lowest index", {{0.9, 0.5, 0}, {0, 0.8, 0}, {0, 0.2, 0.5}}, 1},
        {"depth does not matter", {{0.9, 0.5, 0}, {0, 0.9, 0}, {0.05, 0.5, -0.9}}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (int i = 0; i < 3; ++i) handles.positions.col(i) = k.p[i];
        int32_t index = 7;
        EXPECT_EQ(pickHandle(100, 50, c.modelview, c.projection, c.viewport, index), k.expected != -1);
        EXPECT_EQ(index, k.expected);
    }
}

TEST(DragHelpers, ScaleChangeIsTwoHundredthsPerPixelClamped) {
    const double p[3] = {0, 0, 0};
    const struct {
        int dx;
        double expected;
    } cases[] = {{0, 0.0},   {10, 0.2},   {20, 0.4},   {50, 1.0},
                 {100, 1.0}, {-10, -0.2}, {-25, -0.5}, {-400, -0.5}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dx);
        EXPECT_NEAR(dragScale(p, 500 + k.dx, 500), k.expected, 1e-12);
    }
}

TEST(DragHelpers, TranslationMovesThePointWithTheCursorAtItsDepth) {
    // A quarter turn about y: screen x is model z, screen y is model y.
    Eigen::Matrix4d model = Eigen::Matrix4d::Identity();
    model.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()).toRotationMatrix();
    usePluginCamera(perspectiveCamera(model));
    // Two points at eye distances 5 and 7: one pixel spans 2 d tan(22.5 deg) / 720.
    const struct {
        Eigen::Vector3d p;
        double distance;
    } cases[] = {{{0, 0, 0}, 5.0}, {{2.0, 0.1, 0.2}, 7.0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.distance);
        const double pixel = 2.0 * k.distance * std::tan(M_PI / 8) / 720.0;
        const Eigen::Vector3d d = dragTranslate(k.p.data(), 640 + 100, 360 + 40, 640, 360);
        // 100 px right (model +z), 40 px down (model -y).
        EXPECT_NEAR(d.z(), 100 * pixel, 1e-6);
        EXPECT_NEAR(d.y(), -40 * pixel, 1e-6);
        EXPECT_NEAR(d.x(), 0.0, 1e-6);
    }
    EXPECT_EQ(dragTranslate(cases[0].p.data(), 10, 20, 10, 20), Eigen::Vector3d::Zero());
}

// === Keys

struct KeyCase {
    const char* name;
    unsigned char key;
    int32_t modifiers;
    MouseModeType modeBefore;
    bool consumed;
    MouseModeType modeAfter;
};

void checkKeys(const std::vector<KeyCase>& cases) {
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.name);
        pluginInstance.mouseMode = k.modeBefore;
        EXPECT_EQ(pluginInstance.keyDown(k.key, k.modifiers, 0, 0), k.consumed);
        EXPECT_EQ(pluginInstance.mouseMode, k.modeAfter);
    }
}

TEST(Keys, WithoutADocumentOnlyTheDrawingSwitchesAct) {
    ASSERT_EQ(SessionState::config, nullptr);
    UPFPlugin& plugin = pluginInstance;
    plugin.crystal = true;
    plugin.shadows = true;
    plugin.running = false;
    // Each drawing switch flips its view and takes no key; nothing else acts.
    const struct {
        KeyCase key;
        bool crystal, shadows;
    } cases[] = {
        {{"Ctrl+C", 3, 0, NOTHING, false, NOTHING}, false, true},
        {{"Ctrl+B", 2, 0, NOTHING, false, NOTHING}, false, false},
        {{"Alt+e", 'e', TW_KMOD_ALT, NOTHING, false, NOTHING}, false, false},
        {{"blank", ' ', 0, NOTHING, false, NOTHING}, false, false},
        {{"0", '0', 0, CREATE, false, CREATE}, false, false},
        {{"Ctrl+C again", 3, 0, NOTHING, false, NOTHING}, true, false},
        {{"Ctrl+B again", 2, 0, NOTHING, false, NOTHING}, true, true},
    };
    for (const auto& k : cases) {
        checkKeys({k.key});
        SCOPED_TRACE(k.key.name);
        EXPECT_EQ(plugin.crystal, k.crystal);
        EXPECT_EQ(plugin.shadows, k.shadows);
        EXPECT_FALSE(plugin.running);
    }
    plugin.mouseMode = NOTHING;
}

TEST_F(BoxSession, KeysBeforeVoxelizing) {
    ModelConfig& config = *SessionState::config;
    config.standing[0] = true;
    config.balanceMode = FULL;
    pluginInstance.running = false;
    checkKeys({
        {"Alt+e", 'e', TW_KMOD_ALT, NOTHING, true, CREATE},
        {"Alt+h", 'h', TW_KMOD_ALT, CREATE, true, MOVE_TARGET},
        {"0", '0', 0, MOVE_TARGET, true, NOTHING},
        {"Alt+g on a standing goal", 'g', TW_KMOD_ALT, CREATE, false, CREATE},
        {"Alt+Shift+e is not Alt+e", 'e', TW_KMOD_ALT | TW_KMOD_SHIFT, NOTHING, false, NOTHING},
        {"Alt+t needs a voxel grid", 't', TW_KMOD_ALT, NOTHING, false, NOTHING},
        {"blank needs a voxel grid", ' ', 0, CREATE, false, CREATE},
        {"Enter with one goal", 13, 0, NOTHING, false, NOTHING},
        {"b", 'b', 0, CREATE, false, CREATE},
        {"r does nothing", 'r', 0, CREATE, false, CREATE},
    });
    EXPECT_FALSE(pluginInstance.running);
    EXPECT_EQ(config.balanceMode, PLANE_CARVING);

    config.standing[0] = false;
    checkKeys({
        {"Alt+g on a suspended goal", 'g', TW_KMOD_ALT, NOTHING, true, SET_SUPPORT},
        {"0 in SET_SUPPORT", '0', 0, SET_SUPPORT, false, SET_SUPPORT},
        {"blank in SET_SUPPORT", ' ', 0, SET_SUPPORT, false, SET_SUPPORT},
        {"Alt+e in SET_SUPPORT", 'e', TW_KMOD_ALT, SET_SUPPORT, false, SET_SUPPORT},
    });

    config.multiobj = true;
    SessionState::currentObj = 0;
    checkKeys({{"Enter with two goals", 13, 0, NOTHING, true, NOTHING}});
    EXPECT_EQ(SessionState::currentObj, 1);
    checkKeys({{"Enter again", 13, 0, NOTHING, true, NOTHING}});
    EXPECT_EQ(SessionState::currentObj, 0);
}

TEST_F(CowSession, KeysAfterVoxelizing) {
    SessionState::iterationCount = 12;
    checkKeys({
        {"Alt+t", 't', TW_KMOD_ALT, NOTHING, true, TRANSLATE},
        {"Alt+z", 'z', TW_KMOD_ALT, TRANSLATE, true, SCALE},
        {"blank keeps the mode", ' ', 0, SCALE, true, SCALE},
    });
    EXPECT_TRUE(pluginInstance.running);
    EXPECT_EQ(SessionState::iterationCount, 0);
    checkKeys({
        {"blank with Alt", ' ', TW_KMOD_ALT, SCALE, true, SCALE},
        {"d leaves TRANSLATE", 'd', 0, TRANSLATE, false, NOTHING},
        {"Alt+e is no mode key now", 'e', TW_KMOD_ALT, SCALE, false, NOTHING},
        {"Ctrl+C", 3, 0, TRANSLATE, false, NOTHING},
        {"0", '0', 0, SCALE, true, NOTHING},
    });
    EXPECT_FALSE(pluginInstance.running);
    pluginInstance.keyDown(3, 0, 0, 0);

    // 'r' puts moved handles back to rest.
    HandleSet& handles = session->handles();
    handles.positions.col(1) += Eigen::Vector3d(0.1, 0.0, 0.0);
    handles.scales(2) = 1.3;
    checkKeys({{"r", 'r', 0, TRANSLATE, false, NOTHING}});
    EXPECT_TRUE(handles.positions.isApprox(handles.centres));
    EXPECT_EQ(handles.scales(2), 1.0);
}

// === Mouse modes

TEST_F(BoxSession, RightClickInCreateNeedsAHitUnderTheCursor) {
    ModelConfig& config = *SessionState::config;
    const Camera c = perspectiveCamera();
    usePluginCamera(c);
    UPFPlugin& plugin = pluginInstance;
    plugin.mouseMode = CREATE;
    plugin.selected = -1;
    plugin.surfaceHit = false;
    std::fill(plugin.pickedSurfacePoint, plugin.pickedSurfacePoint + 3, 0.0);

    // Beside the model: hover finds nothing, the click adds nothing.
    plugin.mouseMove(301, 1);
    EXPECT_FALSE(plugin.surfaceHit);
    EXPECT_TRUE(plugin.mouseDown(301, 1, 2, 0));
    plugin.mouseUp(301, 1, 2, 0);
    EXPECT_TRUE(config.vertexHandles.empty());

    // Over the model: the hovered point is added.
    const Eigen::Vector3d centre =
        0.5 *
        (SessionState::mesh->V.colwise().minCoeff() + SessionState::mesh->V.colwise().maxCoeff()).transpose();
    int32_t x, y;
    cursorOver(c, centre, x, y);
    plugin.mouseMove(x, y);
    ASSERT_TRUE(plugin.surfaceHit);
    EXPECT_TRUE(plugin.mouseDown(x, y, 2, 0));
    plugin.mouseUp(x, y, 2, 0);
    ASSERT_EQ(config.vertexHandles.size(), 1u);
    EXPECT_TRUE(config.vertexHandles[0].isApprox(Eigen::Vector3d(
        plugin.pickedSurfacePoint[0], plugin.pickedSurfacePoint[1], plugin.pickedSurfacePoint[2])));

    // Leaving the model again: the earlier hit must not be added a second time.
    plugin.mouseMove(301, 1);
    plugin.mouseDown(301, 1, 2, 0);
    plugin.mouseUp(301, 1, 2, 0);
    EXPECT_EQ(config.vertexHandles.size(), 1u);

    // On the point: the hover selects it and the click erases it.
    plugin.mouseMove(x, y);
    EXPECT_EQ(plugin.selected, 0);
    plugin.mouseDown(x, y, 2, 0);
    plugin.mouseUp(x, y, 2, 0);
    EXPECT_TRUE(config.vertexHandles.empty());
    EXPECT_EQ(plugin.selected, -1);
    plugin.mouseMode = NOTHING;
}

// A left drag on a handle point in CREATE carries the point with the cursor,
// at its depth, one motion after the other. The point lies in the plane z = 0,
// 5 units in front of the eye, where one pixel spans 2 * 5 * tan(22.5 deg) /
// 720; the drag goes 30 px right, then 30 px right and 20 px up more.
TEST_F(BoxSession, CreateLeftDragCarriesTheHandlePointWithTheCursor) {
    ModelConfig& config = *SessionState::config;
    const Camera c = perspectiveCamera();
    usePluginCamera(c);
    UPFPlugin& plugin = pluginInstance;
    const Eigen::Vector3d start(0.1, 0.2, 0.0);
    config.vertexHandles = {start, Eigen::Vector3d(-0.6, -0.4, 0.0)};
    plugin.mouseMode = CREATE;
    plugin.selected = -1;
    plugin.dragging = false;
    int32_t x, y;
    cursorOver(c, start, x, y);
    const double pixel = 2.0 * 5.0 * std::tan(M_PI / 8) / 720.0;

    plugin.mouseMove(x, y);
    ASSERT_EQ(plugin.selected, 0);
    EXPECT_FALSE(plugin.mouseDown(x, y, 0, 0));  // the viewer sees the press too
    ASSERT_TRUE(plugin.dragging);
    EXPECT_TRUE(plugin.mouseMove(x + 30, y));
    EXPECT_NEAR((config.vertexHandles[0] - (start + Eigen::Vector3d(30 * pixel, 0, 0))).norm(), 0.0, 1e-9);
    EXPECT_TRUE(plugin.mouseMove(x + 60, y - 20));
    const Eigen::Vector3d end = start + Eigen::Vector3d(60 * pixel, 20 * pixel, 0);
    EXPECT_NEAR((config.vertexHandles[0] - end).norm(), 0.0, 1e-9) << config.vertexHandles[0].transpose();
    EXPECT_EQ(config.vertexHandles[1], Eigen::Vector3d(-0.6, -0.4, 0.0));
    EXPECT_TRUE(plugin.mouseUp(x + 60, y - 20, 0, 0));
    EXPECT_FALSE(plugin.dragging);

    // After the release motion is hover again; a press beside every point
    // starts no drag and its motion moves nothing.
    plugin.mouseMove(x + 200, y);
    EXPECT_NEAR((config.vertexHandles[0] - end).norm(), 0.0, 1e-9);
    plugin.mouseMove(1000, 20);
    ASSERT_EQ(plugin.selected, -1);
    plugin.mouseDown(1000, 20, 0, 0);
    EXPECT_FALSE(plugin.dragging);
    EXPECT_FALSE(plugin.mouseMove(1040, 60));
    plugin.mouseUp(1040, 60, 0, 0);
    EXPECT_NEAR((config.vertexHandles[0] - end).norm(), 0.0, 1e-9);
    EXPECT_EQ(config.vertexHandles[1], Eigen::Vector3d(-0.6, -0.4, 0.0));
    plugin.mouseMode = NOTHING;
}

TEST_F(BoxSession, RightClickInSetSupportNeedsAHitUnderTheCursor) {
    ModelConfig& config = *SessionState::config;
    const Camera c = perspectiveCamera();
    usePluginCamera(c);
    UPFPlugin& plugin = pluginInstance;
    config.standing[0] = false;
    config.supportPoint[0] = Eigen::Vector3d(0.1, 0.2, 0.3);
    SessionState::currentObj = 0;
    plugin.mouseMode = SET_SUPPORT;
    plugin.supportHit = false;

    plugin.mouseMove(301, 1);
    EXPECT_TRUE(plugin.mouseDown(301, 1, 2, 0));
    plugin.mouseUp(301, 1, 2, 0);
    EXPECT_EQ(config.supportPoint[0], Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_EQ(plugin.mouseMode, SET_SUPPORT);

    int32_t x, y;
    cursorOver(c, Eigen::Vector3d(0.5 * (lo.x() + hi.x()), 0.5 * (lo.y() + hi.y()), hi.z()), x, y);
    plugin.mouseMove(x, y);
    ASSERT_TRUE(plugin.supportHit);
    EXPECT_TRUE(plugin.mouseDown(x, y, 2, 0));
    plugin.mouseUp(x, y, 2, 0);
    EXPECT_NEAR(config.supportPoint[0].z(), hi.z(), 1e-5);
    EXPECT_EQ(plugin.mouseMode, NOTHING);
}

TEST_F(CowSession, StaleSelectionIsNeverUsedAsAHandle) {
    UPFPlugin& plugin = pluginInstance;
    usePluginCamera(flatCamera());
    // A handle-point index left over from CREATE, past the handle count.
    plugin.selected = 7;
    plugin.mouseMode = TRANSLATE;
    EXPECT_FALSE(plugin.mouseDown(100, 100, 2, 0));
    EXPECT_FALSE(plugin.mouseDown(100, 100, 0, 0));
    EXPECT_FALSE(plugin.dragging);
    plugin.mouseUp(100, 100, 0, 0);
    plugin.mouseMode = NOTHING;
}

TEST_F(CowSession, RightClickTogglesTheFixedMarkOfTheHoveredHandle) {
    UPFPlugin& plugin = pluginInstance;
    const Camera c = flatCamera();
    usePluginCamera(c);
    HandleSet& handles = session->handles();
    handles.positions.col(0) = Eigen::Vector3d(0.9, 0.9, 0);
    handles.positions.col(1) = Eigen::Vector3d(-0.9, 0.9, 0);
    handles.positions.col(2) = Eigen::Vector3d(0, 0, 0);
    plugin.mouseMove(100, 100);  // hover: window (100, 100) is handle 2
    ASSERT_EQ(plugin.selected, 2);
    const bool before = handles.fixed[2];
    EXPECT_TRUE(plugin.mouseDown(100, 100, 2, 0));
    plugin.mouseUp(100, 100, 2, 0);
    EXPECT_NE(handles.fixed[2], before);
    plugin.mouseDown(100, 100, 2, 0);
    plugin.mouseUp(100, 100, 2, 0);
    EXPECT_EQ(handles.fixed[2], before);

    plugin.mouseMove(100, 199);  // nothing within 50 px
    EXPECT_EQ(plugin.selected, -1);
    EXPECT_FALSE(plugin.mouseDown(100, 199, 2, 0));
    plugin.mouseUp(100, 199, 2, 0);
}

TEST_F(CowSession, ScaleDragOfAHoveredHandleIsClampedAndEndsOnRelease) {
    UPFPlugin& plugin = pluginInstance;
    const Camera c = perspectiveCamera();
    usePluginCamera(c);
    HandleSet& handles = session->handles();
    int32_t x, y;
    cursorOver(c, handles.positions.col(2), x, y);
    plugin.mouseMode = SCALE;
    plugin.mouseMove(x, y);
    ASSERT_EQ(plugin.selected, 2);
    EXPECT_FALSE(plugin.mouseDown(x, y, 0, 0));  // the viewer sees the press too
    ASSERT_TRUE(plugin.dragging);
    EXPECT_TRUE(plugin.mouseMove(x + 10, y));
    EXPECT_NEAR(handles.scales(2), 1.2, 1e-12);
    EXPECT_TRUE(plugin.mouseMove(x + 100, y));
    EXPECT_NEAR(handles.scales(2), 1.4, 1e-12);
    EXPECT_TRUE(plugin.mouseUp(x + 100, y, 0, 0));
    EXPECT_FALSE(plugin.dragging);
    EXPECT_EQ(plugin.scaleDelta, 0.0);
    // Motion after the release is hover again and not taken.
    EXPECT_FALSE(plugin.mouseMove(x + 120, y));
    EXPECT_NEAR(handles.scales(2), 1.4, 1e-12);
    plugin.mouseMode = NOTHING;
}

TEST_F(CowSession, TranslateDragFollowsTheCursor) {
    UPFPlugin& plugin = pluginInstance;
    const Camera c = perspectiveCamera();
    usePluginCamera(c);
    HandleSet& handles = session->handles();
    const Eigen::Vector3d start = handles.positions.col(1);
    int32_t x, y;
    cursorOver(c, start, x, y);
    plugin.mouseMode = TRANSLATE;
    plugin.mouseMove(x, y);
    ASSERT_EQ(plugin.selected, 1);
    plugin.mouseDown(x, y, 0, 0);
    ASSERT_TRUE(plugin.dragging);
    // Each motion starts again from the press: the result depends only on the
    // last cursor position.
    plugin.mouseMove(x + 30, y - 5);
    plugin.mouseMove(x + 60, y - 20);
    const Eigen::Vector3d expected = start + dragTranslate(start.data(), x + 60, y - 20, x, y);
    EXPECT_TRUE(Eigen::Vector3d(handles.positions.col(1)).isApprox(expected, 1e-9));
    EXPECT_GT(handles.positions(0, 1), start.x());
    plugin.mouseUp(x + 60, y - 20, 0, 0);
    plugin.mouseMode = NOTHING;
}

}  // namespace
