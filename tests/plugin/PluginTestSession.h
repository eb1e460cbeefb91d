#pragma once
// The balancing plug-in in-process: one hidden GLUT window (1280x720) with the
// real viewer built on it, which runs the plug-in's init, and the GPU
// voxelization installed as the program installs it. The viewer is built in
// a folder holding a copy of resources/ and an empty data/ layout; every test
// then works in a fresh folder of its own (PluginSessionTest), where it calls
// the plug-in's callbacks directly, as the bars would.
//
// Register the environment once per program:
//   const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);
// GLEW first: it refuses to follow gl.h.
// clang-format off
#include <GL/glew.h>
// clang-format on
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Crystal.h"
#include "GpuVoxelization.h"
#include "PreviewWindow.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "TempDir.h"
#include "TweakBarLayout.h"
#include "UPFPlugin.h"

class PluginEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) return;  // ready() stays false: every test fails
        dir_ = std::make_unique<TempDir>();
        dir_->makeDataLayout();
        std::filesystem::copy(
            std::string(UPF_SOURCE_DIR) + "/resources", dir_->path() + "/resources",
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        dir_->enter();
        int argc = 1;
        char name[] = "plugin_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH);
        glutInitWindowSize(1280, 720);
        window_ = glutCreateWindow(name);
        glewInit();
        installGpuVoxelization();
        viewer = new PreviewWindow();
        viewer->onReshape(1280, 720);
        crystalInit(720, 1.0f, 40.0f);
        TwWindowSize(1280, 720);
        s_ready = pluginInstance.viewer == viewer && pluginInstance.mainBar != nullptr;
    }
    void TearDown() override {
        clearObject();
        if (window_ != 0) glutDestroyWindow(window_);
        dir_.reset();
    }
    static bool ready() { return s_ready; }

  private:
    std::unique_ptr<TempDir> dir_;
    int window_ = 0;
    static inline bool s_ready = false;
};

// A fresh working directory with the data layout and the cow as
// data/meshes/cow.obj; "New..." chosen, the name "mycow.upf" typed and the cow
// chosen as mesh. The session is cleared before and after.
class PluginSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(PluginEnvironment::ready())
            << "no viewer: the plug-in tests need an X display with GLX (run under xvfb-run)";
        resetUI();
        clearObject();
        dir_.makeDataLayout();
        dir_.enter();
        copyTestFile("cow.obj", "data/meshes/cow.obj");
        pluginInstance.configNames.clear();
        pluginInstance.meshNames = {"cow.obj"};
        pluginInstance.cfgFileIndex = 0;
        pluginInstance.meshFileIndex = 0;
        pluginInstance.optFileIndex = 0;
        pluginInstance.cfgNewFile = "mycow.upf";
    }
    void TearDown() override {
        resetUI();
        clearObject();
    }

    // "Open/Create" with the name typed in cfgNewFile.
    static void openNew(const std::string& name) {
        pluginInstance.cfgFileIndex = 0;
        pluginInstance.cfgNewFile = name;
        openCfgCB(&pluginInstance);
    }
    // Resolution through the bar's setter, then "Voxelize"; the console text.
    static std::string voxelizeAt(uint32_t resolution) {
        setVoxResCB(&resolution, &pluginInstance);
        testing::internal::CaptureStdout();
        voxelizeCB(&pluginInstance);
        return testing::internal::GetCapturedStdout();
    }
    static std::string capture(void (*command)(void*)) {
        testing::internal::CaptureStdout();
        command(&pluginInstance);
        return testing::internal::GetCapturedStdout();
    }

    // Every regular file below the working directory with its contents.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            files[std::filesystem::relative(entry.path(), dir_.path()).string()] = text.str();
        }
        return files;
    }

    // Paths that were added, removed or changed since the snapshot "before":
    // a short message where a failed comparison of whole snapshots would
    // print every file's contents.
    std::vector<std::string> changedSince(const std::map<std::string, std::string>& before) const {
        return changedFiles(before, snapshot());
    }

    // Whether a variable of the bar "Uprightify" is shown, after drawing the bars.
    static bool shown(const char* variable) {
        TwDraw();
        int x, y, w, h;
        return twRowRect("Uprightify", variable, &x, &y, &w, &h);
    }

    TempDir dir_;
};

inline bool fileExists(const std::string& path) {
    return std::filesystem::is_regular_file(path);
}

inline std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
