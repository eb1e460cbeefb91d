// The viewer in-process, in a hidden 1280x720 GLUT window: event routing to
// fake plug-ins, the viewer's own camera, reshape, and the shadow pass state.
// Needs an X display (xvfb-run).
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Crystal.h"
#include "Lighting.h"
#include "PreviewPlugin.h"
#include "PreviewWindow.h"
#include "TempDir.h"

namespace {
namespace fs = std::filesystem;

// Logs every call as "<name>.<operation> <arguments>"; input operations
// return the configured answer.
struct FakePlugin : PreviewPlugin {
    // The log is taken by reference, so two fakes given the same vector write into one list and
    // the order of calls across both can be read from it. The vector has to outlive the fake.
    FakePlugin(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    std::string name;
    std::vector<std::string>& log;
    // With the defaults a fake declines all input, so a test sets just the flag it is about.
    bool takeDown = false, takeUp = false, takeMove = false, takeScroll = false, takeKey = false;

    void add(const std::string& s) { log.push_back(name + "." + s); }
    void preDraw(int32_t) override { add("preDraw"); }
    void draw(int32_t) override { add("draw"); }
    bool mouseDown(int32_t x, int32_t y, int32_t b, int32_t m) override {
        // A press is logged with all its arguments, while releases and motions log less, so the
        // expected strings of the tests differ in detail.
        add("down " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(b) + " " +
            std::to_string(m));
        return takeDown;
    }
    bool mouseUp(int32_t, int32_t, int32_t b, int32_t) override {
        add("up " + std::to_string(b));
        return takeUp;
    }
    bool mouseMove(int32_t, int32_t) override {
        add("move");
        return takeMove;
    }
    bool mouseScroll(int32_t, int32_t, float d) override {
        // The cast drops any fraction: -1.0f is logged as "scroll -1", and a step of 0.5 would
        // show up as "scroll 0".
        add("scroll " + std::to_string(static_cast<int>(d)));
        return takeScroll;
    }
    bool keyDown(unsigned char k, int32_t m, int32_t, int32_t) override {
        // The key is promoted to an integer, so it is logged as its code and not as a character:
        // 'f' gives "key 102 0".
        add("key " + std::to_string(k) + " " + std::to_string(m));
        return takeKey;
    }
    void resize(int32_t w, int32_t h) override {
        add("resize " + std::to_string(w) + " " + std::to_string(h));
    }
};

// Runs all tests against one viewer and one GL context, built once for the suite because both are
// global. SetUp therefore puts back the size, camera and plug-in list that an earlier test may
// have changed, and gives the test two fresh fakes that share its log.
class ViewerDispatch : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display: run under xvfb-run";
        dir = new TempDir;
        dir->makeDataLayout();
        fs::copy(fs::path(UPF_SOURCE_DIR) / "resources", fs::path(dir->path()) / "resources",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Entered before the viewer is built, so relative paths opened from here on resolve inside
        // the temporary folder, where the copy of the resources lies.
        dir->enter();
        int argc = 1;
        char name[] = "viewer_dispatch_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH);
        glutInitWindowSize(1280, 720);
        glutCreateWindow("viewer_dispatch_test");
        glutHideWindow();
        // GLEW needs a current context to look up the GL functions, so this has to come after the
        // window is created and before code that calls those functions.
        glewInit();
        pluginList->clear();
        viewer = new PreviewWindow();
    }
    // The working directory goes back and the folder with it.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(viewer, nullptr);
        // Emptied before the fakes are replaced, because the list stores plain pointers and does
        // not own what they point to.
        pluginList->clear();
        first = std::make_unique<FakePlugin>("a", log);
        second = std::make_unique<FakePlugin>("b", log);
        // Sent while the list is empty, so no "resize" entry gets into the log. It undoes the
        // sizes other tests leave behind, such as 640 x 360.
        viewer->onReshape(1280, 720);
        resetRotationState();
    }
    // The list outlives the fixture, which owns the fakes. Clearing it here keeps it from holding
    // pointers to destroyed objects.
    void TearDown() override { pluginList->clear(); }

    // Resets more than the rotation: also the shift, the zoom and a drag in progress. The
    // quaternion is stored as x, y, z, w, so 0, 0, 0, 1 means no rotation. Window size and scene
    // matrices are left as they are.
    static void resetRotationState() {
        PreviewWindow& w = *viewer;
        for (int i = 0; i < 3; ++i) w.translation[i] = 0.0;
        w.objRotation[0] = w.objRotation[1] = w.objRotation[2] = 0.0;
        w.objRotation[3] = 1.0;
        w.zoom = 1.0f;
        w.dragMode = 0;
        w.mousePressed = false;
    }
    // The order of insertion is the order of dispatch the tests expect: "a" is asked before "b".
    void useBoth() {
        pluginList->push_back(first.get());
        pluginList->push_back(second.get());
    }

    static TempDir* dir;
    std::vector<std::string> log;
    std::unique_ptr<FakePlugin> first, second;
};
TempDir* ViewerDispatch::dir = nullptr;

// True if no component is NaN or infinite, which is what a division by zero in the projection
// maths would leave behind. It does not check that the length is 1.
bool finiteQuat(const double q[4]) {
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

TEST_F(ViewerDispatch, FramesAndResizesReachEveryPlugInInOrder) {
    useBoth();
    first->takeDown = first->takeKey = true;  // input answers do not matter here
    viewer->onDisplay(0);
    viewer->onReshape(800, 600);
    // Both preDraw calls come before the first draw; the two steps are not interleaved per
    // plug-in.
    const std::vector<std::string> expected = {"a.preDraw", "b.preDraw",        "a.draw",
                                               "b.draw",    "a.resize 800 600", "b.resize 800 600"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(viewer->windowWidth, 800);
    EXPECT_EQ(viewer->sceneViewport[2], 800);
    EXPECT_EQ(viewer->eye[2], 5.0);
}

TEST_F(ViewerDispatch, InputStopsAtTheFirstPlugInThatTakesIt) {
    struct Case {
        const char* what;
        // A pointer to a data member lets one loop body switch the flag that belongs to the case,
        // without a branch per event type.
        bool FakePlugin::*take;
        std::function<void()> send;
        std::string firstCall, secondCall;
    };
    const std::vector<Case> cases = {
        {"press", &FakePlugin::takeDown, [] { viewer->onMouseDown(700, 300, 0, 0); }, "a.down 700 300 0 0",
         "b.down 700 300 0 0"},
        {"release", &FakePlugin::takeUp, [] { viewer->onMouseUp(700, 300, 1, 0); }, "a.up 1", "b.up 1"},
        {"motion", &FakePlugin::takeMove, [] { viewer->onMouseMove(700, 300); }, "a.move", "b.move"},
        {"wheel", &FakePlugin::takeScroll, [] { viewer->onMouseWheel(700, 300, -1.0f); }, "a.scroll -1",
         "b.scroll -1"},
        {"key", &FakePlugin::takeKey, [] { viewer->dispatchKeyDown('f', 0, 700, 300); }, "a.key 102 0",
         "b.key 102 0"},
    };
    useBoth();
    for (const Case& c : cases) {
        for (bool taken : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (taken ? " taken" : " declined") << " by the first");
            log.clear();
            // A press that both fakes decline starts the viewer's own drag, and a declined wheel
            // step changes the zoom. Without the reset that state would carry over into the next
            // round.
            resetRotationState();
            (*first).*(c.take) = taken;
            c.send();
            std::vector<std::string> expected = {c.firstCall};
            // The second fake is asked only after the first declined. Its own flags stay false, so
            // its answer never matters here.
            if (!taken) expected.push_back(c.secondCall);
            EXPECT_EQ(log, expected);
            (*first).*(c.take) = false;
        }
    }
}

TEST_F(ViewerDispatch, PressesNobodyTakesStartTheViewersDragOnlyWithoutModifiers) {
    struct Case {
        // The drag mode expected after the press: 1 turns the view (button 0), 4 shifts it (button
        // 2), and 0 means no drag was started.
        int button, modifiers, dragMode;
        // Whether the press reaches the plug-in at all. The middle button, 1, is the one case that
        // is not offered.
        bool offered;
    };
    const Case cases[] = {
        {0, 0, 1, true},           {2, 0, 4, true}, {0, TW_KMOD_SHIFT, 0, true}, {0, TW_KMOD_CTRL, 0, true},
        {2, TW_KMOD_ALT, 0, true}, {1, 0, 0, false}};
    pluginList->push_back(first.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << " modifiers " << c.modifiers);
        log.clear();
        resetRotationState();
        viewer->onMouseDown(700, 300, c.button, c.modifiers);
        EXPECT_EQ(viewer->dragMode, c.dragMode);
        // Set for the middle button and for presses with a modifier too, even though those start
        // no drag.
        EXPECT_TRUE(viewer->mousePressed);
        EXPECT_EQ(!log.empty(), c.offered);
        // Every release is offered, the middle button's too, and ends the drag.
        log.clear();
        viewer->onMouseUp(700, 300, c.button, 0);
        EXPECT_EQ(log, std::vector<std::string>{"a.up " + std::to_string(c.button)});
        EXPECT_EQ(viewer->dragMode, 0);
    }
}

TEST_F(ViewerDispatch, AReleaseOrMotionAPlugInTakesLeavesTheViewersDragAlone) {
    pluginList->push_back(first.get());
    viewer->onMouseDown(700, 300, 0, 0);
    ASSERT_EQ(viewer->dragMode, 1);
    first->takeMove = true;
    viewer->onMouseMove(800, 350);
    EXPECT_EQ(viewer->objRotation[3], 1.0) << "a taken motion does not turn the view";
    first->takeUp = true;
    viewer->onMouseUp(800, 350, 0, 0);
    // A taken release still clears mousePressed, but the drag mode stays at 1, so the two fields
    // can disagree afterwards.
    EXPECT_EQ(viewer->dragMode, 1);
    EXPECT_FALSE(viewer->mousePressed);
}

// With no plug-in at all nothing ever wrote the scene matrices: the drags go
// through the viewer's own camera and give finite views.
TEST_F(ViewerDispatch, DragsWorkWithAnEmptyPlugInList) {
    viewer->onMouseDown(640, 360, 0, 0);
    viewer->onMouseMove(700, 330);
    EXPECT_TRUE(finiteQuat(viewer->objRotation));
    // The fourth component is the cosine of half the angle, so a value below 0.9999 means the view
    // turned by more than about 1.6 degrees.
    EXPECT_LT(viewer->objRotation[3], 0.9999);
    viewer->onMouseUp(700, 330, 0, 0);

    // Back at the press position: the rotation at the press.
    const double start[4] = {viewer->objRotation[0], viewer->objRotation[1], viewer->objRotation[2],
                             viewer->objRotation[3]};
    viewer->onMouseDown(500, 400, 0, 0);
    viewer->onMouseMove(560, 420);
    // The rotation has to depend on the press position and the current one, not on the path
    // between them. If each motion were added to the last, the detour through (560, 420) could
    // leave a remainder.
    viewer->onMouseMove(500, 400);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(viewer->objRotation[i], start[i], 1e-5) << i;
    viewer->onMouseUp(500, 400, 0, 0);

    viewer->onMouseDown(640, 360, 2, 0);
    // Purely horizontal, 60 pixels to the right. The view is still turned by the first drag, so a
    // vertical shift of zero also shows that the translation does not follow the turned axes of
    // the object.
    viewer->onMouseMove(700, 360);
    viewer->onMouseUp(700, 360, 2, 0);
    EXPECT_GT(viewer->translation[0], 0.0) << "the model follows the cursor to the right";
    EXPECT_NEAR(viewer->translation[1], 0.0, 1e-6);
    EXPECT_TRUE(std::isfinite(viewer->translation[0]));
}

TEST_F(ViewerDispatch, ADragThroughMatricesThatCannotProjectLeavesTheViewUnchanged) {
    // An all-zero projection has no inverse, so window positions cannot be mapped back into the
    // scene. Both kinds of drag are then tried, and rotation and translation must keep their exact
    // start values.
    for (double& m : viewer->sceneProjection) m = 0.0;
    viewer->onMouseDown(640, 360, 0, 0);
    viewer->onMouseMove(700, 330);
    viewer->onMouseUp(700, 330, 0, 0);
    viewer->onMouseDown(640, 360, 2, 0);
    viewer->onMouseMove(700, 330);
    viewer->onMouseUp(700, 330, 2, 0);
    EXPECT_EQ(viewer->objRotation[3], 1.0);
    EXPECT_EQ(viewer->translation[0], 0.0);
    EXPECT_TRUE(finiteQuat(viewer->objRotation));
}

TEST_F(ViewerDispatch, ZoomStepsByAWheelStepAndStopsAtATenth) {
    // One step is 0.05: 0.12 - 0.05 = 0.07 lies below the limit and becomes 0.1. A further step
    // down stays there, and a step up gives 0.15, so no steps are saved up below the limit.
    viewer->zoom = 0.12f;
    viewer->onMouseWheel(700, 300, -1.0f);
    EXPECT_FLOAT_EQ(viewer->zoom, 0.1f);
    viewer->onMouseWheel(700, 300, -1.0f);
    EXPECT_FLOAT_EQ(viewer->zoom, 0.1f);
    viewer->onMouseWheel(700, 300, 1.0f);
    EXPECT_FLOAT_EQ(viewer->zoom, 0.15f);
    viewer->zoom = 7.0f;
    viewer->onMouseWheel(700, 300, 1.0f);
    EXPECT_FLOAT_EQ(viewer->zoom, 7.05f) << "no upper limit";
}

TEST_F(ViewerDispatch, SpecialKeysReachThePlugInsAsKeyCodesWithoutModifiers) {
    pluginList->push_back(first.get());
    struct Case {
        int key;
        const char* call;  // nullptr: not offered
    };
    // Arrow and function keys arrive with their GLUT codes unchanged, so the right arrow gives
    // 102, the same number as the letter 'f' in the routing test above. F1 comes last and once,
    // which the check after the loop relies on.
    const Case cases[] = {{GLUT_KEY_RIGHT, "a.key 102 0"}, {GLUT_KEY_LEFT, "a.key 100 0"},
                          {GLUT_KEY_F2, "a.key 2 0"},      {GLUT_KEY_F5, "a.key 5 0"},
                          {GLUT_KEY_F9, "a.key 9 0"},      {GLUT_KEY_F10, "a.key 10 0"},
                          {GLUT_KEY_F6, nullptr},          {112, nullptr},
                          {GLUT_KEY_F1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        log.clear();
        specialCallback(c.key, 700, 300);
        EXPECT_EQ(log, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    EXPECT_FALSE(viewer->barsShown) << "F1 hid the bars";
    // F1 toggles, so the second press shows the bars again and leaves the shared viewer as the
    // test found it.
    specialCallback(GLUT_KEY_F1, 700, 300);
    EXPECT_TRUE(viewer->barsShown);

    log.clear();
    // The up arrow acts as one wheel step forward: it is offered as a scroll and not as a key, and
    // since the fake declines it, the viewer zooms from 1.0 to 1.05.
    specialCallback(GLUT_KEY_UP, 700, 300);
    EXPECT_EQ(log, std::vector<std::string>{"a.scroll 1"});
    EXPECT_FLOAT_EQ(viewer->zoom, 1.05f);
}

// Whether a window leaves room for a scene is the plug-ins' affair: the
// viewer calls every draw in every frame, whatever the size.
TEST_F(ViewerDispatch, EveryPlugInDrawsInEveryFrameWhateverTheWindowSize) {
    useBoth();
    for (const auto& size : {std::pair<int, int>{300, 720}, {120, 720}, {301, 720}, {640, 0}}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        viewer->onReshape(size.first, size.second);
        // Cleared after the reshape, which logs a "resize" for both fakes, so that only the calls
        // of the frame are compared.
        log.clear();
        viewer->onDisplay(0);
        EXPECT_EQ(log, (std::vector<std::string>{"a.preDraw", "b.preDraw", "a.draw", "b.draw"}));
    }
}

TEST_F(ViewerDispatch, ReshapeBuildsThePreviewAtTheWindowHeightButNotForAMinimisedWindow) {
    reshapeCallback(640, 0);
    EXPECT_EQ(viewer->windowHeight, 0);
    EXPECT_FALSE(crystalReady()) << "no preview of height 0";
    // A real height after the minimised state has to make the preview ready again, so the order of
    // the two calls is part of the test.
    reshapeCallback(640, 360);
    EXPECT_TRUE(crystalReady());
}

TEST_F(ViewerDispatch, AShadowShaderLongerThanTheOldBufferCompilesWhole) {
    // The code sits after 450000 bytes of comment: a reader that stops early
    // leaves a shader without main.
    std::string text = "#version 120\n";
    // A line has 3 + 46 + 1 = 50 bytes, so 9000 of them make 450000. The version line and main
    // bring the text over the size asserted below.
    for (int i = 0; i < 9000; ++i) text += "// " + std::string(46, 'x') + "\n";
    text += "void main() { gl_Position = ftransform(); }\n";
    ASSERT_GT(text.size(), 450000u);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream("long.vert") << text;
    const GLuint shader = loadShaderFromFile("long.vert", GL_VERTEX_SHADER);
    // Starts as GL_FALSE because a query on an invalid shader name writes nothing, and the test
    // must fail in that case too.
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
    glDeleteShader(shader);
}

TEST_F(ViewerDispatch, TheShadowPassLeavesTheShadowProgramAndUnitSevenReady) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The symmetric box of half-width 2 scales by 0.5 and shifts nothing, which keeps the expected
    // texture matrix simple enough to work out by hand below.
    glOrtho(-2, 2, -2, 2, -2, 2);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotated(30, 0, 1, 0);
    beginShadowPass();
    GLint framebuffer = 0, viewport[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLuint>(framebuffer), shadowFramebuffer);
    EXPECT_EQ(viewport[2], SHADOW_MAP_WIDTH);
    EXPECT_EQ(viewport[3], SHADOW_MAP_HEIGHT);
    // Called between begin and end of the pass, while the matrices of the depth pass are the ones
    // in use.
    setShadowTextureMatrix();
    endShadowPass();

    GLint program = 0, unit = 0, texture = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    // This query reports the binding of the active unit, so it says something about unit 7 only
    // because that unit was left active, as the check on the unit confirms.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    EXPECT_EQ(static_cast<GLuint>(program), shadowProgram);
    EXPECT_EQ(unit, GL_TEXTURE0 + 7);
    EXPECT_EQ(static_cast<GLuint>(texture), shadowTexture);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);

    // Texture matrix 7 = bias . projection . modelview: the origin maps to
    // the middle of the map.
    double t[16];
    glMatrixMode(GL_TEXTURE);
    glGetDoublev(GL_TEXTURE_MATRIX, t);
    glMatrixMode(GL_MODELVIEW);
    // The matrix is column-major, so elements 12 to 14 are the translation: the origin stays 0
    // through rotation and projection, and the bias moves it to 0.5.
    EXPECT_NEAR(t[12], 0.5, 1e-9);
    EXPECT_NEAR(t[13], 0.5, 1e-9);
    EXPECT_NEAR(t[14], 0.5, 1e-9);
    EXPECT_NEAR(t[0], 0.5 * 0.5 * std::cos(M_PI / 6), 1e-6);  // bias 0.5, ortho 0.5, rotation cos 30
    // GL reports -1 for a uniform the linked program does not have, so these checks catch a
    // renamed or unused name in the shader.
    EXPECT_NE(shadowMapUniform, -1);
    EXPECT_NE(xPixelOffsetUniform, -1);
    EXPECT_NE(yPixelOffsetUniform, -1);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The texture matrix of unit 7 takes the object coordinates of the depth pass
// to shadow-map coordinates: bias . projection . modelview of that pass, in
// this order. An off-centre frustum and a turned and moved modelview make
// every other order give another matrix; the expected one is built here from
// the three factors.
TEST_F(ViewerDispatch, ShadowTextureMatrixIsBiasTimesProjectionTimesModelview) {
    // glFrustum(l, r, b, t, n, f), column-major.
    const double l = -0.7, r = 1.3, b = -0.4, t = 0.9, n = 1.5, f = 12.0;
    // Eigen stores matrices column by column by default, as OpenGL does, so data() can be passed
    // to GL and compared with its results without transposing.
    Eigen::Matrix4d projection = Eigen::Matrix4d::Zero();
    projection(0, 0) = 2 * n / (r - l);
    projection(0, 2) = (r + l) / (r - l);
    projection(1, 1) = 2 * n / (t - b);
    projection(1, 2) = (t + b) / (t - b);
    projection(2, 2) = -(f + n) / (f - n);
    projection(2, 3) = -2 * f * n / (f - n);
    projection(3, 2) = -1;
    const Eigen::Matrix4d modelview = (Eigen::Translation3d(0.3, -0.8, -4.0) *
                                       Eigen::AngleAxisd(0.6, Eigen::Vector3d(1, 2, -0.5).normalized()))
                                          .matrix();
    // Maps -1..1 to 0..1 on every axis.
    Eigen::Matrix4d bias;
    // The comma initialiser fills row by row, so the 0.5 offsets end up in the last column.
    bias << 0.5, 0, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0, 1;
    const Eigen::Matrix4d expected = bias * projection * modelview;
    // Guards the test itself: if another order of the factors gave nearly the same matrix, the
    // comparison at the end could pass for the wrong product.
    for (const Eigen::Matrix4d& other :
         {Eigen::Matrix4d(bias * modelview * projection), Eigen::Matrix4d(projection * bias * modelview),
          Eigen::Matrix4d(modelview * projection * bias)})
        ASSERT_GT((other - expected).cwiseAbs().maxCoeff(), 0.1)
            << "the camera does not tell the orders apart";

    // Another unit active and its texture matrix set: only unit 7's changes.
    glActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(modelview.data());
    beginShadowPass();
    setShadowTextureMatrix();
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    // Setting the texture matrix needs another matrix mode, so the mode has to be put back;
    // otherwise the caller's next modelview call would change the texture matrix.
    EXPECT_EQ(mode, GL_MODELVIEW);
    endShadowPass();

    double texture[16], unitZero[16];
    // Texture matrices are kept per unit and the query reads the active one, so each unit is
    // selected before it is read.
    glActiveTexture(GL_TEXTURE0 + SHADOW_TEXTURE_UNIT);
    glGetDoublev(GL_TEXTURE_MATRIX, texture);
    glActiveTexture(GL_TEXTURE0);
    glGetDoublev(GL_TEXTURE_MATRIX, unitZero);
    // OpenGL keeps matrices in single precision.
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The tolerance is relative for entries above 1 and absolute below, so entries close to
        // zero do not demand an impossible precision.
        EXPECT_NEAR(texture[i], expected.data()[i], 1e-6 * std::max(1.0, std::abs(expected.data()[i])));
        EXPECT_NEAR(shadowProjection[i], projection.data()[i],
                    1e-6 * std::max(1.0, std::abs(projection.data()[i])));
        EXPECT_NEAR(shadowModelview[i], modelview.data()[i],
                    1e-6 * std::max(1.0, std::abs(modelview.data()[i])));
        // Indices 0, 5, 10 and 15 are the diagonal. Zero and one are exact in single precision, so
        // no tolerance is needed.
        EXPECT_EQ(unitZero[i], i % 5 == 0 ? 1.0 : 0.0);  // identity
    }
    // The pass leaves the shadow program in use; it is unbound so that later tests do not draw
    // with it.
    glUseProgram(0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
}  // namespace
