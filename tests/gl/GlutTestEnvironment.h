#pragma once
// One hidden 64x64 GLUT window, and so a current OpenGL context, for a whole
// GL test program that drives the voxelizer. Register it once per program:
//
//   const auto* const s_Environment =
//       ::testing::AddGlobalTestEnvironment(new GlutTestEnvironment("name_test", true));
//
// Without DISPLAY nothing is created and hasContext() is false; tests then
// fail (REQUIRE_GL): a GL test runs or fails, it never skips. At tear-down
// the voxelizer instance, when one is ready, is released before the window
// goes, and the temporary folder after it. Header-only; links glut and
// wzvoxlib.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ColvoxerInterface.h"
#include "TempDir.h"

class GlutTestEnvironment : public ::testing::Environment {
  public:
    // name: the program name and window title. enterTempDir: the working
    // directory moves into a temporary folder for the whole program (the
    // voxelizer writes offset caches and program dumps there).
    GlutTestEnvironment(std::string name, bool enterTempDir)
        : name_(std::move(name)), enterTempDir_(enterTempDir) {}

    void SetUp() override {
        if (!hasContext()) return;
        int argc = 1;
        std::string programName = name_;
        char* argv[] = {&programName[0], nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DEPTH);
        glutInitWindowSize(64, 64);
        window_ = glutCreateWindow(name_.c_str());
        glutHideWindow();
        // Shown with the output of a failed test: which display and driver it ran on.
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        std::printf("[gl] DISPLAY=%s renderer \"%s\" version \"%s\"\n", std::getenv("DISPLAY"),
                    renderer ? renderer : "(none)", version ? version : "(none)");
        if (enterTempDir_) {
            dir_ = std::make_unique<TempDir>();
            dir_->enter();
        }
    }
    void TearDown() override {
        if (colvoxerReady()) colvoxerRelease();
        if (window_ != 0) glutDestroyWindow(window_);
        dir_.reset();
    }
    static bool hasContext() { return std::getenv("DISPLAY") != nullptr; }

  private:
    std::string name_;
    bool enterTempDir_;
    int window_ = 0;
    std::unique_ptr<TempDir> dir_;
};

// Fails the current test when there is no X display (run it under xvfb-run).
#define REQUIRE_GL() ASSERT_TRUE(GlutTestEnvironment::hasContext()) << "no X display (DISPLAY is not set)"
