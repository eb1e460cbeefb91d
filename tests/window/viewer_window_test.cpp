// The viewer through the real event path: the program with the stub plug-in on
// an X server of its own, driven with xdotool.
#include <gtest/gtest.h>

#include "WindowSession.h"

namespace {
const Screenshot::Pixel WHITE{255, 255, 255};

// The scene area right of the bars: the stub's quad sits in its middle.
constexpr int SCENE_X0 = 300, SCENE_X1 = 1280, SCENE_Y0 = 0, SCENE_Y1 = 720;
// The stub's bar "Stub" at (3, 3), 290 x 200.
constexpr int BAR_X0 = 3, BAR_Y0 = 3, BAR_X1 = 293, BAR_Y1 = 203;

bool sceneDrawn(const Screenshot& s) {
    // White background around a coloured quad: both present.
    const int64_t white = s.countNear(SCENE_X0, SCENE_Y0, SCENE_X1, SCENE_Y1, WHITE, 8);
    const int64_t area = int64_t(SCENE_X1 - SCENE_X0) * (SCENE_Y1 - SCENE_Y0);
    return white > area / 4 && white < area - 10000;
}

int64_t barPixels(const Screenshot& s) {
    const int64_t area = int64_t(BAR_X1 - BAR_X0) * (BAR_Y1 - BAR_Y0);
    return area - s.countNear(BAR_X0, BAR_Y0, BAR_X1, BAR_Y1, WHITE, 8);
}

// Started program with its window found and a first frame on screen.
class ViewerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(session.waitForLine("stub plug-in ready"));
        ASSERT_TRUE(session.findWindow());
        first = session.waitForPicture(
            "first", [](const Screenshot& s) { return sceneDrawn(s) && barPixels(s) > 5000; });
        ASSERT_TRUE(first.has_value());
    }
    WindowSession session;
    std::optional<Screenshot> first;
};

TEST_F(ViewerWindow, StartsCentredWithLoadingLinesInOrderAndExitsWithEscape) {
    const std::string out = session.output();
    const size_t mesh = out.find("LOADING MESH SHADER...\n");
    ASSERT_NE(mesh, std::string::npos) << out;
    const size_t done1 = out.find("\t [done]\n", mesh);
    ASSERT_NE(done1, std::string::npos) << out;
    const size_t shadow = out.find("LOADING SHADOW SHADER...\n", done1);
    ASSERT_NE(shadow, std::string::npos) << out;
    const size_t done2 = out.find("\t [done]\n", shadow);
    ASSERT_NE(done2, std::string::npos) << out;
    EXPECT_LT(done2, out.find("stub plug-in ready")) << "plug-ins are initialised after the shaders";

    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(session.windowGeometry(x, y, w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 180);
    EXPECT_GT(barPixels(*first), 5000) << "the stub's bar is drawn";

    session.key("Escape");
    const std::optional<int> code = session.waitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << session.output();
}

TEST_F(ViewerWindow, F1HidesTheBarsAndASecondF1RestoresThePicture) {
    session.key("F1");
    const auto hidden =
        session.waitForPicture("hidden", [](const Screenshot& s) { return barPixels(s) == 0; });
    ASSERT_TRUE(hidden.has_value());
    EXPECT_EQ(hidden->countDifferent(*first, SCENE_X0, SCENE_Y0, SCENE_X1, SCENE_Y1, 8), 0)
        << "hiding the bars leaves the scene alone";

    session.key("F1");
    const auto shown =
        session.waitForPicture("shown", [](const Screenshot& s) { return barPixels(s) > 5000; });
    ASSERT_TRUE(shown.has_value());
    EXPECT_LE(WindowSession::compareAE(first->path, shown->path, 5), 50);
}

TEST_F(ViewerWindow, LeftDragTurnsTheViewAndCtrlEResetsIt) {
    session.drag(1, 900, 360, 1050, 250);
    const auto turned = session.waitForPicture("turned", [&](const Screenshot& s) {
        return s.countDifferent(*first, SCENE_X0, 0, SCENE_X1, 720, 16) > 2000;
    });
    ASSERT_TRUE(turned.has_value());

    const size_t before = session.outputSize();
    session.key("ctrl+e");
    ASSERT_TRUE(session.waitForLine("stub key 5 modifiers 192", 30000, before));
    const auto reset = session.waitForPicture("reset", [&](const Screenshot& s) {
        return s.countDifferent(*first, SCENE_X0, 0, SCENE_X1, 720, 16) < 50;
    });
    ASSERT_TRUE(reset.has_value());
    EXPECT_LE(WindowSession::compareAE(first->path, reset->path, 5), 50);
}

// Rows of the stub's bar (position 3 3, size 290 200): title 18 px, rows of
// 15 px; the text field "Name" is row 1, its value column [149, 289).
constexpr int VALUE_ROW_Y = 3 + 18 + 7, NAME_ROW_Y = 3 + 18 + 15 + 7, NAME_FIELD_X = 219;

TEST_F(ViewerWindow, ADragThatStartsOnABarRowLeavesTheSceneAlone) {
    session.drag(1, 40, VALUE_ROW_Y, 1050, 250);
    // The key is handled after the drag; two frames after it the picture shows
    // whatever the drag did.
    const size_t before = session.outputSize();
    session.key("z");
    ASSERT_TRUE(session.waitForLine("stub frames after key", 30000, before));
    const auto after = session.screenshot("after");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->countDifferent(*first, SCENE_X0, SCENE_Y0, SCENE_X1, SCENE_Y1, 16), 0);
}

TEST_F(ViewerWindow, KeysTypedIntoABarTextFieldDoNotReachThePlugIns) {
    session.click(1, NAME_FIELD_X, NAME_ROW_Y);
    session.type("bar.upf");
    session.key("Left Right Up Down");  // cursor keys of the field, not the view's
    session.key("Return");
    const size_t before = 0;
    session.key("z");
    ASSERT_TRUE(session.waitForLine("stub key 122 modifiers 0", 30000, before));
    const std::string out = session.output();
    for (const char* typed :
         {"stub key 98 ", "stub key 97 ", "stub key 114 ", "stub key 46 ", "stub key 117 ", "stub key 112 ",
          "stub key 102 ", "stub key 100 ", "stub key 13 "})
        EXPECT_EQ(out.find(typed), std::string::npos) << typed << "reached the plug-in:\n" << out;
    // Out of the field, the same keys reach the plug-in again.
    session.key("b");
    EXPECT_TRUE(session.waitForLine("stub key 98 modifiers 0", 30000, before));
    session.key("Right");
    EXPECT_TRUE(session.waitForLine("stub key 102 modifiers 0", 30000, before));
}

// A startup without one of the shader files, or with a shadow shader that does
// not compile, stops with its message and a non-zero exit code.
struct MissingShader {
    const char* file;
    const char* message;
    const char* replacement = nullptr;  // the file's text instead of no file
};

void PrintTo(const MissingShader& m, std::ostream* os) {
    *os << m.file << (m.replacement ? " (does not compile)" : " (missing)");
}

class BadShaderFile : public ::testing::TestWithParam<MissingShader> {};

TEST_P(BadShaderFile, StopsWithItsMessageAndANonZeroExit) {
    WindowSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    if (GetParam().replacement)
        session.writeFile(GetParam().file, GetParam().replacement);
    else
        session.removeFile(GetParam().file);
    ASSERT_TRUE(session.start());
    const std::optional<int> code = session.waitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0) << session.output();
    EXPECT_NE(session.output().find(GetParam().message), std::string::npos) << session.output();
    EXPECT_EQ(session.output().find("stub plug-in ready"), std::string::npos) << session.output();
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, BadShaderFile,
    ::testing::Values(
        MissingShader{"resources/PCFShadow.frag", "Sorry, can't open file: 'resources/PCFShadow.frag'."},
        MissingShader{"resources/PCFShadow.vert", "Sorry, can't open file: 'resources/PCFShadow.vert'."},
        MissingShader{"resources/directionalperpixel.frag",
                      "File 'resources/directionalperpixel.frag' not found"}));

// A shadow shader that does not compile is reported with its log, and the
// viewer goes on without shadows: its plug-ins are set up, frames follow one
// another and no OpenGL error is reported after them.
TEST(Viewer, AShadowShaderThatDoesNotCompileIsReportedAndTheViewerRuns) {
    WindowSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    session.writeFile("resources/PCFShadow.frag", "void main() { this is not GLSL }\n");
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.waitForLine("stub plug-in ready"));
    const std::string out = session.output();
    const size_t failed = out.find("Shader 'resources/PCFShadow.frag' failed compilation.\n");
    ASSERT_NE(failed, std::string::npos) << out;
    EXPECT_NE(out.find("error", failed + 50), std::string::npos) << "the compile log follows:\n" << out;
    ASSERT_TRUE(session.findWindow());
    ASSERT_TRUE(session.waitForPicture("first", sceneDrawn).has_value());
    const size_t before = session.outputSize();
    session.key("z");
    ASSERT_TRUE(session.waitForLine("stub frames after key", 30000, before));
    EXPECT_TRUE(session.running());
    EXPECT_EQ(session.output().find("GL error"), std::string::npos) << session.output();
}
}  // namespace
