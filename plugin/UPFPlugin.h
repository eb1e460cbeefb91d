#pragma once
// The balancing plug-in: the user's whole access to the balancing core. It
// owns the bars "Uprightify" (commands and document settings) and
// "Statistics" (read-outs and optimiser weights), adds a transparency group,
// the corner threshold and the plane offset to the viewer's hidden bar, and
// holds all interaction state. Session objects are reached through
// SessionState; the plug-in owns none of them.
//
// Where things are:
//   UPFPlugin.cpp         object, registration, bars (init), panel states
//   Commands.cpp          the four buttons and the file names they use
//   SettingCallbacks.cpp  set/get callbacks of the bars, handle helpers
//   Picking.cpp           surface, support and handle picks
//   SceneDrawing.cpp      camera matrices of the frame, scene drawing
//   Input.cpp             keys, mouse modes and drags
//   FrameUpdate.cpp       per-frame optimiser step and statistics
// Main thread only.
#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "PreviewPlugin.h"
#include "TweakBar.h"

class DeformableMesh;
class HandleSet;

enum MouseModeType : int32_t {
    NOTHING = 0,
    TRANSLATE = 1,
    SCALE = 2,
    CREATE = 3,
    SET_SUPPORT = 4,
    MOVE_TARGET = 5,
};

class UPFPlugin : public PreviewPlugin {
public:
    // Sets the fields and appends the object to pluginList.
    UPFPlugin();
    ~UPFPlugin();
    UPFPlugin(const UPFPlugin&) = delete;
    UPFPlugin& operator=(const UPFPlugin&) = delete;

    void init(PreviewWindow* viewer) override;
    void preDraw(int32_t time) override;
    void draw(int32_t time) override;
    bool mouseDown(int32_t x, int32_t y, int32_t button, int32_t modifiers) override;
    bool mouseUp(int32_t x, int32_t y, int32_t button, int32_t modifiers) override;
    bool mouseMove(int32_t x, int32_t y) override;
    bool mouseScroll(int32_t x, int32_t y, float delta) override { return false; }
    bool keyDown(unsigned char key, int32_t modifiers, int32_t x, int32_t y) override;
    void resize(int32_t width, int32_t height) override {}

    // === Camera and scene drawing (SceneDrawing.cpp)
    void setupCamera();
    void setSceneViewport();
    void loadCameraMatrices();
    void setupLight();
    void fitView(double centre[3], float& scale);
    void drawFloor();
    void drawOuterSurface();
    void drawCrystal();
    void drawOpaque();

    MouseModeType mouseMode = NOTHING;
    std::string cfgNewFile = ".upf";
    int32_t cfgFileIndex = 0;
    int32_t meshFileIndex = 0;
    int32_t optFileIndex = 0;
    int32_t lastFrameTime = 0;
    uint32_t nbV = 0, nbF = 0, nbVox = 0;
    uint32_t FPS = 0;
    MouseModeType mouseModeShown = NOTHING;
    float mass = 0, E1o1 = 0, E1o2 = 0, E1s = 0, E2 = 0, E = 0;
    float stabObj[2] = {0, 0};
    float objColor[2][3] = {{0, 0, 0}, {0, 0, 0}};
    bool shadows = true;
    bool crystal = true;
    bool naiveMode = false;
    TwBar* mainBar = nullptr;
    TwBar* statsBar = nullptr;
    bool buttonDown = false;
    int32_t button = 0;
    bool dragging = false;
    int32_t pressX = 0, pressY = 0;
    double dragStartRotation[4] = {0, 0, 0, 0};  // x, y, z, w
    double dragStartPosition[3] = {0, 0, 0};
    double dragStartScale = 0;
    double scaleDelta = 0;
    double translationDelta[3] = {0, 0, 0};
    double rotationDelta[4] = {0, 0, 0, 0};  // x, y, z, w
    bool surfaceHit = false;
    double pickedSurfacePoint[3] = {0, 0, 0};
    bool supportHit = false;
    double pickedSupportPoint[3] = {0, 0, 0};
    int32_t selected = -1;
    bool displayInfo = false;
    float mediaExponent = 0;
    float mediaDensity = 0;
    float mediaColor[3] = {0, 0, 0};
    float innerSurfaceColor[4] = {0, 0, 0, 0};
    float outerSurfaceColor[4] = {0, 0, 0, 0};
    float planeOffset = 0;
    int32_t viewport[4] = {0, 0, 0, 0};
    double projection[16] = {};
    double squareProjection[16] = {};
    double view[16] = {};
    double lightView[16] = {};
    double model[16] = {};
    double modelview[16] = {};
    bool running = false;
    std::vector<std::string> meshNames;
    std::vector<std::string> configNames;
};

// The one plug-in object, built during static initialisation after the
// plug-in list and the glyph meshes.
extern UPFPlugin pluginInstance;

// === Panel states and bar glue (UPFPlugin.cpp)
void copyStdStringCB(std::string& destination, const std::string& source);
void resetUI();
void onObjectLoaded();
void onVoxelized();
// The preview renderer (and with it the shared voxelizer) rebuilt at the
// window's height. A voxelization leaves the voxelizer at the grid's
// resolution; after it, whether the preparation succeeded or not.
void resetPreview();
// " Uprightify/<variable> <setting> ", the one form of panel changes.
void defineVariable(const char* variable, const char* setting);

// === Commands (Commands.cpp): button callbacks, client data = the plug-in
void openCfgCB(void* clientData);
void voxelizeCB(void* clientData);
void saveCfgCB(void* clientData);
void resetCB(void* clientData);
std::string selectedConfigName();
std::string selectedMeshName();
std::string meshFilePath();
std::string optFileName(int32_t index);
std::string outerSTLFileName(int32_t index);
std::string innerSTLFileName(int32_t index);

// === Setting callbacks (SettingCallbacks.cpp), client data = the plug-in
void setCfgFileCB(const void* value, void* clientData);
void getCfgFileCB(void* value, void* clientData);
void setMultiObjCB(const void* value, void* clientData);
void getMultiObjCB(void* value, void* clientData);
void setCurrentObjCB(const void* value, void* clientData);
void getCurrentObjCB(void* value, void* clientData);
void setSupportModeCB(const void* value, void* clientData);
void getSupportModeCB(void* value, void* clientData);
void setFlatThresCB(const void* value, void* clientData);
void getFlatThresCB(void* value, void* clientData);
void setAngleObjCB(const void* value, void* clientData);
void getAngleObjCB(void* value, void* clientData);
void setMeshRotationCB(const void* value, void* clientData);
void getMeshRotationCB(void* value, void* clientData);
void setVoxResCB(const void* value, void* clientData);
void getVoxResCB(void* value, void* clientData);
void setBalanceModeCB(const void* value, void* clientData);
void getBalanceModeCB(void* value, void* clientData);
void setOptFileCB(const void* value, void* clientData);
void getOptFileCB(void* value, void* clientData);
void setHullDepthCB(const void* value, void* clientData);
void getHullDepthCB(void* value, void* clientData);
void setCornerThresholdCB(const void* value, void* clientData);
void getCornerThresholdCB(void* value, void* clientData);

// Handle and document helpers of the mouse interaction; indices out of range
// do nothing.
void toggleHandleFixed(int32_t i);
Eigen::Vector3d handlePosition(const HandleSet& handles, int32_t i);
// Scale of handle i := s clamped to [0.8, 1.4] (absolute, not a delta).
void setHandleScale(int32_t i, double s);
// rotation[current goal] := q (x, y, z, w, not normalised), then its plane frame.
void setObjectiveRotation(const double q[4]);
void moveHandlePoint(int32_t i, const double d[3]);
void eraseHandlePoint(int32_t i);

// === Picking (Picking.cpp), model coordinates, with the last frame's matrices
Eigen::Vector3d barycentricPoint(int32_t triangle, double b0, double b1, double b2);
bool pickSurfacePoint(double point[3], int32_t x, int32_t y, const double modelview[16],
                      const double projection[16], const int32_t viewport[4]);
bool pickSupportPoint(double point[3], int32_t x, int32_t y, const double modelview[16],
                      const double projection[16], const int32_t viewport[4]);
bool pickHandle(int32_t x, int32_t y, const double modelview[16], const double projection[16],
                const int32_t viewport[4], int32_t& index);
bool pickHandlePoint(int32_t x, int32_t y, const double modelview[16], const double projection[16],
                     const int32_t viewport[4], int32_t& index);

// === Scene drawing helpers (SceneDrawing.cpp)
void boundingBox(const DeformableMesh& mesh, double min[3], double max[3], double mean[3]);

// === Drag helpers (Input.cpp)
Eigen::Vector3d dragTranslate(const double p[3], int32_t x, int32_t y, int32_t x0, int32_t y0);
double dragScale(const double p[3], int32_t x, int32_t x0);
// Quaternion x, y, z, w.
void arcballRotate(const double c[3], int32_t x, int32_t y, int32_t x0, int32_t y0, double q[4]);
