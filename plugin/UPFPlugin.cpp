// The plug-in object, its bars and the three panel states of a session.
//
//   1. the object and its registration
//   2. init: the bars "Uprightify" and "Statistics", the variables on "TweakBar"
//   3. panel states: resetUI, onObjectLoaded, onVoxelized
#include "UPFPlugin.h"

#include <iostream>
#include <string>
#include <vector>

#include "Crystal.h"
#include "DeformableMesh.h"
#include "ModelConfig.h"
#include "PreviewWindow.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "Trackball.h"
#include "VoxelGrid.h"

// No init_priority: constructed after the plug-in list and the glyph meshes,
// which carry theirs (PreviewPlugin.h).
UPFPlugin pluginInstance;

// === The object

UPFPlugin::UPFPlugin() {
    // Only the pointer is handed over here. The fields hold their in-class defaults, and the
    // viewer pointer, the bars and the name lists stay empty until init fills them.
    registerPlugin(this);
}

UPFPlugin::~UPFPlugin() {
    // The bars are gone by now (the viewer's exit handler deletes them).
    configNames.clear();
    meshNames.clear();
    cfgNewFile.clear();
}

namespace {

// An entry with a comma would split into two enumeration labels and shift
// every later value off its list index, so such names are not offered.
void dropNamesWithCommas(std::vector<std::string>& names) {
    // The kept names stay in their old order and close up the gaps. From {"a.obj", "b,c.obj",
    // "d.obj"} the middle entry goes, and "d.obj" moves from index 2 to index 1.
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (name.find(',') == std::string::npos)
            kept.push_back(name);
        else
            std::cout << "Warning: \"" << name << "\" contains a comma and is not offered" << std::endl;
    }
    // The filtered list replaces the caller's own, so the labels on the bar and the list that a
    // chosen value indexes come from the same entries.
    names.swap(kept);
}

// A comma is written only once there is text, so an empty first label leaves no empty entry at the
// front. "New..." with {"a.upf", "b.upf"} gives "New...,a.upf,b.upf", where name i has the value i
// + 1. An empty first label with {"x.obj", "y.obj"} gives "x.obj,y.obj", where the value is the
// list index itself.
std::string joinNames(const std::string& first, const std::vector<std::string>& names) {
    std::string text = first;
    for (const std::string& name : names) {
        if (!text.empty()) text += ",";
        text += name;
    }
    return text;
}

}  // namespace

// === init

void UPFPlugin::init(PreviewWindow* window) {
    std::cout << "LOADING UPF PLUGIN..." << std::endl;

    // Both lists must be read and filtered before the enumerations below are built from them.
    // Changing a list afterwards would leave its labels and values out of step with it.
    listDirectory("data/configs/", ".upf", configNames);
    listDirectory("data/meshes/", ".obj", meshNames);
    dropNamesWithCommas(configNames);
    dropNamesWithCommas(meshNames);

    // The panel states reach the window through this pointer and test it for null first, so a
    // session can run its state changes without a window.
    viewer = window;

    // --- Bar "Uprightify": commands and document settings
    mainBar = TwNewBar("Uprightify");
    TwDefine(" Uprightify size='300 397' text=light alpha=255 color='40 40 40' position='3 3'");
    // AntTweakBar writes an edited TW_TYPE_STDSTRING variable through this callback, so it has to
    // be registered for the text field cfgNewFile to be editable.
    TwCopyStdStringToClientFunc(copyStdStringCB);

    // AntTweakBar numbers the labels from 0, so value 0 is "New..." and the configurations start
    // at 1. resetUI and onObjectLoaded test cfgFileIndex against 0 for this reason.
    const TwType cfgFileType =
        TwDefineEnumFromString("CfgFileType", joinNames("New...", configNames).c_str());
    TwAddVarCB(mainBar, "cfgFile", cfgFileType, setCfgFileCB, getCfgFileCB, this, " label='Config file :' ");
    TwAddVarRW(mainBar, "cfgNewFile", TW_TYPE_STDSTRING, &cfgNewFile, " label=' ' ");
    // No leading entry; with no mesh the enumeration has no value at all.
    const TwType meshFileType = TwDefineEnumFromString("MeshFileType", joinNames("", meshNames).c_str());
    // The library writes the chosen value straight into meshFileIndex, with no callback in
    // between. The configuration choice above goes through its set callback instead.
    TwAddVarRW(mainBar, "meshFile", meshFileType, &meshFileIndex, " label='Mesh file :' ");
    TwAddButton(mainBar, "openCfg", openCfgCB, this, " label='Open/Create' ");
    TwAddButton(mainBar, "saveCfg", saveCfgCB, this, " label='Save' ");
    TwAddSeparator(mainBar, "sep1", nullptr);
    // This row and others below start hidden, and the panel states switch them by name. The second
    // argument must therefore match the string passed to defineVariable exactly; renaming one
    // means renaming both.
    TwAddVarCB(mainBar, "multiObj", TW_TYPE_BOOLCPP, setMultiObjCB, getMultiObjCB, this,
               " visible=false label='Multiple objectives' ");
    // The range 0 to 1 covers the two goals that onObjectLoaded prepares. The row is shown only
    // when the configuration has multiobj set.
    TwAddVarCB(mainBar, "currentObj", TW_TYPE_UINT32, setCurrentObjCB, getCurrentObjCB, this,
               " visible=false label='Current objective' min=0 max=1 step=1 ");
    // The type is created without labels. The enum='...' list in the variable's own definition
    // supplies them, together with their values.
    const TwType supportModeType = TwDefineEnum("SupportModeType", nullptr, 0);
    TwAddVarCB(mainBar, "supportMode", supportModeType, setSupportModeCB, getSupportModeCB, this,
               " visible=false label='Stand/Suspend' enum='0 {Suspended}, 1 {Standing}' ");
    TwAddVarCB(mainBar, "flatThres", TW_TYPE_FLOAT, setFlatThresCB, getFlatThresCB, this,
               " visible=false label='Flatten threshold' min=0.0 max=0.1 step=0.005 ");
    TwAddVarCB(mainBar, "angleObj", TW_TYPE_FLOAT, setAngleObjCB, getAngleObjCB, this,
               " visible=false label='Angle objective' min=0 max=45 step=1 ");
    TwAddVarCB(mainBar, "meshRotation", TW_TYPE_QUAT4F, setMeshRotationCB, getMeshRotationCB, this,
               " visible=false label='Mesh rotation' opened=true ");
    TwAddVarCB(mainBar, "voxRes", TW_TYPE_UINT32, setVoxResCB, getVoxResCB, this,
               " visible=false label='Voxel grid resolution' max=256 step=2 ");
    TwAddButton(mainBar, "voxelize", voxelizeCB, this, " label='Voxelize' ");
    TwAddSeparator(mainBar, "sep2", " ");
    const TwType balanceModeType = TwDefineEnum("BalanceModeType", nullptr, 0);
    TwAddVarCB(mainBar, "balanceMode", balanceModeType, setBalanceModeCB, getBalanceModeCB, this,
               " label='Balancing algorithm' visible=false enum='0 {Plane Carving}, 1 {Empty}, 2 {Full}, 3 "
               "{Imported}' ");
    TwAddVarCB(mainBar, "optFile", TW_TYPE_UINT32, setOptFileCB, getOptFileCB, this,
               " label='Optimization file :' visible=false min=0 max=100 step=1 ");
    TwAddVarCB(mainBar, "hullDepth", TW_TYPE_UINT32, setHullDepthCB, getHullDepthCB, this,
               " visible=false label='Hull voxel thickness' min=0 max=10 step=1 ");
    // This row has no label option, so its name is what the user sees. It is bound to static
    // session state and no panel state hides it or resets its value.
    TwAddVarRW(mainBar, "Use scaling", TW_TYPE_BOOLCPP, &SessionState::useScaling, "");
    TwAddButton(mainBar, "reset", resetCB, this, " label='Reset' ");
    TwAddSeparator(mainBar, "sep3", nullptr);
    TwAddVarRW(mainBar, "Naive mode", TW_TYPE_BOOLCPP, &naiveMode, "key=F8 ");
    TwAddVarRW(mainBar, "Fixed mu", TW_TYPE_BOOLCPP, &SessionState::fixedMu, "key=F7 ");
    TwAddVarRW(mainBar, "Display info", TW_TYPE_BOOLCPP, &displayInfo, "key=F6 ");

    // --- Bar "Statistics": read-outs and the optimiser's weights
    statsBar = TwNewBar("Statistics");
    // The first bar starts at y = 3 and is 397 high, so it ends at 400. Starting this one at 403
    // leaves the same gap of 3 between the bars; a change of either height has to be carried over
    // here.
    TwDefine(
        " Statistics size='300 314' text=light alpha=255 color='40 40 40' position='3 403' valueswidth=100");
    // Each row of objColor decays to a pointer to its first float, so the loop writes into the
    // array itself and both swatches start black.
    for (float* colour : objColor) colour[0] = colour[1] = colour[2] = 0.0f;
    // The read-outs are bound by address, and AntTweakBar reads the fields again whenever it
    // refreshes the bar. The plug-in must therefore stay where it is for as long as the bars
    // exist, which the single static object does.
    TwAddVarRO(statsBar, "FPS", TW_TYPE_UINT32, &FPS, " label='FPS :' ");
    TwAddVarRO(statsBar, "nbV", TW_TYPE_UINT32, &nbV, " label='Vertices :' ");
    TwAddVarRO(statsBar, "nbF", TW_TYPE_UINT32, &nbF, " label='Triangles :' ");
    TwAddVarRO(statsBar, "nbVox", TW_TYPE_UINT32, &nbVox, " label='Voxels :' ");
    const TwType mouseModeType = TwDefineEnum("MouseModeType", nullptr, 0);
    // The labels repeat the values of MouseModeType by hand, so a mode added to the enumeration
    // needs its label here too. The row shows mouseModeShown, a field separate from the mouseMode
    // that the panel states reset.
    TwAddVarRO(statsBar, "mouseMode", mouseModeType, &mouseModeShown,
               " label='Mode :' enum='0 {NOTHING}, 1 {TRANSLATE}, 2 {SCALE}, 3 {CREATE}, 4 {SET_SUPPORT}, 5 "
               "{MOVE_TARGET}'  ");
    TwAddVarRO(statsBar, "mass", TW_TYPE_FLOAT, &mass, " label='Mass :' ");
    TwAddVarRO(statsBar, "E1o1", TW_TYPE_FLOAT, &E1o1, " label='Energy 1 (obj1) :' ");
    TwAddVarRO(statsBar, "E1o2", TW_TYPE_FLOAT, &E1o2, " label='Energy 1 (obj2) :' ");
    TwAddVarRO(statsBar, "E1s", TW_TYPE_FLOAT, &E1s, " label='Energy 1 :' ");
    TwAddVarRO(statsBar, "E2", TW_TYPE_FLOAT, &E2, " label='Energy 2 :' ");
    TwAddVarRO(statsBar, "E", TW_TYPE_FLOAT, &E, " label='Energy :' ");
    TwAddVarRW(statsBar, "step", TW_TYPE_DOUBLE, &SessionState::step,
               " label='Stepsize :' precision=2 min=0 step=0.1 max=2");
    TwAddVarRW(statsBar, "startstep", TW_TYPE_DOUBLE, &SessionState::startstep,
               " label='Start stepsize :' precision=2 min=0 step=0.1 max=2");
    TwAddVarRW(statsBar, "lambda", TW_TYPE_DOUBLE, &SessionState::lambda,
               " label='Lambda :' precision=2 min=0 step=0.1 max=500");
    // gradientStep blends the two energy gradients with the weights lambda * mu and 1 - mu. The
    // limits 0 and 1 keep the second weight from turning negative.
    TwAddVarRW(statsBar, "mu", TW_TYPE_DOUBLE, &SessionState::mu,
               " label='Mu :' precision=2 min=0 max=1 step=0.1");
    TwAddVarRO(statsBar, "stabObj1", TW_TYPE_FLOAT, &stabObj[0], " label='Stab. obj 1 :' precision=2 ");
    TwAddVarRO(statsBar, "stabObj2", TW_TYPE_FLOAT, &stabObj[1], " label='Stab. obj 2 :' precision=2 ");
    TwAddVarRO(statsBar, "Obj. 1", TW_TYPE_COLOR3F, objColor[0], " colormode=hls ");
    TwAddVarRO(statsBar, "Obj. 2", TW_TYPE_COLOR3F, objColor[1], " colormode=hls ");

    // --- The viewer's bar "TweakBar": transparency, corner threshold, plane offset
    mediaExponent = 0.3f;
    mediaDensity = 0.7f;
    // AntTweakBar's float colours run from 0 to 1, so the byte levels are divided by 255; 158
    // becomes about 0.62. The float literal matters, as an integer division would give 0.
    mediaColor[0] = 158 / 255.0f;
    mediaColor[1] = 189 / 255.0f;
    mediaColor[2] = 248 / 255.0f;
    outerSurfaceColor[0] = 158 / 255.0f;
    outerSurfaceColor[1] = 189 / 255.0f;
    outerSurfaceColor[2] = 248 / 255.0f;
    // The fourth component is the alpha value. 74 / 255 is about 0.29, so the outer surface starts
    // fainter than the inner one with 138 / 255, about 0.54.
    outerSurfaceColor[3] = 74 / 255.0f;
    innerSurfaceColor[0] = 238 / 255.0f;
    innerSurfaceColor[1] = 250 / 255.0f;
    innerSurfaceColor[2] = 0 / 255.0f;
    innerSurfaceColor[3] = 138 / 255.0f;
    TwBar* tweakBar = window ? window->tweakBar : nullptr;
    TwAddVarRW(tweakBar, "Media exponent", TW_TYPE_FLOAT, &mediaExponent,
               " group='Transparency' min=0.0 max=2.0 step=0.02 ");
    TwAddVarRW(tweakBar, "Media density", TW_TYPE_FLOAT, &mediaDensity,
               " group='Transparency' min=0.0 max=5.0 step=0.1 ");
    TwAddVarRW(tweakBar, "Media color", TW_TYPE_COLOR3F, mediaColor, " group='Transparency' colormode=hls");
    TwAddVarRW(tweakBar, "Outer surface color", TW_TYPE_COLOR4F, outerSurfaceColor, " group='Transparency'");
    TwAddVarRW(tweakBar, "Inner surface color", TW_TYPE_COLOR4F, innerSurfaceColor, " group='Transparency'");
    TwAddVarCB(tweakBar, "Corner threshold", TW_TYPE_DOUBLE, setCornerThresholdCB, getCornerThresholdCB, this,
               " min=0 max=180 step=2 ");
    TwAddVarRW(tweakBar, "Plane offset", TW_TYPE_FLOAT, &planeOffset, " min=-0.7 max=0.7 step=0.02 ");

    std::cout << "\t [done]" << std::endl;
}

// The source string belongs to the library and the destination to the program, so the assignment
// makes the program's string hold its own copy.
void copyStdStringCB(std::string& destination, const std::string& source) {
    destination = source;
}

// With "meshFile" and "readwrite" the definition reads " Uprightify/meshFile readwrite ". The
// bar's name is fixed in the text, so this reaches only variables that init added to mainBar.
void defineVariable(const char* variable, const char* setting) {
    const std::string definition = std::string(" Uprightify/") + variable + " " + setting + " ";
    TwDefine(definition.c_str());
}

// === Panel states

void resetUI() {
    // Without a configuration the call changes nothing at all, neither the rows nor the
    // interaction fields.
    if (!SessionState::config) return;
    UPFPlugin& plugin = pluginInstance;

    if (plugin.cfgFileIndex == 0) defineVariable("meshFile", "visible=true");
    defineVariable("meshFile", "readwrite");
    for (const char* name : {"multiObj", "currentObj", "supportMode", "flatThres", "angleObj", "meshRotation",
                             "voxRes", "balanceMode", "hullDepth"})
        defineVariable(name, "visible=false");
    // Visibility and write access are separate properties of a row. onVoxelized makes five of
    // these rows read-only, and without this loop they would still be locked when onObjectLoaded
    // shows them for the next object.
    for (const char* name : {"cfgFile", "multiObj", "supportMode", "flatThres", "meshRotation", "voxRes"})
        defineVariable(name, "readwrite");

    plugin.dragging = false;
    plugin.buttonDown = false;
    plugin.button = 0;
    plugin.mouseMode = NOTHING;
    plugin.shadows = true;
    plugin.crystal = true;
    plugin.displayInfo = false;
    // Index 0 is a valid selection, so -1 stands for none.
    plugin.selected = -1;
    plugin.running = false;

    clearObject();
}

// The configuration and the mesh must both exist before this is called, as they are dereferenced
// without a test. Only the viewer may be null, in which case the camera steps are skipped.
void onObjectLoaded() {
    UPFPlugin& plugin = pluginInstance;
    ModelConfig& config = *SessionState::config;
    DeformableMesh& mesh = *SessionState::mesh;

    plugin.nbV = static_cast<uint32_t>(mesh.vertexCount);
    plugin.nbF = static_cast<uint32_t>(mesh.faceCount);
    plugin.button = 0;
    plugin.mouseMode = NOTHING;
    plugin.running = false;
    plugin.dragging = false;
    plugin.buttonDown = false;

    if (plugin.viewer) {
        // The scale is passed by reference, and the centre as an array, so fitView works on the
        // viewer's own fields. The translation is then set to fixed values, whatever the previous
        // object left there.
        plugin.fitView(plugin.viewer->modelCenter, plugin.viewer->modelScale);
        plugin.viewer->translation[0] = 0.0;
        plugin.viewer->translation[1] = -0.1;
        plugin.viewer->translation[2] = 0.0;
    }

    // Both goals, whatever multiobj says: a second goal switched on later
    // finds its support ready.
    for (int i = 0; i < 2; ++i) {
        if (!config.standing[i]) continue;
        // Clearing comes first so that the support polygon is built afresh from the mesh just
        // loaded.
        config.objectives[i].clear();
        config.objectives[i].buildSupportPolygon(mesh);
    }

    if (plugin.viewer) resetRotation(plugin.viewer->objRotation);

    // Value 0 is "New...", which needs both a file name and a mesh from the user. An existing
    // configuration needs neither, so both rows are hidden.
    const char* newFileVisibility = plugin.cfgFileIndex == 0 ? "visible=true" : "visible=false";
    defineVariable("cfgNewFile", newFileVisibility);
    defineVariable("meshFile", newFileVisibility);

    defineVariable("multiObj", "visible=true");
    // There is no branch that hides the row, because init creates it hidden and resetUI hides it
    // again between objects.
    if (config.multiobj) defineVariable("currentObj", "visible=true");
    for (const char* name : {"supportMode", "flatThres", "angleObj", "meshRotation", "voxRes"})
        defineVariable(name, "visible=true");
}

// The voxel grid must already be stored in SessionState, since its count is read without a test.
void onVoxelized() {
    UPFPlugin& plugin = pluginInstance;

    plugin.nbVox = static_cast<uint32_t>(SessionState::voxelGrid->voxelCount);
    plugin.dragging = false;
    plugin.buttonDown = false;
    plugin.button = 0;
    plugin.mouseMode = NOTHING;
    plugin.running = false;
    // A handle-point index from CREATE means nothing among the new handles.
    plugin.selected = -1;

    defineVariable("balanceMode", "visible=true");
    defineVariable("hullDepth", "visible=true");
    // These settings are locked while the grid exists, and resetUI unlocks them. currentObj and
    // angleObj are not in the list and stay editable.
    for (const char* name : {"multiObj", "supportMode", "flatThres", "meshRotation", "voxRes"})
        defineVariable(name, "readonly");

    resetPreview();
}

// The height is tested while it is still signed. Cast first, a height of -1 would become
// 4294967295 and pass as a huge size.
void resetPreview() {
    const PreviewWindow* viewer = pluginInstance.viewer;
    // A minimised window (height 0) gets its preview with the next reshape.
    if (viewer && viewer->windowHeight >= 1)
        crystalInit(static_cast<uint32_t>(viewer->windowHeight), 1.0f, 40.0f);
}
