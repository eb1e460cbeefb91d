// The drawing helpers, rendered into a 200 x 200 framebuffer object with an
// orthographic view of [-1, 1]^2 (100 pixels a unit), lighting off, and read
// back with glReadPixels. Needs an X display (xvfb-run).
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "DeformableMesh.h"
#include "Glyphs.h"
#include "SessionState.h"
#include "TempDir.h"
#include "VoxelGrid.h"

namespace {
constexpr int SIZE = 200;
const double RED[4] = {1, 0, 0, 1};

// The context and the framebuffer object are made once for the suite. The object stays bound, so
// the tests draw into it and read from it, while SetUp restores the view, state and background
// before each test.
class ViewerGlyphs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // freeglut's glutInit ends the process when it can't open a display, so this check turns
        // that into a test failure with a hint.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display: run under xvfb-run";
        int argc = 1;
        char name[] = "viewer_glyphs_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DEPTH);
        glutCreateWindow("viewer_glyphs_test");
        glutHideWindow();
        // GLEW needs the context that glutCreateWindow made current, and the framebuffer calls
        // below go through pointers it loads.
        glewInit();
        GLuint fbo, colour, depth;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, SIZE, SIZE);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, SIZE, SIZE);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        // The glyphs were read at start-up relative to the test's folder; read
        // them again from the repository's resources/.
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(UPF_SOURCE_DIR);
        initSphereGlyph();
        initCylinderGlyph();
        initConeGlyph();
        std::filesystem::current_path(cwd);
    }

    // Also called by hand inside loops, to wipe the picture of the case before. An empty glyph
    // would draw nothing and satisfy checks for untouched pixels, so the face counts are checked
    // first.
    void SetUp() override {
        ASSERT_GT(sphereGlyph->F.rows(), 0);
        ASSERT_GT(cylinderGlyph->F.rows(), 0);
        ASSERT_GT(coneGlyph->F.rows(), 0);
        glViewport(0, 0, SIZE, SIZE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glEnable(GL_DEPTH_TEST);
        // White is what coloured() treats as untouched. RED and white differ in the green channel
        // (0 against 255), which is why most probes look at index 1.
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Pixels (RGBA) of the framebuffer, bottom row first.
    static std::vector<uint8_t> pixels() {
        std::vector<uint8_t> p(SIZE * SIZE * 4);
        glFinish();
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }
    static int coloured(const std::vector<uint8_t>& p) {
        int n = 0;
        for (size_t i = 0; i < p.size(); i += 4)
            if (p[i] != 255 || p[i + 1] != 255 || p[i + 2] != 255) ++n;
        return n;
    }
    // Pixel at the point (x, y) of the view.
    static const uint8_t* at(const std::vector<uint8_t>& p, double x, double y) {
        // (0.5, -0.5) gives px = 150 and py = 50, hence byte (50 * 200 + 150) * 4 = 40600. x and y
        // must stay below 1, which would map to column or row 200, one past the last.
        const int px = static_cast<int>((x + 1) * SIZE / 2), py = static_cast<int>((y + 1) * SIZE / 2);
        return &p[(static_cast<size_t>(py) * SIZE + static_cast<size_t>(px)) * 4];
    }
};

TEST_F(ViewerGlyphs, SegmentGlyphsCoverTheirSegmentInEveryDirection) {
    struct Case {
        const char* what;
        double from[3], to[3];
        double area;  // in pixels, seen along z
    };
    // At 100 pixels a unit the radius 0.2 is 20 pixels: seen end on, a disc of about 1257 pixels;
    // from the side, a length of 1 gives 100 * 40 = 4000.
    const double disc = M_PI * 20 * 20, band = 100 * 40;
    const Case cases[] = {
        {"along +x", {-0.5, 0, 0}, {0.5, 0, 0}, band},
        {"along -y", {0, 0.5, 0}, {0, -0.5, 0}, band},
        {"along +z", {0, 0, -0.5}, {0, 0, 0.5}, disc},
        {"along -z", {0, 0, 0.5}, {0, 0, -0.5}, disc},
        {"diagonal", {-0.3, -0.3, 0}, {0.4, 0.4, 0}, 0.7 * std::sqrt(2.0) * 100 * 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        drawCylinder(c.from, c.to, 0.2, RED);
        const auto p = pixels();
        EXPECT_NEAR(coloured(p), c.area, 0.08 * c.area);
        const uint8_t* mid = at(p, (c.from[0] + c.to[0]) / 2, (c.from[1] + c.to[1]) / 2);
        EXPECT_EQ(mid[0], 255);
        EXPECT_EQ(mid[1], 0);
    }
}

TEST_F(ViewerGlyphs, AConeHasItsBaseAtFromAndItsApexAtTo) {
    const double from[3] = {-0.5, 0, 0}, to[3] = {0.5, 0, 0};
    drawCone(from, to, 0.4, RED);
    const auto p = pixels();
    EXPECT_NEAR(coloured(p), 0.5 * 100 * 80, 0.08 * 0.5 * 100 * 80);  // a triangle seen from the side
    // The radius shrinks linearly from 0.4: 0.05 past the base it is 0.38, above the probe's 0.3,
    // and 0.05 before the apex it is 0.02.
    EXPECT_EQ(at(p, -0.45, 0.3)[1], 0) << "wide near the base";
    EXPECT_EQ(at(p, 0.45, 0.3)[1], 255) << "narrow near the apex";
}

TEST_F(ViewerGlyphs, ArrowsOfTheHeadLengthOrLessAreNotDrawn) {
    struct Case {
        double length;
        bool drawn;
    };
    // 0.03 is the head's length, so at 0.031 a shaft of 0.001 remains and the arrow appears.
    for (const Case c : {Case{0.0, false}, Case{0.03, false}, Case{0.031, true}, Case{0.6, true}}) {
        SCOPED_TRACE(c.length);
        SetUp();
        const double tail[3] = {-0.3, 0, 0}, head[3] = {-0.3 + c.length, 0, 0};
        drawArrow(tail, head, 0.05, RED);
        EXPECT_EQ(coloured(pixels()) > 0, c.drawn);
    }
    // The long one: a shaft of radius 0.05 and a head of radius 0.1 over the last 0.03.
    SetUp();
    const double tail[3] = {-0.3, 0, 0}, head[3] = {0.3, 0, 0};
    drawArrow(tail, head, 0.05, RED);
    const auto p = pixels();
    EXPECT_EQ(at(p, 0.0, 0.04)[1], 0);
    EXPECT_EQ(at(p, 0.0, 0.07)[1], 255) << "the shaft is thinner than the head";
    // The head runs from x = 0.27 to 0.3, so at 0.275 its radius is 0.1 * 0.025 / 0.03, about
    // 0.083, still above 0.07.
    EXPECT_EQ(at(p, 0.275, 0.07)[1], 0) << "the head's base is twice the shaft's radius";
    EXPECT_EQ(at(p, 0.32, 0.0)[1], 255) << "nothing beyond the head";
}

TEST_F(ViewerGlyphs, ASphereCoversItsDisc) {
    const double centre[3] = {0.3, 0.2, 0};
    drawSphere(centre, 0.25, RED);
    const auto p = pixels();
    EXPECT_NEAR(coloured(p), M_PI * 25 * 25, 0.05 * M_PI * 25 * 25);
    EXPECT_EQ(at(p, 0.3, 0.2)[1], 0);
    EXPECT_EQ(at(p, 0.3, 0.2 + 0.27)[1], 255);
}

TEST_F(ViewerGlyphs, AGlyphFileWhoseNormalsDoNotMatchItsVerticesGivesAnEmptyGlyph) {
    TempDir dir;
    const std::string path = dir.path() + "/bad.obj";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // GlyphMesh reads it. It has three vertices but one normal.
    std::ofstream(path) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1 2 3\n";
    const GlyphMesh bad(path.c_str());
    EXPECT_EQ(bad.V.rows(), 0);
    EXPECT_EQ(bad.F.rows(), 0);
    drawGlyphMesh(bad);  // draws nothing, reads nothing
    EXPECT_EQ(coloured(pixels()), 0);

    const GlyphMesh missing((dir.path() + "/none.obj").c_str());
    EXPECT_EQ(missing.F.rows(), 0);
}

TEST_F(ViewerGlyphs, TheModelMeshTakesTheCallersColourOrTheHandleWeights) {
    DeformableMesh mesh(std::string(UPF_TEST_DATA_DIR) + "/cow.off");
    ASSERT_FALSE(mesh.isEmpty());
    // The same single weight on every point makes the handle colour uniform, so one pixel is
    // enough to check it.
    for (auto& point : mesh.points) point->weights = {0.25};
    SessionState::mesh = &mesh;
    // The unit cube into the view.
    glTranslated(-1, -1, 0);
    // The scale acts on the vertices before the translation, so x becomes 2x - 1, the formula used
    // for cx and cy.
    glScaled(2, 2, 2);
    const Eigen::RowVector3d c = mesh.V.colwise().mean();
    const double cx = 2 * c[0] - 1, cy = 2 * c[1] - 1;

    struct Case {
        const char* what;
        bool grid;
        int handle;
        int r, g, b;
    };
    // The weight 0.25 gives red 0.25 * 255 = 63.75 and blue 0.75 * 255 = 191.25; without a grid or
    // a handle the green set by glColor3f stays.
    const Case cases[] = {{"no voxel grid", false, 0, 0, 255, 0},
                          {"grid, no handle", true, -1, 0, 255, 0},
                          {"grid, handle 0 of weight 0.25", true, 0, 64, 0, 191}};
    VoxelGrid grid(2);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Only the buffers are cleared: SetUp would reset the modelview matrix and lose the
        // mapping above.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SessionState::voxelGrid = k.grid ? &grid : nullptr;
        glColor3f(0, 1, 0);
        drawModelMesh(k.handle);
        const auto p = pixels();
        EXPECT_GT(coloured(p), 2000);
        const uint8_t* mid = at(p, cx, cy);
        EXPECT_NEAR(mid[0], k.r, 1);
        EXPECT_NEAR(mid[1], k.g, 1);
        EXPECT_NEAR(mid[2], k.b, 1);
    }
    // Both globals point to locals of this test and must not outlive them.
    SessionState::voxelGrid = nullptr;
    SessionState::mesh = nullptr;
}
}  // namespace
