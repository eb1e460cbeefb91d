// What DeformableMesh::drawForVoxelizer hands to OpenGL, captured with
// transform feedback: every corner of every face in order, each coordinate
// n * the deformed coordinate rounded once to float, and the fixed-function
// state it sets (lighting off, opaque white, both faces filled).
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeformableMesh.h"
#include "GLTestContext.h"
#include "TempDir.h"

namespace {

// A vertex program that passes the fixed-function position through to a
// captured output, with rasterisation off.
class PositionCapture {
  public:
    PositionCapture() {
        const char* source =
            "#version 130\n"
            "out vec4 captured;\n"
            "void main() { captured = gl_Vertex; gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
        GLuint shader = glCreateShader(GL_VERTEX_SHADER);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        program_ = glCreateProgram();
        glAttachShader(program_, shader);
        const char* varyings[] = {"captured"};
        glTransformFeedbackVaryings(program_, 1, varyings, GL_INTERLEAVED_ATTRIBS);
        glLinkProgram(program_);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        glDeleteShader(shader);
        ok_ = ok && linked;
        glGenBuffers(1, &buffer_);
    }
    ~PositionCapture() {
        glDeleteBuffers(1, &buffer_);
        glDeleteProgram(program_);
    }
    bool ok() const { return ok_; }

    // Runs draw() with its triangles captured; returns x, y, z of every
    // corner in order (the w that the array's three components give is 1).
    template <class Draw>
    std::vector<float> capture(size_t corners, Draw draw) {
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer_);
        glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(corners * 4 * sizeof(float)), nullptr,
                     GL_STREAM_READ);
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer_);
        GLuint query = 0;
        glGenQueries(1, &query);
        glUseProgram(program_);
        glEnable(GL_RASTERIZER_DISCARD);
        glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
        glBeginTransformFeedback(GL_TRIANGLES);
        draw();
        glEndTransformFeedback();
        glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
        glDisable(GL_RASTERIZER_DISCARD);
        glUseProgram(0);
        // The query result and the buffer read both wait for the draw.
        GLuint primitives = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
        glDeleteQueries(1, &query);
        written = primitives;
        std::vector<float> xyzw(corners * 4);
        glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(xyzw.size() * sizeof(float)),
                           xyzw.data());
        std::vector<float> xyz;
        xyz.reserve(corners * 3);
        for (size_t i = 0; i < corners; ++i) {
            for (int c = 0; c < 3; ++c) xyz.push_back(xyzw[i * 4 + c]);
            EXPECT_EQ(xyzw[i * 4 + 3], 1.0f) << "corner " << i;
        }
        return xyz;
    }
    GLuint written = 0;  // triangles of the last capture

  private:
    GLuint program_ = 0;
    GLuint buffer_ = 0;
    bool ok_ = false;
};

class VoxelizerDraw : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        context = new GLTestContext;
        // Draw into a framebuffer object: Mesa's software path fails to show
        // a drawn-into pbuffer of this context on Xvfb (BadMatch in
        // XShmPutImage at the next flush).
        if (context->ok()) {
            glGenFramebuffers(1, &framebuffer);
            glGenRenderbuffers(1, &renderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        }
        testing::internal::CaptureStdout();
        cow = new DeformableMesh(testDataPath("cow.off"));
        testing::internal::GetCapturedStdout();
    }
    static void TearDownTestSuite() {
        delete cow;
        if (context->ok()) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteRenderbuffers(1, &renderbuffer);
        }
        delete context;
    }
    void SetUp() override {
        ASSERT_TRUE(context->ok()) << context->error() << " (run under xvfb-run)";
        ASSERT_FALSE(cow->isEmpty());
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }
    static GLTestContext* context;
    static DeformableMesh* cow;
    static GLuint framebuffer, renderbuffer;
};
GLTestContext* VoxelizerDraw::context = nullptr;
DeformableMesh* VoxelizerDraw::cow = nullptr;
GLuint VoxelizerDraw::framebuffer = 0;
GLuint VoxelizerDraw::renderbuffer = 0;

}  // namespace

TEST_F(VoxelizerDraw, CornersAreTheDeformedPositionsTimesNRoundedOnce) {
    PositionCapture capture;
    ASSERT_TRUE(capture.ok());
    DeformableMesh& mesh = *cow;
    const size_t corners = size_t(mesh.faceCount) * 3;
    // Deformed positions off the rest grid of the file, so that every digit
    // of the double counts.
    for (size_t i = 0; i < mesh.points.size(); ++i)
        mesh.points[i]->deformed = mesh.points[i]->rest * 0.93 + Eigen::Vector3d(0.031, 0.017, 0.029) / 3.0;

    for (int n : {50, 37, 64, 128, 256}) {
        SCOPED_TRACE(n);
        const std::vector<float> sent = capture.capture(corners, [&] { mesh.drawForVoxelizer(n); });
        ASSERT_EQ(capture.written, GLuint(mesh.faceCount));
        size_t twiceRoundedDiffers = 0, mismatches = 0;
        for (int f = 0; f < mesh.faceCount; ++f)
            for (int k = 0; k < 3; ++k) {
                const Eigen::Vector3d& p = mesh.points[size_t(mesh.F(f, k))]->deformed;
                for (int c = 0; c < 3; ++c) {
                    const float once = static_cast<float>(double(n) * p[c]);
                    const float twice = static_cast<float>(p[c]) * static_cast<float>(n);
                    twiceRoundedDiffers += (once != twice);
                    mismatches += (sent[(size_t(f) * 3 + size_t(k)) * 3 + size_t(c)] != once);
                }
            }
        EXPECT_EQ(mismatches, 0u);
        // The capture tells the two roundings apart: unless n is a power of
        // two (then scaling in float is exact), many coordinates differ
        // between them (about a quarter at n = 50).
        if ((n & (n - 1)) != 0) {
            EXPECT_GT(twiceRoundedDiffers, corners / 20);
        }
    }
    for (auto& point : mesh.points) point->deformed = point->rest;
}

TEST_F(VoxelizerDraw, SetsLightingColourAndFilledPolygonsOnBothFaces) {
    glEnable(GL_LIGHTING);
    glColor4f(0.2f, 0.3f, 0.4f, 0.5f);
    glPolygonMode(GL_FRONT, GL_LINE);
    glPolygonMode(GL_BACK, GL_POINT);
    glEnable(GL_RASTERIZER_DISCARD);
    cow->drawForVoxelizer(50);
    glDisable(GL_RASTERIZER_DISCARD);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(std::vector<GLfloat>(colour, colour + 4), std::vector<GLfloat>({1, 1, 1, 1}));
    GLint modes[2];
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], GL_FILL);
    EXPECT_EQ(modes[1], GL_FILL);
    // The client arrays are as they were.
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
