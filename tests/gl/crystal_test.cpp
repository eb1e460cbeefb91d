// The crystal preview renderer on the OpenGL of this machine (llvmpipe under
// Xvfb): what a frame composites over the window, the rebuild at another
// height, and the state its failures leave behind.
#include "Crystal.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CrystalScene.h"
#include "TempDir.h"

namespace {

using namespace crystal_scene;

constexpr int WIDTH = 160;
// Odd: the middle pixel's centre lies on the optical axis.
constexpr int HEIGHT = 127;
constexpr float Z_NEAR = 1.0f;
constexpr float Z_FAR = 40.0f;

// One double-buffered GLUT window of WIDTH x HEIGHT for the program (its back
// buffer is the frame the tests read), the working directory in a temporary
// folder (the voxelizer writes its offset cache and program dumps there).
class CrystalEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) return;
        int argc = 1;
        char name[] = "crystal_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH);
        glutInitWindowSize(WIDTH, HEIGHT);
        s_Window = glutCreateWindow(name);
        dir_ = std::make_unique<TempDir>();
        dir_->enter();
    }
    void TearDown() override {
        if (s_Window == 0) return;
        crystalTerminate();
        glutDestroyWindow(s_Window);
        dir_.reset();
    }
    static int s_Window;

  private:
    std::unique_ptr<TempDir> dir_;
};
int CrystalEnvironment::s_Window = 0;
const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new CrystalEnvironment);

// A GL test without a context fails: it must never pass unseen.
#define REQUIRE_CONTEXT() ASSERT_NE(CrystalEnvironment::s_Window, 0) << "no X display (run under xvfb-run)"

struct Rgba {
    int r, g, b, a;
};

Rgba pixelAt(const std::vector<uint8_t>& window, int x, int y) {
    const uint8_t* p = &window[(size_t(y) * WIDTH + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// A window with a pattern that a stray write would change: a colour ramp,
// depth 1 everywhere.
void paintWindow() {
    glViewport(0, 0, WIDTH, HEIGHT);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBegin(GL_QUADS);
    glColor3f(0.9f, 0.1f, 0.2f);
    glVertex2f(-1, -1);
    glColor3f(0.2f, 0.8f, 0.1f);
    glVertex2f(1, -1);
    glColor3f(0.1f, 0.3f, 0.9f);
    glVertex2f(1, 1);
    glColor3f(0.7f, 0.7f, 0.2f);
    glVertex2f(-1, 1);
    glEnd();
    glFinish();
}

// Camera at the origin looking down -z, light position in world space
// (= eye space), inner medium set, pass begun.
void beginFrame(int originX, int originY, const float light[3], float density = 1.0f, float exponent = 1.5f) {
    crystalSetViewportOrigin(originX, originY);
    const auto projection = perspective(Z_NEAR, Z_FAR);
    const auto view = identity();
    crystalSetProjection(projection.data());
    crystalSetView(view.data());
    crystalSetLightPos(light);
    crystalSetInnerColor(0.5f, 0.5f, 0.5f);
    crystalSetInnerExponent(exponent);
    crystalSetInnerDensity(density);
    crystalBeginVoxelize(1.0f, 1.0f, 1.0f);
}

void expectNear(const Rgba& got, const double want[3], int tolerance) {
    EXPECT_NEAR(got.r, want[0], tolerance);
    EXPECT_NEAR(got.g, want[1], tolerance);
    EXPECT_NEAR(got.b, want[2], tolerance);
}

const float EYE_LIGHT[3] = {0.0f, 0.0f, 0.0f};

// Draws the sphere of the lit-sphere tests into a frame of side res at the
// given origin and returns the window.
std::vector<uint8_t> sphereFrame(int originX, int originY, float opacity) {
    paintWindow();
    beginFrame(originX, originY, EYE_LIGHT);
    crystalSetSurface(0.2f, 0.6f, 0.4f, opacity);
    drawSphere(0.0f, 0.0f, -5.0f, 1.0f);
    crystalDraw();
    return readWindow(WIDTH, HEIGHT);
}

class Crystal : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_CONTEXT();
        if (!crystalReady() || currentRes_ != HEIGHT) {
            crystalInit(HEIGHT, Z_NEAR, Z_FAR);
            currentRes_ = HEIGHT;
        }
        ASSERT_TRUE(crystalReady());
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    static uint32_t currentRes_;
};
uint32_t Crystal::currentRes_ = 0;

}  // namespace

// Runs first: a process's first initialisation fails (a height above the
// hash side), then the frame functions throw and leave the GL state as it
// was, and a later initialisation works.
TEST(CrystalInit, FailedInitLeavesNothingHalfDoneAndALaterInitWorks) {
    REQUIRE_CONTEXT();
    if (crystalReady()) crystalTerminate();
    testing::internal::CaptureStderr();
    crystalInit(5000, Z_NEAR, Z_FAR);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("voxRes <= hRes"), std::string::npos) << err;
    EXPECT_FALSE(crystalReady());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    paintWindow();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glViewport(3, 4, 50, 60);
    const std::vector<uint8_t> before = readWindow(WIDTH, HEIGHT);
    bool threw = false;
    try {
        beginFrame(0, 0, EYE_LIGHT);
    } catch (const std::exception&) {
        threw = true;
    } catch (...) {
        threw = true;  // the graphics library's errors
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    GLint program = -1, framebuffer = -1, viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{3, 4, 50, 60}));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glDisable(GL_CULL_FACE);
    EXPECT_EQ(readWindow(WIDTH, HEIGHT), before);

    crystalInit(HEIGHT, Z_NEAR, Z_FAR);
    ASSERT_TRUE(crystalReady());
    const std::vector<uint8_t> window = sphereFrame(0, 0, 0.3f);
    const Rgba centre = pixelAt(window, HEIGHT / 2, HEIGHT / 2);
    EXPECT_GE(std::min({centre.r, centre.g, centre.b}), 250);
}

TEST_F(Crystal, EmptyFrameLeavesTheWindowAndLeavesBlendingOn) {
    paintWindow();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    const std::vector<uint8_t> before = readWindow(WIDTH, HEIGHT);
    beginFrame(16, 0, EYE_LIGHT);
    crystalDraw();
    EXPECT_EQ(readWindow(WIDTH, HEIGHT), before);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    EXPECT_EQ(src, GL_SRC_ALPHA);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    // Depth writes are on again; the enables of the frame stay as they were
    // (crystalBeginVoxelize turned the depth test off).
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Lit from the eye, the front of the sphere faces the light and the eye on
// the optical axis (the middle pixel): diffuse and specular terms reach 1,
// the stored surface is opaque white whatever its colour and opacity, and the
// composite there is white.
TEST_F(Crystal, SphereLitFromTheEyeIsWhiteAtItsCentre) {
    for (float opacity : {0.3f, 0.0f}) {
        SCOPED_TRACE(opacity);
        const std::vector<uint8_t> window = sphereFrame(0, 0, opacity);
        const double white[3] = {255, 255, 255};
        expectNear(pixelAt(window, HEIGHT / 2, HEIGHT / 2), white, 3);
        // Outside the sphere's disc (radius about 13 pixels) the window is untouched.
        paintWindow();
        const std::vector<uint8_t> plain = readWindow(WIDTH, HEIGHT);
        for (int x : {2, 30, 100, 125})
            EXPECT_EQ(window[(63 * WIDTH + x) * 4], plain[(63 * WIDTH + x) * 4]) << x;
    }
}

// A slab whose two faces store a known colour and opacity (normals pointing
// away from the eye, light far behind: diffuse 1, specular 0) composites to
// front, medium of the slab's length, back, then the blending over the window.
TEST_F(Crystal, SlabCompositesToTheMediumFormula) {
    struct Case {
        float length;  // in 1/V of the depth range
        float density;
        float exponent;
        bool thirdSurface;  // an entering surface behind the slab, never left: adds nothing
    };
    const Case cases[] = {{12.5f, 1.0f, 1.5f, false},
                          {50.0f, 1.0f, 1.5f, false},
                          {30.0f, 0.0f, 1.5f, false},
                          {20.0f, 0.7f, 1.0f, false},
                          {20.0f, 0.7f, 1.0f, true}};
    const float away[3] = {0.0f, 0.0f, -1.0f};
    const float behind[3] = {0.0f, 0.0f, -1000.0f};
    const float colour[3] = {200.5f / 255, 60.5f / 255, 120.5f / 255};
    const float opacity = 100.5f / 255;
    const double stored[3] = {200.0 / 255, 60.0 / 255, 120.0 / 255}, o = 100.0 / 255;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        SCOPED_TRACE(c.density);
        SCOPED_TRACE(c.thirdSurface);
        const float front = 3.0f;
        const float thickness = c.length * (Z_FAR - Z_NEAR) / float(HEIGHT);
        paintWindow();
        const Rgba behindPixel = pixelAt(readWindow(WIDTH, HEIGHT), HEIGHT / 2, HEIGHT / 2);
        beginFrame(0, 0, behind, c.density, c.exponent);
        crystalSetSurface(colour[0], colour[1], colour[2], opacity);
        drawSlab(2.0f, -front, -front - thickness, away);
        if (c.thirdSurface) drawSquare(2.0f, -front - thickness - 4.0f, away);
        crystalDraw();
        const Rgba got = pixelAt(readWindow(WIDTH, HEIGHT), HEIGHT / 2, HEIGHT / 2);

        const double a = std::min(1.0, std::pow(double(c.length) / 50.0, double(c.exponent)) * c.density);
        double rgb[3], alpha = 0;
        auto over = [&](const double col[3], double op) {
            for (int k = 0; k < 3; ++k) rgb[k] += (1 - alpha) * col[k] * op;
            alpha += (1 - alpha) * op;
        };
        const double inner[3] = {0.5, 0.5, 0.5};
        rgb[0] = rgb[1] = rgb[2] = 0;
        over(stored, o);
        over(inner, a);
        over(stored, o);
        const int window[3] = {behindPixel.r, behindPixel.g, behindPixel.b};
        double want[3];
        for (int k = 0; k < 3; ++k) want[k] = (rgb[k] * alpha + window[k] / 255.0 * (1 - alpha)) * 255.0;
        expectNear(got, want, 2);
    }
}

// A second initialisation at another height rebuilds at that height: the
// composite fills a square of the new side at the origin given. A rebuild
// that fails (a height above the hash side) keeps that size and picture.
TEST_F(Crystal, ResizeRebuildsAtTheNewHeightAndAFailedRebuildKeepsIt) {
    const int res = 96, ox = 40, oy = 20;
    struct Frame {
        std::vector<uint8_t> window;
        int changedInside = 0, changedOutside = 0;
    };
    auto squareFrame = [&] {
        paintWindow();
        const std::vector<uint8_t> plain = readWindow(WIDTH, HEIGHT);
        // A slab across the whole view: every pixel of the square changes.
        const float away[3] = {0.0f, 0.0f, -1.0f};
        const float behind[3] = {0.0f, 0.0f, -1000.0f};
        beginFrame(ox, oy, behind);
        crystalSetSurface(0.9f, 0.7f, 0.5f, 0.8f);
        drawSlab(50.0f, -2.0f, -3.0f, away);
        crystalDraw();
        Frame f;
        f.window = readWindow(WIDTH, HEIGHT);
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                const size_t i = (size_t(y) * WIDTH + size_t(x)) * 4;
                const bool changed = !std::equal(&f.window[i], &f.window[i] + 3, &plain[i]);
                const bool inside = x >= ox && x < ox + res && y >= oy && y < oy + res;
                (inside ? f.changedInside : f.changedOutside) += changed ? 1 : 0;
            }
        }
        return f;
    };
    // Twice with the same arguments works as once. A rebuild that fails (the
    // machine out of memory, say) keeps the renderer of the fixture's size:
    // its message then goes with the failure, which would otherwise read as
    // a square of the wrong size.
    testing::internal::CaptureStderr();
    crystalInit(res, Z_NEAR, Z_FAR);
    crystalInit(res, Z_NEAR, Z_FAR);
    const std::string rebuild = testing::internal::GetCapturedStderr();
    currentRes_ = res;
    ASSERT_TRUE(crystalReady()) << rebuild;
    const Frame resized = squareFrame();
    EXPECT_EQ(resized.changedInside, res * res) << rebuild;
    EXPECT_EQ(resized.changedOutside, 0) << rebuild;

    testing::internal::CaptureStderr();
    crystalInit(5000, Z_NEAR, Z_FAR);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("voxRes <= hRes"), std::string::npos) << err;
    EXPECT_TRUE(crystalReady());
    const Frame kept = squareFrame();
    EXPECT_EQ(kept.changedInside, res * res);
    EXPECT_EQ(kept.changedOutside, 0);
    int differing = 0;
    for (size_t i = 0; i < kept.window.size(); i += 4)
        differing += std::equal(&kept.window[i], &kept.window[i] + 3, &resized.window[i]) ? 0 : 1;
    EXPECT_EQ(differing, 0) << "pixels that differ from the frame before the failed rebuild";
}

// A GL error pending when crystalSetSurface or crystalDraw checks makes them
// throw; they leave no program current, the window framebuffer bound, the
// viewport and enables of the caller, and the next frame works.
TEST_F(Crystal, ThrowingFrameFunctionsLeaveGLUsable) {
    for (int where : {0, 1}) {
        SCOPED_TRACE(where == 0 ? "crystalSetSurface" : "crystalDraw");
        paintWindow();
        glEnable(GL_DEPTH_TEST);
        glViewport(1, 2, 30, 40);
        beginFrame(0, 0, EYE_LIGHT);
        bool threw = false;
        try {
            if (where == 0) {
                glEnable(GLenum(0x7FFF));  // GL_INVALID_ENUM, pending
                crystalSetSurface(0.2f, 0.6f, 0.4f, 0.3f);
            } else {
                crystalSetSurface(0.2f, 0.6f, 0.4f, 0.3f);
                drawSphere(0.0f, 0.0f, -5.0f, 1.0f);
                glEnable(GLenum(0x7FFF));
                crystalDraw();
            }
        } catch (...) {
            threw = true;
        }
        EXPECT_TRUE(threw);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        GLint program = -1, framebuffer = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
        EXPECT_EQ(program, 0);
        EXPECT_EQ(framebuffer, 0);
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_EQ(mask, GL_TRUE);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        if (where == 0) {
            GLint viewport[4] = {0, 0, 0, 0};
            glGetIntegerv(GL_VIEWPORT, viewport);
            EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 30, 40}));
            EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        }
        // Out of order: the parameter guard's message, nothing changed.
        bool guarded = false;
        try {
            crystalSetSurface(0.2f, 0.6f, 0.4f, 0.3f);
        } catch (...) {
            guarded = true;
        }
        EXPECT_TRUE(guarded);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        const std::vector<uint8_t> window = sphereFrame(0, 0, 0.3f);
        EXPECT_GE(pixelAt(window, HEIGHT / 2, HEIGHT / 2).g, 250);
    }
}
