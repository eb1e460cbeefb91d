// Set and get callbacks of the bars, and the handle helpers of the mouse
// interaction.
//
//   1. file choices: cfgFile, optFile
//   2. document settings: multiObj, supportMode, flatThres, angleObj,
//      meshRotation, voxRes, balanceMode (need an open configuration)
//   3. session settings: currentObj, hullDepth, corner threshold
//   4. handle and handle-point helpers
//
// A setter stores the value, then brings the dependent data up to date, from
// the heaviest follow-up (updateBalancing) to the lightest (corner normals).
// Getters of document settings leave the value untouched while no
// configuration is open.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Balancer.h"
#include "Carving.h"
#include "CarvingFile.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "PreviewWindow.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "Trackball.h"
#include "UPFPlugin.h"

namespace {

// The cast is unchecked: clientData must be the UPFPlugin pointer itself, exactly as it was
// converted to void*.
UPFPlugin& pluginOf(void* clientData) {
    return *static_cast<UPFPlugin*>(clientData);
}

// Reads 32 bits as unsigned, so the variable behind value must be that wide. A negative integer
// sent by a bar arrives as a very large number, which the range checks of the callers then treat
// as too high.
uint32_t asUint(const void* value) {
    return *static_cast<const uint32_t*>(value);
}

// The goal being edited; 0 or 1 (checked where it is set).
StabilityObjective& currentGoal() {
    // Dereferences the configuration without a test; each caller returns early when none is open.
    // The reference points into the configuration, so edits through it change the document
    // directly.
    return SessionState::config->objectives[SessionState::currentObj];
}

// After readOPT replaced the carving and the handles: the deformation
// follows, then the balancing.
void applyReadHandles() {
    refreshDeformation();
    updateBalancing();
}

}  // namespace

// === File choices

void setCfgFileCB(const void* value, void* clientData) {
    UPFPlugin& plugin = pluginOf(clientData);
    plugin.cfgFileIndex = static_cast<int32_t>(asUint(value));
    // Index 0 shows the fields for a new configuration name and its mesh; any other index hides
    // them.
    const char* visibility = plugin.cfgFileIndex == 0 ? "visible=true" : "visible=false";
    defineVariable("cfgNewFile", visibility);
    defineVariable("meshFile", visibility);
}

void getCfgFileCB(void* value, void* clientData) {
    *static_cast<uint32_t*>(value) = static_cast<uint32_t>(pluginOf(clientData).cfgFileIndex);
}

void setOptFileCB(const void* value, void* clientData) {
    UPFPlugin& plugin = pluginOf(clientData);
    // Stored before the balancer test, so a choice made too early for loading is remembered, and
    // setBalanceModeCB reads that file when the mode changes to IMPORTED.
    plugin.optFileIndex = static_cast<int32_t>(asUint(value));
    // A missing or unreadable file is skipped without a word.
    if (!SessionState::balancer) return;
    const std::string name = optFileName(plugin.optFileIndex);
    // The tests short-circuit: readOPT runs only on a readable file, and the deformation and
    // balancing follow only when it reports success.
    if (isFileReadable(name) && readOPT(name)) applyReadHandles();
}

void getOptFileCB(void* value, void* clientData) {
    *static_cast<uint32_t*>(value) = static_cast<uint32_t>(pluginOf(clientData).optFileIndex);
}

// === Document settings

void setMultiObjCB(const void* value, void* clientData) {
    if (!SessionState::config) return;
    const bool multiobj = *static_cast<const bool*>(value);
    SessionState::config->multiobj = multiobj;
    defineVariable("currentObj", multiobj ? "visible=true" : "visible=false");
    // Reset in both directions. Otherwise, switching to a single goal while goal 1 was being
    // edited would leave the setters working on goal 1 with its selector hidden.
    SessionState::currentObj = 0;
}

void getMultiObjCB(void* value, void* clientData) {
    if (!SessionState::config) return;
    *static_cast<bool*>(value) = SessionState::config->multiobj;
}

void setSupportModeCB(const void* value, void* clientData) {
    if (!SessionState::config) return;
    // 1 means standing and any other value means not standing; the getter answers with the same 1
    // and 0.
    const bool standing = asUint(value) == 1;
    SessionState::config->standing[SessionState::currentObj] = standing;
    updateSupport();
    // The flatness threshold affects only the support polygon of a standing goal, so it is locked
    // for the other kind.
    defineVariable("flatThres", standing ? "readwrite" : "readonly");
    UPFPlugin& plugin = pluginOf(clientData);
    if (plugin.viewer) resetRotation(plugin.viewer->objRotation);
}

void getSupportModeCB(void* value, void* clientData) {
    if (!SessionState::config) return;
    *static_cast<uint32_t*>(value) = SessionState::config->standing[SessionState::currentObj] ? 1u : 0u;
}

void setFlatThresCB(const void* value, void* clientData) {
    if (!SessionState::config) return;
    // The tolerance is kept even when the goal isn't standing or no mesh is loaded; only the
    // polygon rebuild below depends on both.
    currentGoal().contactTolerance = *static_cast<const float*>(value);
    if (SessionState::config->standing[SessionState::currentObj] && SessionState::mesh) {
        currentGoal().clear();
        currentGoal().buildSupportPolygon(*SessionState::mesh);
    }
}

void getFlatThresCB(void* value, void* clientData) {
    if (!SessionState::config) return;
    *static_cast<float*>(value) = static_cast<float>(currentGoal().contactTolerance);
}

void setAngleObjCB(const void* value, void* clientData) {
    if (!SessionState::config) return;
    currentGoal().angleObjective = *static_cast<const float*>(value);
    if (!SessionState::balancer) return;
    // The target must be renewed from the new angle and the current centre of mass before
    // balancing runs, or the balancing would still aim at the old target.
    currentGoal().updateTarget(getCenterOfMass());
    updateBalancing();
}

void getAngleObjCB(void* value, void* clientData) {
    if (!SessionState::config) return;
    *static_cast<float*>(value) = static_cast<float>(currentGoal().angleObjective);
}

void setMeshRotationCB(const void* value, void* clientData) {
    if (!SessionState::config) return;
    const float* q = static_cast<const float*>(value);  // x, y, z, w
    // Each product is formed in double, so large float components can't overflow when squared. A
    // NaN component makes the length NaN, which fails the "greater than 0" test below just as a
    // zero quaternion does.
    const double length =
        std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
    // No orientation to normalise to: keep the one there is.
    if (!(length > 0.0) || !std::isfinite(length)) return;
    const int i = SessionState::currentObj;
    // Eigen's constructor takes w first, while the bar sends it last. For example, the input (0,
    // 0, 3, 4) has length 5 and is stored as w = 0.8, z = 0.6.
    SessionState::config->rotation[i] =
        Eigen::Quaterniond(q[3] / length, q[0] / length, q[1] / length, q[2] / length);
    // The goal's plane frame follows from the rotation, so it is renewed before the support that
    // is updated next.
    SessionState::config->updatePlaneFrame(i);
    updateSupportOf(i);
}

void getMeshRotationCB(void* value, void* clientData) {
    if (!SessionState::config) return;
    const Eigen::Quaterniond& r = SessionState::config->rotation[SessionState::currentObj];
    float* q = static_cast<float*>(value);
    // Written in the x, y, z, w order that the setter reads, so a value survives the round trip
    // through the bar.
    q[0] = static_cast<float>(r.x());
    q[1] = static_cast<float>(r.y());
    q[2] = static_cast<float>(r.z());
    q[3] = static_cast<float>(r.w());
}

// Only stores the resolution; no grid is rebuilt here. Clamping is done on the unsigned value: 1
// becomes 2, and both 1000 and a wrapped negative number become 256.
void setVoxResCB(const void* value, void* clientData) {
    if (!SessionState::config) return;
    // The grid needs two cells a side; the voxelizer's tables end at 256.
    SessionState::config->voxelResolution =
        static_cast<int32_t>(std::clamp<uint32_t>(asUint(value), 2u, 256u));
}

void getVoxResCB(void* value, void* clientData) {
    if (!SessionState::config) return;
    *static_cast<uint32_t*>(value) = static_cast<uint32_t>(SessionState::config->voxelResolution);
}

void setBalanceModeCB(const void* value, void* clientData) {
    if (!SessionState::config) return;
    UPFPlugin& plugin = pluginOf(clientData);
    const uint32_t received = asUint(value);
    // Modes 0 to 3 are accepted as they are; anything larger falls back to EMPTY.
    const int32_t mode = received <= 3 ? static_cast<int32_t>(received) : EMPTY;
    const int32_t previous = SessionState::config->balanceMode;
    SessionState::config->balanceMode = mode;

    // Sending the current mode again recomputes nothing, which spares a costly balancing run.
    if (mode != previous && SessionState::balancer) {
        if (mode == IMPORTED) {
            // A missing or unreadable file recomputes nothing; the mode stays.
            const std::string name = optFileName(plugin.optFileIndex);
            if (isFileReadable(name) && readOPT(name)) applyReadHandles();
        } else {
            updateBalancing();
        }
    }
    // Outside the test above, so the file selector matches the mode even without a balancer or a
    // mode change.
    defineVariable("optFile", mode == IMPORTED ? "visible=true" : "visible=false");
}

void getBalanceModeCB(void* value, void* clientData) {
    if (!SessionState::config) return;
    const int32_t mode = SessionState::config->balanceMode;
    // A stored mode outside 0 to 3 has no entry to show, so the bar's value is left as it was.
    if (mode >= 0 && mode <= 3) *static_cast<uint32_t*>(value) = static_cast<uint32_t>(mode);
}

// === Session settings

void setCurrentObjCB(const void* value, void* clientData) {
    // Only goals 0 and 1 exist.
    const uint32_t goal = asUint(value);
    // Other values are ignored, which keeps the index valid for the per-goal arrays.
    if (goal <= 1) SessionState::currentObj = static_cast<int32_t>(goal);
}

void getCurrentObjCB(void* value, void* clientData) {
    *static_cast<uint32_t*>(value) = static_cast<uint32_t>(SessionState::currentObj);
}

void setHullDepthCB(const void* value, void* clientData) {
    SessionState::hullDepth = static_cast<int32_t>(asUint(value));
    if (SessionState::balancer) updateBalancing();
}

void getHullDepthCB(void* value, void* clientData) {
    *static_cast<uint32_t*>(value) = static_cast<uint32_t>(SessionState::hullDepth);
}

void setCornerThresholdCB(const void* value, void* clientData) {
    if (!SessionState::config || !SessionState::mesh) return;
    SessionState::mesh->cornerThreshold = *static_cast<const double*>(value);
    SessionState::mesh->computeCornerNormals();
}

// Unlike the getters of document settings, this one writes a value in every case: 20 when there is
// no configuration or mesh.
void getCornerThresholdCB(void* value, void* clientData) {
    *static_cast<double*>(value) =
        SessionState::config && SessionState::mesh ? SessionState::mesh->cornerThreshold : 20.0;
}

// === Handle and handle-point helpers

namespace {

bool isHandle(int32_t i) {
    return SessionState::handles && i >= 0 && i < SessionState::handles->handleCount;
}

// The sign is tested before the cast, since a negative index would turn into a huge unsigned one.
bool isHandlePoint(int32_t i) {
    return SessionState::config && i >= 0 &&
           static_cast<std::size_t>(i) < SessionState::config->vertexHandles.size();
}

}  // namespace

void toggleHandleFixed(int32_t i) {
    if (!isHandle(i)) return;
    SessionState::handles->fixed[i] = !SessionState::handles->fixed[i];
}

// The bound is the number of stored positions, not handleCount. An index outside it yields the
// origin, so callers can't tell that case from a handle located there.
Eigen::Vector3d handlePosition(const HandleSet& handles, int32_t i) {
    if (i < 0 || i >= handles.positions.cols()) return Eigen::Vector3d::Zero();
    return handles.positions.col(i);
}

void setHandleScale(int32_t i, double s) {
    // NaN is rejected first because std::clamp would pass it through: its comparisons with the
    // limits are both false. Other values are limited, so 0.5 becomes 0.8 and 2 becomes 1.4.
    if (!isHandle(i) || std::isnan(s)) return;
    SessionState::handles->scales[i] = std::clamp(s, 0.8, 1.4);
}

// Takes x, y, z, w like setMeshRotationCB, but stores q without normalising it and leaves the
// support alone. The caller must pass a unit quaternion and update the support itself when needed.
void setObjectiveRotation(const double q[4]) {
    if (!SessionState::config) return;
    const int i = SessionState::currentObj;
    SessionState::config->rotation[i] = Eigen::Quaterniond(q[3], q[0], q[1], q[2]);
    SessionState::config->updatePlaneFrame(i);
}

void moveHandlePoint(int32_t i, const double d[3]) {
    if (!isHandlePoint(i)) return;
    SessionState::config->vertexHandles[static_cast<std::size_t>(i)] += Eigen::Vector3d(d[0], d[1], d[2]);
}

// Later points move down by one: after erasing point 1 of four, the former points 2 and 3 are 1
// and 2. An index kept elsewhere, such as the selection, must be adjusted by its owner.
void eraseHandlePoint(int32_t i) {
    if (!isHandlePoint(i)) return;
    std::vector<Eigen::Vector3d>& points = SessionState::config->vertexHandles;
    points.erase(points.begin() + i);
}
