// GLSL program and parameter objects on a real context (Mesa under Xvfb).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "GLHelpers/GLHelpers.h"
#include "FatalMessage.h"
#include "GLTestContext.h"
#include "Math/Tuple.h"
#include "TempDir.h"

using namespace LibWZ;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const char* const VERTEX = R"(#version 130
in vec4 mvf_vertex;
uniform mat4 u_Matrix;
void main() { gl_Position = u_Matrix * mvf_vertex; }
)";

// u_Unused is declared but never read in main, so linking leaves it without a location, and the
// parameter tests rely on that. The other three must keep feeding o_Colour: if u_Count dropped out
// of the alpha, for example, its lookup would fail in the same way.
const char* const FRAGMENT = R"(#version 130
uniform float u_Used;
uniform float u_Unused;
uniform vec3 u_Colour;
uniform uint u_Count;
out vec4 o_Colour;
void main() { o_Colour = vec4(u_Colour * u_Used, float(u_Count)); }
)";

// The tests share one context, so GL state that one of them leaves behind, a pending error
// included, is still there for the next. Programs are created per test.
class GLSLTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_Context = std::make_unique<GLTestContext>(16, 16); }
    // Destroys the context at the end of the suite rather than during static destruction at exit.
    static void TearDownTestSuite() { s_Context.reset(); }
    void SetUp() override {
        // No context is a broken set-up, never a reason to skip.
        ASSERT_TRUE(s_Context->ok()) << s_Context->error();
    }
    static std::unique_ptr<GLTestContext> s_Context;
};
std::unique_ptr<GLTestContext> GLSLTest::s_Context;

}  // namespace

TEST_F(GLSLTest, CompileFailureSavesSourceAndReportsCaller) {
    TempDir dir;
    // Has to come before the failing init, which writes lasterror.glsl.txt to the working
    // directory; the relative path opened below then finds it there.
    dir.enter();
    const std::string broken = "#version 130\nvoid main() { this is not glsl }\n";
    GLHelpers::GLShader shader;
    testing::internal::CaptureStderr();
    const std::string message = fatalMessage([&] { shader.init(VERTEX, broken.c_str(), nullptr, "broken"); });
    const std::string err = testing::internal::GetCapturedStderr();
    // The prefix stops at "file " because the path that follows depends on the build. The next
    // check matches the whole message, so it must end in a line number.
    EXPECT_THAT(message, StartsWith("\n\n**** GLSL shader failed to compile: saved to lasterror.glsl.txt ****\n\n"
                                    "\n  [caller] file "));
    EXPECT_THAT(message, testing::MatchesRegex(".*, line [0-9]+"));
    // The driver's log, in yellow, on standard error.
    EXPECT_THAT(err, testing::ContainsRegex("\033\\[1;33m.*error.*\033\\[0m\n"));
    EXPECT_FALSE(shader.isReady());
    EXPECT_EQ(fatalMessage([&] { shader.begin(); }),
              "GLShader::authorize - shader used without having been initialized !");
    std::ifstream saved("lasterror.glsl.txt");
    ASSERT_TRUE(saved.good());
    // VERTEX compiles, so the saved text is that of the stage that failed, byte for byte.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), broken);
}

TEST_F(GLSLTest, LinkFailureNamesTheProgram) {
    // The vertex stage calls a function that no stage defines.
    const char* vertex =
        "#version 130\nin vec4 mvf_vertex;\nvec4 f(vec4 v);\nvoid main() { gl_Position = f(mvf_vertex); }\n";
    const char* fragment = "#version 130\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
    GLHelpers::GLShader shader;
    const std::string message = fatalMessage([&] { shader.init(vertex, fragment, nullptr, "mismatch"); });
    EXPECT_THAT(message, StartsWith("\n\n**** GLSL program failed to link (mismatch) ****\n"));
    // Some text must follow the header, but its wording belongs to the driver, so only the length
    // is compared.
    EXPECT_GT(message.size(), std::string("\n\n**** GLSL program failed to link (mismatch) ****\n").size());
    EXPECT_FALSE(shader.isReady());
}

TEST_F(GLSLTest, StrictAndSilentParameters) {
    GLHelpers::GLShader strict;
    strict.init(VERTEX, FRAGMENT, nullptr, "strict");
    GLHelpers::GLParameter missing;
    // Strict is the default: nothing has called setStrict on this shader.
    EXPECT_EQ(fatalMessage([&] { missing.init(strict, "u_Unused"); }),
              "GLParameter::init - shader 'strict' - parameter 'u_Unused' does not exist !");

    GLHelpers::GLShader lenient;
    lenient.init(VERTEX, FRAGMENT, nullptr, "lenient");
    // Set before the parameters are looked up, so that a missing name gives location -1 instead of
    // a throw.
    lenient.setStrict(false);
    GLHelpers::GLParameter silent, used, colour, count;
    silent.init(lenient, "u_Unused");
    used.init(lenient, "u_Used");
    colour.init(lenient, "u_Colour");
    count.init(lenient, "u_Count");
    EXPECT_EQ(silent.location(), -1);
    EXPECT_NE(used.location(), -1);
    // Setters need the program active, even for a silent parameter.
    EXPECT_EQ(fatalMessage([&] { silent.setFloat(1.0f); }),
              "GLParameter::authorize - parameter used while shader not active (parameters can only be set between "
              "begin/end) !");
    lenient.begin();
    // OpenGL ignores a uniform set at location -1, so the silent parameter passes through here
    // without an error.
    EXPECT_EQ(fatalMessage([&] {
                  silent.setFloat(2.0f);
                  used.setFloat(0.5f);
                  colour.setVector(Math::Vec3f(1, 2, 3));
                  count.setUInt(7);
              }),
              "<nothing thrown>");
    lenient.end();
    EXPECT_FALSE(lenient.isActive());
    GLfloat v = 0;
    // Uniform values live in the program object, so they can be read by handle after end(). 0.5 is
    // exact in binary, which allows plain equality.
    glGetUniformfvARB(lenient.handle(), used.location(), &v);
    EXPECT_EQ(v, 0.5f);
    GLuint c = 0;
    glGetUniformuivEXT(lenient.handle(), count.location(), &c);
    EXPECT_EQ(c, 7u);
    strict.terminate();
    lenient.terminate();
    EXPECT_FALSE(lenient.isReady());
}

TEST_F(GLSLTest, MisuseMessages) {
    GLHelpers::GLShader never;
    GLHelpers::GLParameter p;
    EXPECT_EQ(fatalMessage([&] { p.init(never, "x"); }),
              "GLParameter::init - shader '[null]' - Shader is not ready ! (call init before load parameters)");
    // The failed init above left p uninitialised, so this message is about the parameter and not
    // the shader.
    EXPECT_EQ(fatalMessage([&] { p.setFloat(1); }),
              "GLParameter::authorize - parameter used without having been initialized !");
    EXPECT_EQ(fatalMessage([&] { never.begin(); }),
              "GLShader::authorize - shader used without having been initialized !");
    // Called outside fatalMessage: end() on a shader that was never initialised must not throw.
    never.end();
    EXPECT_FALSE(never.isActive());
    // A pending OpenGL error is reported at the next parameter set.
    glEnable(0xFFFF);
    // 1280 is GL_INVALID_ENUM (0x0500). p is still uninitialised, so this also shows that the
    // pending error is reported ahead of the missing init.
    EXPECT_THAT(fatalMessage([&] { p.setFloat(1); }), StartsWith("LibWZ::GLHelpers - OpenGL error (1280), line "));
}

TEST_F(GLSLTest, MatrixArrivesTransposedIntoColumnOrder) {
    GLHelpers::GLShader shader;
    shader.init(VERTEX, FRAGMENT, nullptr, "matrix");
    GLHelpers::GLParameter matrix;
    matrix.init(shader, "u_Matrix");
    shader.begin();
    // With left 0 and right 1 the x scale is 2 / (1 - 0) = 2 and the x translation is -(1 + 0) /
    // (1 - 0) = -1; y is the same.
    matrix.setMatrix(Math::orthoMatrix(0, 1, 0, 1, -1, 1));
    shader.end();
    GLfloat m[16];
    glGetUniformfvARB(shader.handle(), matrix.location(), m);
    // Column-major: the translation (-1, -1, 0) sits in elements 12..14, so x = 1 maps to clip x = 1.
    EXPECT_EQ(m[0], 2.0f);
    // Without the transposition the translation would land in elements 3 and 7, and 12 and 13
    // would read 0.
    EXPECT_EQ(m[12], -1.0f);
    EXPECT_EQ(m[13], -1.0f);
    EXPECT_EQ(m[0] * 1.0f + m[12], 1.0f);
    shader.terminate();
}
