// The crystal versions of the glyph helpers: a glyph drawn into the crystal
// renderer's pass lands where the fixed-function version draws it with the
// same camera (the model matrix is built from the identity and handed over
// row-major). Needs an X display (xvfb-run).
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "Crystal.h"
#include "Glyphs.h"
#include "TempDir.h"

namespace {
constexpr int SIZE = 128;
constexpr float Z_NEAR = 1.0f, Z_FAR = 40.0f;
// Row-major: 90 degrees vertically, square; the camera at the origin looking down -z.
const float PROJECTION[16] = {
    1, 0, 0,  0, 0, 1, 0, 0, 0, 0, (Z_FAR + Z_NEAR) / (Z_NEAR - Z_FAR), 2 * Z_FAR* Z_NEAR / (Z_NEAR - Z_FAR),
    0, 0, -1, 0};
const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const double RED[4] = {0.9, 0.1, 0.1, 1.0};

struct Coverage {
    int count = 0;
    double x = 0, y = 0;  // centroid
};

Coverage coverage() {
    std::vector<uint8_t> p(SIZE * SIZE * 4);
    glFinish();
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    Coverage c;
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            const uint8_t* q = &p[(size_t(y) * SIZE + size_t(x)) * 4];
            if (q[1] < 200) {  // red-ish on white
                ++c.count;
                c.x += x;
                c.y += y;
            }
        }
    if (c.count) c.x /= c.count, c.y /= c.count;
    return c;
}

class ViewerCrystalGlyphs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display: run under xvfb-run";
        int argc = 1;
        char name[] = "viewer_crystal_glyphs_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH);
        glutInitWindowSize(SIZE, SIZE);
        glutCreateWindow(name);
        glewInit();
        std::filesystem::current_path(UPF_SOURCE_DIR);
        initSphereGlyph();
        initCylinderGlyph();
        initConeGlyph();
        // The voxelizer writes its offset cache into the working directory.
        dir = new TempDir;
        dir->enter();
        crystalInit(SIZE, Z_NEAR, Z_FAR);
    }
    static void TearDownTestSuite() {
        crystalTerminate();
        delete dir;
    }
    static TempDir* dir;

    static void clearWhite() {
        glViewport(0, 0, SIZE, SIZE);
        glDisable(GL_BLEND);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    static Coverage fixedFunction(const std::function<void()>& draw) {
        clearWhite();
        glUseProgram(0);
        glDisable(GL_LIGHTING);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadTransposeMatrixf(PROJECTION);
        glMatrixMode(GL_MODELVIEW);
        // Something on the stack that the crystal versions must ignore.
        glLoadIdentity();
        draw();
        return coverage();
    }

    static Coverage crystal(const std::function<void()>& draw) {
        clearWhite();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslated(5, 5, 5);  // ignored: the crystal versions start from the identity
        crystalSetViewportOrigin(0, 0);
        crystalSetProjection(PROJECTION);
        crystalSetView(IDENTITY);
        const float light[3] = {0, 0, 0};
        crystalSetLightPos(light);
        crystalSetInnerColor(0.5f, 0.5f, 0.5f);
        crystalSetInnerExponent(1.0f);
        crystalSetInnerDensity(0.0f);
        crystalBeginVoxelize(1, 1, 1);
        draw();
        crystalDraw();
        glLoadIdentity();
        return coverage();
    }
};
TempDir* ViewerCrystalGlyphs::dir = nullptr;

TEST_F(ViewerCrystalGlyphs, CrystalGlyphsLandWhereTheFixedFunctionOnesDo) {
    ASSERT_TRUE(crystalReady());
    struct Case {
        const char* what;
        std::function<void()> fixed, translucent;
    };
    const double centre[3] = {1.0, 0.5, -5.0};
    const double from[3] = {-2.0, -1.0, -6.0}, to[3] = {1.5, -1.2, -5.0};
    const double tail[3] = {-1.0, 1.5, -5.0}, head[3] = {2.0, 1.5, -5.0};
    const std::vector<Case> cases = {
        {"sphere", [&] { drawSphere(centre, 0.8, RED); }, [&] { drawSphereCrystal(centre, 0.8, RED); }},
        {"cylinder", [&] { drawCylinder(from, to, 0.3, RED); },
         [&] { drawCylinderCrystal(from, to, 0.3, RED); }},
        {"cone", [&] { drawCone(from, to, 0.5, RED); }, [&] { drawConeCrystal(from, to, 0.5, RED); }},
        {"arrow", [&] { drawArrow(tail, head, 0.1, RED); }, [&] { drawArrowCrystal(tail, head, 0.1, RED); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Coverage f = fixedFunction(c.fixed);
        const Coverage t = crystal(c.translucent);
        ASSERT_GT(f.count, 50);
        EXPECT_NEAR(t.count, f.count, 0.15 * f.count);
        EXPECT_NEAR(t.x, f.x, 2.0);
        EXPECT_NEAR(t.y, f.y, 2.0);
    }
}
}  // namespace
