// A test-only plug-in: a coloured quad in the viewer's camera, one bar with a
// number and a text field, and console lines for what it receives, so that
// window tests can watch the viewer's routing without the balancing plug-in.
//   - Ctrl+E (key code 5) resets the view rotation, as the balancing plug-in does.
//   - Every key it is offered prints "stub key <code> modifiers <bits>"; once
//     two more frames have been drawn after it, "stub frames after key": from
//     then on a screenshot shows everything that came before the key.
#include <GL/glew.h>
#include <GL/glu.h>

#include <cstdio>
#include <string>

#include "PreviewPlugin.h"
#include "PreviewWindow.h"
#include "Trackball.h"
#include "TweakBar.h"

namespace {
constexpr int32_t BAR_AREA_WIDTH = 300;

class StubPlugin : public PreviewPlugin {
  public:
    StubPlugin() { registerPlugin(this); }

    void init(PreviewWindow* w) override {
        viewer = w;
        bar_ = TwNewBar("Stub");
        TwDefine(" Stub size='290 200' position='3 3' ");
        TwAddVarRW(bar_, "value", TW_TYPE_FLOAT, &value_, " label='Value' min=0 max=10 step=0.5 ");
        TwAddVarRW(bar_, "name", TW_TYPE_STDSTRING, &name_, " label='Name' ");
        std::printf("stub plug-in ready\n");
    }

    void preDraw(int32_t) override {
        if (framesAfterKey_ > 0 && --framesAfterKey_ == 0) std::printf("stub frames after key\n");
        PreviewWindow& w = *viewer;
        const int32_t width = w.windowWidth - BAR_AREA_WIDTH;
        if (width <= 0 || w.windowHeight <= 0) return;
        glViewport(BAR_AREA_WIDTH, 0, width, w.windowHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(w.fovy, static_cast<double>(width) / w.windowHeight, w.zNear, w.zFar);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(w.eye[0], w.eye[1], w.eye[2], w.center[0], w.center[1], w.center[2], w.up[0], w.up[1],
                  w.up[2]);
        glScaled(w.zoom * w.modelScale, w.zoom * w.modelScale, w.zoom * w.modelScale);
        glTranslated(w.translation[0], w.translation[1], w.translation[2]);
        glGetIntegerv(GL_VIEWPORT, w.sceneViewport);
        glGetDoublev(GL_PROJECTION_MATRIX, w.sceneProjection);
        glGetDoublev(GL_MODELVIEW_MATRIX, w.sceneModelview);
        // The view rotation as a 3 x 3 block, after the stored matrices (which
        // hold the camera without the model transform).
        const double x = w.objRotation[0], y = w.objRotation[1], z = w.objRotation[2], s = w.objRotation[3];
        const double r[16] = {1 - 2 * (y * y + z * z),
                              2 * (x * y + s * z),
                              2 * (x * z - s * y),
                              0,
                              2 * (x * y - s * z),
                              1 - 2 * (x * x + z * z),
                              2 * (y * z + s * x),
                              0,
                              2 * (x * z + s * y),
                              2 * (y * z - s * x),
                              1 - 2 * (x * x + y * y),
                              0,
                              0,
                              0,
                              0,
                              1};
        glMultMatrixd(r);
    }

    void draw(int32_t) override {
        glUseProgram(0);
        glDisable(GL_LIGHTING);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glBegin(GL_QUADS);
        glColor3f(1.0f, 0.0f, 0.0f);
        glVertex3f(-0.8f, -0.8f, 0.0f);
        glColor3f(0.0f, 1.0f, 0.0f);
        glVertex3f(0.8f, -0.8f, 0.0f);
        glColor3f(0.0f, 0.0f, 1.0f);
        glVertex3f(0.8f, 0.8f, 0.0f);
        glColor3f(1.0f, 1.0f, 0.0f);
        glVertex3f(-0.8f, 0.8f, 0.0f);
        glEnd();
    }

    bool mouseDown(int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool mouseUp(int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool mouseMove(int32_t, int32_t) override { return false; }
    bool mouseScroll(int32_t, int32_t, float) override { return false; }

    bool keyDown(unsigned char key, int32_t modifiers, int32_t, int32_t) override {
        std::printf("stub key %d modifiers %d\n", key, modifiers);
        framesAfterKey_ = 3;
        if (key == 5) {
            resetRotation(viewer->objRotation);
            return true;
        }
        return false;
    }

    void resize(int32_t width, int32_t height) override { std::printf("stub resize %d %d\n", width, height); }

  private:
    TwBar* bar_ = nullptr;
    int framesAfterKey_ = 0;
    float value_ = 1.0f;
    std::string name_ = ".upf";
};

StubPlugin s_stubPlugin;
}  // namespace
