#pragma once
// The viewer: the program's one window. Owns the camera state shared with the
// plug-ins, the light and material settings, the lighting program and shadow
// map, its hidden tweak bar "TweakBar", and the routing of every GLUT event to
// the tweak bars and the plug-ins (pluginList); what nobody takes drives the
// viewer's own camera. It draws nothing of the scene itself.
// Main thread only.
#include <cstdint>

#include "Lighting.h"
#include "TweakBar.h"

class PreviewWindow {
  public:
    // Requires a current OpenGL context and an initialised GLEW. Builds the
    // lighting program, the shadow map and program, the bar "TweakBar" with
    // its variables, then runs every plug-in's init.
    PreviewWindow();

    void onDisplay(int32_t time);
    void onReshape(int32_t width, int32_t height);
    bool onMouseDown(int32_t x, int32_t y, int32_t button, int32_t modifiers);
    bool onMouseUp(int32_t x, int32_t y, int32_t button, int32_t modifiers);
    bool onMouseMove(int32_t x, int32_t y);
    bool onMouseWheel(int32_t x, int32_t y, float delta);
    // True when a plug-in took the key.
    bool dispatchKeyDown(unsigned char key, int32_t modifiers, int32_t x, int32_t y);

    TwBar* tweakBar = nullptr;
    bool barsShown = true;
    bool autoRotate = false;
    float lightMultiplier = 1.0f;
    float lightDistance = 5.0f;
    float lightDir[3] = {0.0f, -0.8f, -0.6f};
    float ambient[4] = {102 / 255.0f, 61 / 255.0f, 199 / 255.0f, 1.0f};
    float diffuse[4] = {1.0f, 228 / 255.0f, 58 / 255.0f, 0.5f};
    float specular[4] = {106 / 255.0f, 94 / 255.0f, 0.0f, 1.0f};
    float shininess = 16.0f;
    LightingProgram lightingProgram;
    double eye[3] = {0, 0, 5};
    double up[3] = {0, 1, 0};
    double center[3] = {0, 0, 0};
    float zoom = 1.0f;
    float modelScale = 1.0f;
    double translation[3] = {0, 0, 0};
    double modelCenter[3] = {0, 0, 0};
    double fovy = 45.0;
    double zNear = 1.0;
    double zFar = 40.0;
    double sceneProjection[16];  // column-major, of the last frame
    double sceneModelview[16];   // column-major: the view without the model transform
    int32_t sceneViewport[4] = {0, 0, 0, 0};
    double objRotation[4] = {0, 0, 0, 1};  // x, y, z, w
    double pixelScaleX = 1.0;
    double pixelScaleY = 1.0;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    float dragStartTranslation[3] = {0, 0, 0};
    int32_t dragMode = 0;          // 0 none, 1 rotate, 4 translate
    double autoRotateAngle = 0.0;  // radians
    bool mousePressed = false;
    int32_t dragStartX = 0;
    int32_t dragStartY = 0;
    float wheelPos = 0.0f;
    double dragStartOrientation[4] = {0, 0, 0, 1};
};

extern PreviewWindow* viewer;

// GLUT's modifier bits (1 Shift, 2 Ctrl, 4 Alt) as TW_KMOD_* bits.
int32_t glutToTwModifiers(int glutModifiers);

// Callbacks of the bar "TweakBar" (client data: the viewer): objRotation as
// four floats x, y, z, w; autoRotate as a bool.
void setObjRotationCB(const void* value, void* clientData);
void getObjRotationCB(void* value, void* clientData);
void setAutoRotateCB(const void* value, void* clientData);
void getAutoRotateCB(void* value, void* clientData);

// GLUT callbacks registered by main.
void displayCallback();
void reshapeCallback(int width, int height);
void mouseCallback(int button, int state, int x, int y);
void motionCallback(int x, int y);
void keyboardCallback(unsigned char key, int x, int y);
void specialCallback(int key, int x, int y);

// Releases the viewer, the plug-in list and the bars, shuts the crystal
// renderer down and ends the process with exit code 0.
[[noreturn]] void exitViewer();
// The whole file as a zero-terminated buffer the caller frees (delete[]), or
// null when it cannot be read ("File '%s' not found") or is empty.
char* readTextFile(const char* path);
