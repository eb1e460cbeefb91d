/*
 * Receives GLUT's events and passes them to the tweak bars, the plug-ins and the viewer's own
 * camera, which share the state of one global viewer. Input stops at the first receiver that takes
 * it: a press or a wheel step goes to the bars first, motion and releases go to the plug-ins
 * first. What nobody takes turns, shifts or zooms the model. A frame runs the plug-ins' two
 * drawing stages and then the bars. GLUT's window and context must exist before the viewer is
 * constructed, and exitViewer takes everything down and ends the process.
 */
#include "PreviewWindow.h"

// GLEW before any other GL header.
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Crystal.h"
#include "PreviewPlugin.h"
#include "Trackball.h"

// Sections: construction and bar | frame and reshape | mouse | keys |
// GLUT callbacks | exit and files.

PreviewWindow* viewer = nullptr;

namespace {
// Change of zoom per wheel step, and the floor that keeps the scale positive; at 0 the modelview
// matrix could not be inverted for dragging.
constexpr float ZOOM_STEP = 0.05f;
constexpr float ZOOM_MIN = 0.1f;

// === Small column-major matrix helpers for the viewer's own camera

void identity(double m[16]) {
    // The diagonal of a 4 by 4 matrix sits at 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// LookAt(eye, center, up) . Scale(s), as gluLookAt and glScaled compose it.
void lookAtScaled(const double eye[3], const double center[3], const double up[3], double s, double m[16]) {
    // Needs eye and center apart and up not parallel to the view direction, otherwise a length of
    // 0 is divided by. For eye (0,0,5), center at the origin and up (0,1,0), f is (0,0,-1), side
    // (1,0,0) and u (0,1,0), so m[14] becomes -5.
    double f[3] = {center[0] - eye[0], center[1] - eye[1], center[2] - eye[2]};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& c : f) c /= fl;
    double side[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
    const double sl = std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
    for (double& c : side) c /= sl;
    const double u[3] = {side[1] * f[2] - side[2] * f[1], side[2] * f[0] - side[0] * f[2],
                         side[0] * f[1] - side[1] * f[0]};
    identity(m);
    // The scale is applied to the model before the view, so it multiplies the three axis columns
    // and leaves the translation column alone.
    for (int c = 0; c < 3; ++c) {
        m[c * 4 + 0] = side[c] * s;
        m[c * 4 + 1] = u[c] * s;
        m[c * 4 + 2] = -f[c] * s;
    }
    m[12] = -(side[0] * eye[0] + side[1] * eye[1] + side[2] * eye[2]);
    m[13] = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
    m[14] = f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2];
}

void perspective(double fovy, double aspect, double zNear, double zFar, double m[16]) {
    // fovy is the full angle in degrees; dividing by 360 halves it and converts to radians in one
    // step. For 90 degrees the tangent is that of pi/4, so f is 1. The aspect must not be 0, and
    // zNear and zFar must differ.
    const double f = 1.0 / std::tan(fovy * M_PI / 360.0);
    for (int i = 0; i < 16; ++i) m[i] = 0.0;
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zFar + zNear) / (zNear - zFar);
    m[11] = -1.0;
    m[14] = 2.0 * zFar * zNear / (zNear - zFar);
}

// The viewer's own camera as the scene matrices, so that a drag before any
// plug-in wrote them (no document, or no plug-in at all) projects through
// valid matrices. The plug-in overwrites them every frame it draws.
void setDefaultSceneMatrices(PreviewWindow& w) {
    // A minimised window can report 0; using 1 instead keeps the aspect ratio finite and the
    // viewport non-empty.
    const int32_t width = w.windowWidth > 0 ? w.windowWidth : 1;
    const int32_t height = w.windowHeight > 0 ? w.windowHeight : 1;
    perspective(w.fovy, static_cast<double>(width) / height, w.zNear, w.zFar, w.sceneProjection);
    lookAtScaled(w.eye, w.center, w.up, static_cast<double>(w.zoom) * w.modelScale, w.sceneModelview);
    w.sceneViewport[0] = 0;
    w.sceneViewport[1] = 0;
    w.sceneViewport[2] = width;
    w.sceneViewport[3] = height;
}

// False as soon as one coordinate is infinite or NaN; the drags use it to drop a projection result
// before it reaches the view.
bool finite3(double x, double y, double z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace

// === Bar callbacks (client data: the viewer)

void setObjRotationCB(const void* value, void* clientData) {
    const float* q = static_cast<const float*>(value);
    PreviewWindow* w = static_cast<PreviewWindow*>(clientData);
    for (int i = 0; i < 4; ++i) w->objRotation[i] = q[i];
}
void getObjRotationCB(void* value, void* clientData) {
    float* q = static_cast<float*>(value);
    const PreviewWindow* w = static_cast<const PreviewWindow*>(clientData);
    for (int i = 0; i < 4; ++i) q[i] = static_cast<float>(w->objRotation[i]);
}
void setAutoRotateCB(const void* value, void* clientData) {
    static_cast<PreviewWindow*>(clientData)->autoRotate = *static_cast<const bool*>(value);
}
void getAutoRotateCB(void* value, void* clientData) {
    *static_cast<bool*>(value) = static_cast<const PreviewWindow*>(clientData)->autoRotate;
}

// Bars and plug-ins both use the TW_KMOD bits. Keys held together are combined, and GLUT bits
// other than these three are dropped.
int32_t glutToTwModifiers(int glutModifiers) {
    int32_t modifiers = 0;
    if (glutModifiers & GLUT_ACTIVE_SHIFT) modifiers |= TW_KMOD_SHIFT;
    if (glutModifiers & GLUT_ACTIVE_CTRL) modifiers |= TW_KMOD_CTRL;
    if (glutModifiers & GLUT_ACTIVE_ALT) modifiers |= TW_KMOD_ALT;
    return modifiers;
}

// === Construction and bar

PreviewWindow::PreviewWindow() {
    resetRotation(objRotation);
    resetRotation(dragStartOrientation);
    // The size has to be known before the default matrices, which take their aspect ratio and
    // viewport from it.
    windowWidth = glutGet(GLUT_WINDOW_WIDTH);
    windowHeight = glutGet(GLUT_WINDOW_HEIGHT);
    setDefaultSceneMatrices(*this);

    std::printf("LOADING MESH SHADER...\n");
    lightingProgram = loadLightingProgram();
    std::printf("\t [done]\n");

    std::printf("LOADING SHADOW SHADER...\n");
    initShadowMap();
    initShadowProgram();
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_CULL_FACE);
    std::printf("\t [done]\n");

    // A failure is only reported; construction goes on.
    if (!TwInit(TW_OPENGL, nullptr))
        std::fprintf(stderr, "AntTweakBar initialization failed: %s\n", TwGetLastError());
    tweakBar = TwNewBar("TweakBar");
    TwDefine(
        " TweakBar size='250 380' text=light alpha=255 color='40 40 40' position='1025 335' valueswidth=100 "
        "visible=false ");
    // The bar keeps the address of each variable added this way and writes edits straight into it,
    // with no setter called. The viewer must therefore stay at one address while the bar is in
    // use. The rotation and auto-rotate entries go through callbacks instead, with the viewer as
    // client data.
    TwAddVarRW(tweakBar, "Zoom", TW_TYPE_FLOAT, &zoom,
               " min=0.5 max=5 step=0.1 keyIncr=+ keyDecr=- help='Scale the object (1=original size).' ");
    TwAddVarCB(tweakBar, "ObjRotation", TW_TYPE_QUAT4F, setObjRotationCB, getObjRotationCB, this,
               " label='Object rotation' help='Change the object orientation.' ");
    TwAddVarCB(tweakBar, "AutoRotate", TW_TYPE_BOOLCPP, setAutoRotateCB, getAutoRotateCB, this,
               " label='Auto-rotate' help='Toggle auto-rotate mode.' ");
    TwAddVarRW(tweakBar, "Multiplier", TW_TYPE_FLOAT, &lightMultiplier,
               " label='Light booster' min=0.1 max=4 step=0.02 help='Increase/decrease the light power.' ");
    TwAddVarRW(
        tweakBar, "LDistance", TW_TYPE_FLOAT, &lightDistance,
        " label='Light distance' min=0.1 max=50 step=0.1 help='Increase/decrease the light distance.' ");
    TwAddVarRW(tweakBar, "LightDir", TW_TYPE_DIR3F, &lightDir,
               " label='Light direction' open help='Change the light direction.' ");
    TwAddVarRW(tweakBar, "Ambient", TW_TYPE_COLOR4F, &ambient, " group='Material' ");
    TwAddVarRW(tweakBar, "Diffuse", TW_TYPE_COLOR4F, &diffuse, " group='Material' ");
    TwAddVarRW(tweakBar, "Specular", TW_TYPE_COLOR4F, &specular, " group='Material' ");
    TwAddVarRW(tweakBar, "Shininess", TW_TYPE_FLOAT, &shininess, " group='Material' min=0 max=128");

    if (pluginList)
        for (PreviewPlugin* plugin : *pluginList) plugin->init(this);
}

// === Frame and reshape

void PreviewWindow::onDisplay(int32_t time) {
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (pluginList) {
        for (PreviewPlugin* plugin : *pluginList) plugin->preDraw(time);
        // Every plug-in draws in every frame; one that has nothing to show in
        // a window this size decides so itself.
        for (PreviewPlugin* plugin : *pluginList) plugin->draw(time);
    }
    // The bars come last so that they lie over the scene.
    if (barsShown) TwDraw();
}

void PreviewWindow::onReshape(int32_t width, int32_t height) {
    // The stored size is GLUT's size times the pixel scale, cut to whole pixels, while plug-ins
    // get GLUT's unscaled numbers. With a scale of 2, an 800 by 600 window is stored as 1600 by
    // 1200 and resize receives 800 and 600.
    windowWidth = static_cast<int32_t>(width * pixelScaleX);
    windowHeight = static_cast<int32_t>(height * pixelScaleY);
    // Each size change puts the camera back to 5 units in front of the origin. Rotation,
    // translation and zoom of the model are kept. The matrices are rebuilt afterwards because they
    // read both size and camera.
    eye[0] = 0.0, eye[1] = 0.0, eye[2] = 5.0;
    center[0] = 0.0, center[1] = 0.0, center[2] = 0.0;
    up[0] = 0.0, up[1] = 1.0, up[2] = 0.0;
    setDefaultSceneMatrices(*this);
    TwWindowSize(windowWidth, windowHeight);
    if (pluginList)
        for (PreviewPlugin* plugin : *pluginList) plugin->resize(width, height);
}

// === Mouse

bool PreviewWindow::onMouseDown(int32_t x, int32_t y, int32_t button, int32_t modifiers) {
    mousePressed = true;
    if (button != 0 && button != 2) return true;
    const TwMouseButtonID twButton = button == 0 ? TW_MOUSE_LEFT : TW_MOUSE_RIGHT;
    // The bars judge a press by the last position they were told, so the position goes first.
    TwMouseMotion(x, y);
    if (TwMouseButton(TW_MOUSE_PRESSED, twButton)) return true;
    // The bars did not want the press; releasing it at once keeps them from believing the button
    // is still held while a plug-in or the camera uses it.
    TwMouseButton(TW_MOUSE_RELEASED, twButton);
    if (pluginList)
        for (PreviewPlugin* plugin : *pluginList)
            if (plugin->mouseDown(x, y, button, modifiers)) return true;
    // With a modifier held no camera drag begins, though plug-ins have already been offered the
    // press.
    if (modifiers != 0) return true;
    // A drag is always computed from the state at the press, not from the previous motion event,
    // so rounding errors do not add up. Mode 1 rotates and mode 4 translates.
    dragStartX = x;
    dragStartY = y;
    if (button == 0) {
        for (int i = 0; i < 4; ++i) dragStartOrientation[i] = objRotation[i];
        dragMode = 1;
    } else {
        for (int i = 0; i < 3; ++i) dragStartTranslation[i] = static_cast<float>(translation[i]);
        dragMode = 4;
    }
    return true;
}

bool PreviewWindow::onMouseUp(int32_t x, int32_t y, int32_t button, int32_t modifiers) {
    // Cleared before the plug-ins are asked: even if one of them takes the release, later motion
    // no longer moves the camera.
    mousePressed = false;
    if (pluginList)
        for (PreviewPlugin* plugin : *pluginList)
            if (plugin->mouseUp(x, y, button, modifiers)) return true;
    dragMode = 0;
    if (button == 0) TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT);
    if (button == 2) TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_RIGHT);
    return true;
}

namespace {
// Left drag: trackball about the model's centre on the screen. A projection
// that fails (or gives no finite point) leaves the view as it is.
void rotateDrag(PreviewWindow& w, int32_t x, int32_t y) {
    double cx = 0.0, cy = 0.0, cz = 0.0;
    if (gluProject(0.0, 0.0, 0.0, w.sceneModelview, w.sceneProjection, w.sceneViewport, &cx, &cy, &cz) !=
            GL_TRUE ||
        !finite3(cx, cy, cz))
        return;
    // A quarter of the viewport is one trackball unit: in a viewport 800 wide, 200 pixels from the
    // projected centre count as 1. An empty viewport is turned away before the division.
    const float a = static_cast<float>(w.sceneViewport[2]) * 0.25f;
    const float b = static_cast<float>(w.sceneViewport[3]) * 0.25f;
    if (!(a > 0.0f) || !(b > 0.0f)) return;
    const float fcx = static_cast<float>(cx), fcy = static_cast<float>(cy);
    float q[4];
    trackball(q, (fcx - static_cast<float>(w.dragStartX)) / a, (static_cast<float>(w.dragStartY) - fcy) / b,
              (fcx - static_cast<float>(x)) / a, (static_cast<float>(y) - fcy) / b);
    q[2] = -q[2];
    float start[4], result[4];
    for (int i = 0; i < 4; ++i) start[i] = static_cast<float>(w.dragStartOrientation[i]);
    // The turn is combined with the orientation saved at the press, since q spans the whole drag
    // so far. The result is checked before it is stored, so objRotation never receives a NaN or an
    // infinity from a drag.
    addQuats(start, q, result);
    if (!std::isfinite(result[0]) || !std::isfinite(result[1]) || !std::isfinite(result[2]) ||
        !std::isfinite(result[3]))
        return;
    for (int i = 0; i < 4; ++i) w.objRotation[i] = result[i];
}

// Right drag: the model follows the cursor at mid depth.
void translateDrag(PreviewWindow& w, int32_t x, int32_t y) {
    double m[16];
    // This camera holds neither the model's rotation nor its translation, so the difference of the
    // two points below can be added to the translation directly.
    lookAtScaled(w.eye, w.center, w.up, static_cast<double>(w.zoom) * static_cast<double>(w.modelScale), m);
    const float height = static_cast<float>(w.sceneViewport[3]);
    double p1[3], p0[3];
    // gluUnProject counts y from the bottom edge: in a viewport 600 high, a cursor at y = 100
    // becomes 500. Both points use the same depth, so their difference is the cursor's path alone.
    // If either fails, the translation stays as it was.
    if (gluUnProject(x, height - static_cast<float>(y), 0.5, m, w.sceneProjection, w.sceneViewport, &p1[0],
                     &p1[1], &p1[2]) != GL_TRUE ||
        gluUnProject(w.dragStartX, height - static_cast<float>(w.dragStartY), 0.5, m, w.sceneProjection,
                     w.sceneViewport, &p0[0], &p0[1], &p0[2]) != GL_TRUE ||
        !finite3(p1[0], p1[1], p1[2]) || !finite3(p0[0], p0[1], p0[2]))
        return;
    for (int i = 0; i < 3; ++i)
        w.translation[i] = static_cast<double>(static_cast<float>(p1[i] - p0[i]) + w.dragStartTranslation[i]);
}
}  // namespace

bool PreviewWindow::onMouseMove(int32_t x, int32_t y) {
    if (pluginList)
        for (PreviewPlugin* plugin : *pluginList)
            if (plugin->mouseMove(x, y)) return true;
    // The mode alone does not say that a drag is running; the button must be down as well.
    if (mousePressed) {
        if (dragMode == 1) rotateDrag(*this, x, y);
        if (dragMode == 4) translateDrag(*this, x, y);
    }
    TwMouseMotion(x, y);
    return true;
}

bool PreviewWindow::onMouseWheel(int32_t x, int32_t y, float delta) {
    // TwMouseWheel expects an absolute wheel position, not a step, so the steps are summed up
    // here.
    wheelPos += delta;
    // Both calls always happen: the bars need the position for the wheel.
    const int moved = TwMouseMotion(x, y);
    const int wheeled = TwMouseWheel(static_cast<int>(wheelPos));
    if (moved || wheeled) return true;
    if (pluginList)
        for (PreviewPlugin* plugin : *pluginList)
            if (plugin->mouseScroll(x, y, delta)) return true;
    // One step up from 1 gives 1.05; a step down from 0.12 would give 0.07 and is held at 0.1. NaN
    // also ends at the minimum. No upper limit is applied here.
    const double z = static_cast<double>(zoom) + static_cast<double>(ZOOM_STEP) * static_cast<double>(delta);
    zoom = (std::isnan(z) || z < ZOOM_MIN) ? ZOOM_MIN : static_cast<float>(z);
    return true;
}

// === Keys

bool PreviewWindow::dispatchKeyDown(unsigned char key, int32_t modifiers, int32_t x, int32_t y) {
    if (pluginList)
        for (PreviewPlugin* plugin : *pluginList)
            if (plugin->keyDown(key, modifiers, x, y)) return true;
    return false;
}

// === GLUT callbacks. None lets an exception escape into GLUT.

namespace {
// GLUT is a C library, and an exception must not unwind through its frames. A throw skips the rest
// of the body, including a redraw request at its end, and the main loop carries on after the
// message.
template <typename Body>
void guarded(const char* callback, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s: %s\n", callback, e.what());
    } catch (...) {
        std::fprintf(stderr, "Error: %s: unexpected exception\n", callback);
    }
}
}  // namespace

void displayCallback() {
    guarded("display", [] {
        // Without a viewer the buffers are still swapped, so the callback works before
        // construction and after teardown.
        if (viewer) viewer->onDisplay(glutGet(GLUT_ELAPSED_TIME));
        glutSwapBuffers();
        glutReportErrors();
    });
}

void reshapeCallback(int width, int height) {
    guarded("reshape", [&] {
        if (viewer) viewer->onReshape(width, height);
        // A minimised window (height 0) would give a preview of no voxels.
        if (height >= 1) crystalInit(static_cast<uint32_t>(height), 1.0f, 40.0f);
        glutPostRedisplay();
    });
}

void mouseCallback(int button, int state, int x, int y) {
    guarded("mouse", [&] {
        if (!viewer) return;
        // glutGetModifiers is valid only while GLUT is handling an input event, so it is read here
        // and handed on as a value.
        const int32_t modifiers = glutToTwModifiers(glutGetModifiers());
        if (state == GLUT_UP)
            viewer->onMouseUp(x, y, button, modifiers);
        else
            viewer->onMouseDown(x, y, button, modifiers);
        glutPostRedisplay();
    });
}

void motionCallback(int x, int y) {
    guarded("motion", [&] {
        if (viewer) viewer->onMouseMove(x, y);
        glutPostRedisplay();
    });
}

void keyboardCallback(unsigned char key, int x, int y) {
    guarded("keyboard", [&] {
        // A bar text field being edited takes the key: typing a file name
        // must not fire the plug-in's key bindings. ESC always ends, after
        // what the bars were given before it: a button clicked just before
        // ESC ("Save") runs with the next frame otherwise, which never comes.
        const int takenByBar = TwEventKeyboardGLUT(key, x, y);
        if (key == 27) {
            // The inner guard reports an error thrown by the flush and still lets exitViewer run;
            // the outer one alone would skip the exit.
            guarded("keyboard", [] { twFlushEvents(); });
            exitViewer();
        }
        if (!viewer) return;
        if (!takenByBar) viewer->dispatchKeyDown(key, glutToTwModifiers(glutGetModifiers()), x, y);
        glutPostRedisplay();
    });
}

void specialCallback(int key, int x, int y) {
    guarded("special", [&] {
        // Arrow keys that move the cursor of a bar text field being edited
        // (and the bars' own key shortcuts) go no further, as typed keys.
        const int takenByBar = TwEventSpecialGLUT(key, x, y);
        if (!viewer || takenByBar) return;
        switch (key) {
            // The vertical arrows act as wheel steps, so bars and plug-ins may take them before
            // the zoom changes.
            case GLUT_KEY_DOWN:
                viewer->onMouseWheel(x, y, -1.0f);
                break;
            case GLUT_KEY_UP:
                viewer->onMouseWheel(x, y, +1.0f);
                break;
            case GLUT_KEY_F1:
                viewer->barsShown = !viewer->barsShown;
                break;
            case GLUT_KEY_LEFT:
            case GLUT_KEY_RIGHT:
            case GLUT_KEY_F2:
            case GLUT_KEY_F3:
            case GLUT_KEY_F4:
            case GLUT_KEY_F5:
            case GLUT_KEY_F9:
            case GLUT_KEY_F10:
                // These GLUT codes fit into a byte but share its range with typed characters: LEFT
                // is 100, the code of 'd', and RIGHT is 102, the code of 'f'. Modifiers are passed
                // as 0.
                viewer->dispatchKeyDown(static_cast<unsigned char>(key), 0, x, y);
                break;
            default:
                break;
        }
        glutPostRedisplay();
    });
}

// === Exit and files

void exitViewer() {
    if (viewer) {
        delete pluginList;
        pluginList = nullptr;
        delete viewer;
        viewer = nullptr;
    }
    TwDeleteAllBars();
    TwTerminate();
    crystalTerminate();
    std::fflush(stdout);
    std::exit(EXIT_SUCCESS);
}

// Gives a new[] array that the caller must release with delete[], or null for a file that is
// missing, empty or of unknown length.
char* readTextFile(const char* path) {
    FILE* file = std::fopen(path, "rt");
    if (file == nullptr) {
        std::printf("File '%s' not found", path);
        return nullptr;
    }
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::rewind(file);
    if (length <= 0) {
        std::fclose(file);
        return nullptr;
    }
    char* text = new char[static_cast<size_t>(length) + 1];
    // In text mode line ends may be converted, so fewer characters can arrive than ftell measured.
    // The zero therefore goes at the count actually read; the extra element leaves room for it
    // when all of them arrive.
    const size_t count = std::fread(text, 1, static_cast<size_t>(length), file);
    text[count] = '\0';
    std::fclose(file);
    return text;
}
