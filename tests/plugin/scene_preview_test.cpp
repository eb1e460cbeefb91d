// What the plug-in's frames leave in the window: nothing at all in a window
// too narrow for a scene, and after a Voxelize that failed, the crystal view
// the window had before. The real viewer in a window of 1280 x 720, its back
// buffer read after each frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
