// What the plug-in's frames leave in the window: nothing at all in a window
// too narrow for a scene, after a Voxelize that failed the crystal view the
// window had before, and with a shadow program that did not link the same
// scene as with shadows off. The real viewer in a window of 1280 x 720, its
// back buffer read after each frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Lighting.h"
#include "PluginTestSession.h"

namespace {

const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

constexpr int WIDTH = 1280, HEIGHT = 720;
// The crystal's square of side 720, centred in the scene area right of the bars.
constexpr int CRYSTAL_X = 430;

class ScenePreview : public PluginSessionTest {
  protected:
    void TearDown() override {
        viewer->windowWidth = WIDTH;
        viewer->windowHeight = HEIGHT;
        pluginInstance.crystal = true;
        pluginInstance.shadows = true;
        PluginSessionTest::TearDown();
    }

    // One frame of the plug-in over a back buffer cleared to magenta; the
    // pixels of [x, x + w) x [0, HEIGHT) afterwards, RGBA.
    static std::vector<uint8_t> frameOverMagenta(int32_t time, int x, int w) {
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        pluginInstance.preDraw(time);
        pluginInstance.draw(time);
        glFinish();
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * HEIGHT * 4);
        glReadBuffer(GL_BACK);
        glReadPixels(x, 0, w, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static size_t notMagenta(const std::vector<uint8_t>& pixels) {
        size_t count = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] != 255 || pixels[i + 1] != 0 || pixels[i + 2] != 255) ++count;
        return count;
    }
    static size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        size_t count = 0;
        for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++count;
        return count;
    }
};

// The viewer asks for a frame whatever the window's size; a window no wider
// than the bars leaves the scene no pixels, and the plug-in then draws
// nothing: no shadow pass clearing the window, no crystal square over the
// bars, no viewport of negative width.
TEST_F(ScenePreview, AWindowNoWiderThanTheBarsGetsNoSceneAndNoError) {
    openNew("mycow.upf");
    ASSERT_NE(SessionState::mesh, nullptr);
    for (const bool crystal : {true, false}) {
        pluginInstance.crystal = crystal;
        pluginInstance.shadows = true;
        SCOPED_TRACE(crystal ? "crystal view" : "opaque view");
        // The same frame in the whole window draws the scene.
        viewer->windowWidth = WIDTH;
        EXPECT_GT(notMagenta(frameOverMagenta(10, 0, WIDTH)), 10000u);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        for (const int32_t width : {300, 120}) {
            SCOPED_TRACE(width);
            viewer->windowWidth = width;
            EXPECT_EQ(notMagenta(frameOverMagenta(20, 0, WIDTH)), 0u);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
}

// A program that paints everything it draws in one colour, found nowhere else
// in the scene: a picture made with it in place of the viewer's lighting
// program shows what that program drew.
class MarkedLightingProgram {
  public:
    static constexpr uint8_t R = 0, G = 128, B = 255;
    MarkedLightingProgram() : saved_(viewer->lightingProgram.program) {
        const char* vertex = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";
        const char* fragment =
            "#version 120\nvoid main() { gl_FragColor = vec4(0.0, 128.0 / 255.0, 1.0, 1.0); }\n";
        program_ = glCreateProgram();
        for (const auto& [type, text] :
             {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(program_, shader);
            glDeleteShader(shader);
        }
        glLinkProgram(program_);
        GLint linked = GL_FALSE;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        linked_ = linked == GL_TRUE;
        viewer->lightingProgram.program = program_;
    }
    ~MarkedLightingProgram() {
        viewer->lightingProgram.program = saved_;
        glDeleteProgram(program_);
    }
    bool linked() const { return linked_; }
    static size_t count(const std::vector<uint8_t>& pixels) {
        size_t n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] == R && pixels[i + 1] == G && pixels[i + 2] == B) ++n;
        return n;
    }

  private:
    GLuint saved_;
    GLuint program_ = 0;
    bool linked_ = false;
};

// The shadow program built from resources/ in "folder" (the viewer builds it
// from its working directory at start-up); whether it linked.
bool buildShadowProgramIn(const std::string& folder, std::string* output = nullptr) {
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    testing::internal::CaptureStdout();
    initShadowProgram();
    const std::string printed = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(cwd);
    if (output) *output = printed;
    return shadowProgramReady();
}

class ScenePreviewUnlinkedShadows : public ScenePreview {
  protected:
    void TearDown() override {
        EXPECT_TRUE(buildShadowProgramIn(UPF_SOURCE_DIR)) << "the shadow program was not restored";
        ScenePreview::TearDown();
    }
};

// Shadows on, but the shadow program did not link (here its fragment stage
// does not compile): every frame is the frame with shadows off, the floor
// and the opaque model drawn by the viewer's lighting program, in the opaque
// and in the crystal view.
TEST_F(ScenePreviewUnlinkedShadows, TheSceneIsDrawnAsWithShadowsOffByTheLightingProgram) {
    openNew("mycow.upf");
    ASSERT_NE(SessionState::mesh, nullptr);
    const MarkedLightingProgram marked;
    ASSERT_TRUE(marked.linked());
    const auto frame = [](bool shadows) {
        pluginInstance.shadows = shadows;
        return frameOverMagenta(10, 0, WIDTH);
    };
    // With the shadow program linked, the shadows change the floor.
    pluginInstance.crystal = false;
    ASSERT_TRUE(buildShadowProgramIn(UPF_SOURCE_DIR));
    ASSERT_GT(differing(frame(true), frame(false)), 1000u) << "the shadows show nowhere";

    std::filesystem::copy_file(std::string(UPF_SOURCE_DIR) + "/resources/PCFShadow.vert",
                               "resources/PCFShadow.vert");
    std::ofstream("resources/PCFShadow.frag") << "void main() { not GLSL }\n";
    std::string printed;
    ASSERT_FALSE(buildShadowProgramIn(".", &printed));
    EXPECT_NE(printed.find("failed linking; the scene is drawn without shadows"), std::string::npos)
        << printed;

    for (const bool crystal : {false, true}) {
        SCOPED_TRACE(crystal ? "crystal view" : "opaque view");
        pluginInstance.crystal = crystal;
        const std::vector<uint8_t> off = frame(false);
        EXPECT_GT(MarkedLightingProgram::count(off), 100000u) << "the lighting program drew no floor";
        const std::vector<uint8_t> on = frame(true);
        EXPECT_EQ(differing(on, off), 0u);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// A Voxelize whose GPU pass fails (here an OpenGL error left pending, which
// the pass reports once it has switched the voxelizer to the grid's
// resolution) leaves the document opened and the crystal view as it was.
TEST_F(ScenePreview, AFailedVoxelizeSetsThePreviewUpForTheWindowAgain) {
    openNew("mycow.upf");
    ASSERT_NE(SessionState::mesh, nullptr);
    pluginInstance.crystal = true;
    pluginInstance.shadows = false;
    const std::vector<uint8_t> before = frameOverMagenta(10, CRYSTAL_X, HEIGHT);
    ASSERT_GT(notMagenta(before), 10000u);
    ASSERT_EQ(differing(frameOverMagenta(10, CRYSTAL_X, HEIGHT), before), 0u)
        << "the frame is not repeatable";

    glEnable(0x7fff);  // GL_INVALID_ENUM, pending when the pass starts
    const std::string out = voxelizeAt(16);
    EXPECT_NE(out.find("the GPU voxelization failed"), std::string::npos) << out;
    EXPECT_EQ(SessionState::voxelGrid, nullptr);
    EXPECT_TRUE(crystalReady());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    EXPECT_EQ(differing(frameOverMagenta(10, CRYSTAL_X, HEIGHT), before), 0u);
    EXPECT_TRUE(pluginInstance.crystal);
}

}  // namespace
