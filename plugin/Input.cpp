// Keys, mouse modes and drags of the balancing plug-in.
//
//   keyDown                 drawing switches, mode keys, optimiser on/off, 'b', 'r'
//   mouseDown / mouseUp     right clicks of the modes, start and end of drags
//   mouseMove               hover picking, and the drag of the current mode
//   dragTranslate, dragScale, arcballRotate   mouse motion to edits
#include <GL/glew.h>
#include <GL/glu.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "Balancer.h"
#include "Carving.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "PreviewWindow.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "Trackball.h"
#include "UPFPlugin.h"

namespace {

// A control key arrives as the position of its letter in the alphabet: B is the second letter, so
// Ctrl+B is 2, and Ctrl+E is 5.
constexpr unsigned char KEY_TOGGLE_SHADOWS = 2;  // Ctrl+B, F2
constexpr unsigned char KEY_TOGGLE_CRYSTAL = 3;  // Ctrl+C, F3
constexpr unsigned char KEY_AUTO_ROTATE = 4;     // Ctrl+D, F4
constexpr unsigned char KEY_RESET_ROTATION = 5;  // Ctrl+E, F5
constexpr unsigned char KEY_ENTER = 13;

// Puts the drag deltas back to no change. The rotation is a quaternion stored x, y, z, w, so its
// identity has the 1 in the last place.
void resetDragTransform(UPFPlugin& plugin) {
    plugin.scaleDelta = 0.0;
    std::fill(plugin.translationDelta, plugin.translationDelta + 3, 0.0);
    plugin.rotationDelta[0] = plugin.rotationDelta[1] = plugin.rotationDelta[2] = 0.0;
    plugin.rotationDelta[3] = 1.0;
}

// Indices kept in "selected" can outlive what they pointed at (a voxelization
// renumbers handles, an erase shortens the point list): check before use.
bool isHandle(int32_t i) {
    // The count and both arrays are tested because the callers index positions and scales
    // directly; an index valid in one but past the end of another is refused.
    return SessionState::handles != nullptr && i >= 0 && i < SessionState::handles->handleCount &&
           i < SessionState::handles->positions.cols() && i < SessionState::handles->scales.size();
}
bool isHandlePoint(int32_t i) {
    return SessionState::config != nullptr && i >= 0 &&
           i < static_cast<int32_t>(SessionState::config->vertexHandles.size());
}

// After a handle edit: recompute the balancing, and start the optimiser when
// the first goal's centre of mass has left its support.
void recomputeAndStart(UPFPlugin& plugin) {
    // Without a balancer there is no centre of mass to judge, so an edit does not start the
    // optimiser here.
    if (SessionState::balancer == nullptr) return;
    updateBalancing();
    // Read after the update, so the status describes the edited shape. Only OUTSIDE starts the
    // optimiser; UNSATISFIED leaves it as it was, and the second goal is not consulted.
    if (objectiveStatus(getCenterOfMass(), 0) == OUTSIDE) {
        // The flag only requests work: preDraw makes one step per frame while it is set, and
        // clears it when a step returns false or throws.
        plugin.running = true;
        SessionState::iterationTime = 0.0;
        SessionState::iterationCount = 0;
    }
}

}  // namespace

// === Keys

bool UPFPlugin::keyDown(unsigned char key, int32_t modifiers, int32_t x, int32_t y) {
    // Drawing switches work with or without a document and never take the key.
    switch (key) {
        case KEY_TOGGLE_SHADOWS:
            shadows = !shadows;
            break;
        case KEY_TOGGLE_CRYSTAL:
            crystal = !crystal;
            break;
        case KEY_AUTO_ROTATE:
            if (viewer != nullptr) viewer->autoRotate = !viewer->autoRotate;
            break;
        case KEY_RESET_ROTATION:
            if (viewer != nullptr) resetRotation(viewer->objRotation);
            break;
        default:
            break;
    }
    ModelConfig* config = SessionState::config;
    // While a support point is being set, the keys below, '0' included, are ignored and passed on;
    // a right click with a surface point under the cursor ends the mode in mouseDown.
    if (config == nullptr || mouseMode == SET_SUPPORT) return false;

    // The angle is in radians, so a press turns the view by about 5.7 degrees. The key is not
    // taken and runs on through the tests below.
    if (key == 'd' && viewer != nullptr) viewer->autoRotateAngle -= 0.1;
    if (key == 'f' && viewer != nullptr) viewer->autoRotateAngle += 0.1;
    if (key == '0') {
        mouseMode = NOTHING;
        return true;
    }
    if (key == KEY_ENTER && config->multiobj) {
        // Swaps goals 0 and 1: 1 - 0 is 1 and 1 - 1 is 0. With a single goal the index must stay
        // put, hence the test of multiobj.
        SessionState::currentObj = 1 - SessionState::currentObj;
        return true;
    }

    // An equality, not a bit test: Alt together with Shift or Ctrl does not count as Alt.
    const bool alt = modifiers == TW_KMOD_ALT;
    // The grid divides the modes: with one, Alt selects the handle edits; without one, Alt selects
    // the set-up modes for handle points, support and target rotation.
    if (SessionState::voxelGrid != nullptr) {
        if (alt) {
            resetDragTransform(*this);
            if (key == 't') {
                mouseMode = TRANSLATE;
                return true;
            }
            if (key == 'z') {
                mouseMode = SCALE;
                return true;
            }
        }
        if (key == ' ') {
            // The counters restart on both switching on and switching off. Returning here also
            // keeps the current mouse mode, which the line after this block would drop.
            SessionState::iterationTime = 0.0;
            SessionState::iterationCount = 0;
            running = !running;
            return true;
        }
        // With a grid, a key that reaches this point ends the current mode, even one that acts
        // further down, such as 'b'.
        mouseMode = NOTHING;
    } else if (alt) {
        if (key == 'e') {
            mouseMode = CREATE;
            return true;
        }
        if (key == 'g') {
            // A goal marked as standing takes no picked support point, so the mode is not entered
            // and the key is passed on.
            if (config->standing[SessionState::currentObj]) return false;
            mouseMode = SET_SUPPORT;
            return true;
        }
        if (key == 'h') {
            mouseMode = MOVE_TARGET;
            return true;
        }
    }

    if (key == 'b') {
        // Stored even before there is a balancer; the recomputation happens only when one exists.
        config->balanceMode = PLANE_CARVING;
        if (SessionState::balancer != nullptr) updateBalancing();
    } else if (key == 'r' && SessionState::voxelGrid != nullptr) {
        resetHandles();
    }
    return false;
}

// === Mouse buttons

bool UPFPlugin::mouseDown(int32_t x, int32_t y, int32_t button, int32_t modifiers) {
    ModelConfig* config = SessionState::config;
    if (config == nullptr) return false;
    pressX = x;
    pressY = y;
    // Set for whichever button is pressed. Until the release mouseMove does no hover picking, so
    // "selected" keeps the index found before the press.
    buttonDown = true;
    this->button = button;

    if (button == 2) {
        switch (mouseMode) {
            case CREATE:
                // A handle point under the cursor wins over the surface: the click erases it
                // instead of adding another beside it.
                if (isHandlePoint(selected)) {
                    eraseHandlePoint(selected);
                    // The list has become shorter, so the old index could now name a different
                    // point: after erasing 2 of 0 to 4, the former 3 would sit at 2.
                    selected = -1;
                } else if (surfaceHit) {
                    // Only a point found under the cursor now: a click beside the
                    // model must not add the last (or the initial) candidate.
                    config->vertexHandles.push_back(Eigen::Map<const Eigen::Vector3d>(pickedSurfacePoint));
                }
                return true;
            case SET_SUPPORT:
                // The point comes from the last hover. A miss keeps the mode on, so the user can
                // click again; a hit stores the point for the current goal and leaves the mode.
                if (supportHit) {
                    config->supportPoint[SessionState::currentObj] =
                        Eigen::Map<const Eigen::Vector3d>(pickedSupportPoint);
                    mouseMode = NOTHING;
                }
                return true;
            default:
                if (SessionState::voxelGrid != nullptr && isHandle(selected)) {
                    toggleHandleFixed(selected);
                    return true;
                }
                return false;
        }
    }
    if (button == 0) {
        switch (mouseMode) {
            case TRANSLATE:
            case SCALE:
                // Without a handle under the cursor no drag starts, and the motion stays available
                // to the viewer.
                dragging = isHandle(selected);
                if (dragging) {
                    // Position and scale at the press are the base of the whole drag: each motion
                    // applies its total offset to them, so rounding does not pile up from motion
                    // to motion.
                    Eigen::Vector3d::Map(dragStartPosition) = SessionState::handles->positions.col(selected);
                    dragStartScale = SessionState::handles->scales(selected);
                }
                break;
            case CREATE:
                dragging = isHandlePoint(selected);
                break;
            case MOVE_TARGET: {
                dragging = true;
                const Eigen::Quaterniond& r = config->rotation[SessionState::currentObj];
                // Stored x, y, z, w, the order used by rotationDelta and by the product in
                // mouseMove; Eigen's own four-number constructor takes w first.
                dragStartRotation[0] = r.x();
                dragStartRotation[1] = r.y();
                dragStartRotation[2] = r.z();
                dragStartRotation[3] = r.w();
                break;
            }
            default:
                break;
        }
    }
    // Not taken, so that the viewer may start its own camera drag when the
    // plug-in starts none.
    return false;
}

bool UPFPlugin::mouseUp(int32_t x, int32_t y, int32_t button, int32_t modifiers) {
    if (SessionState::config == nullptr) return false;
    // Cleared before the test of "dragging", so hover picking resumes after a press that started
    // no drag as well.
    buttonDown = false;
    if (!dragging) return false;
    dragging = false;
    resetDragTransform(*this);
    return true;
}

// === Motion

bool UPFPlugin::mouseMove(int32_t x, int32_t y) {
    ModelConfig* config = SessionState::config;
    if (config == nullptr) return false;

    if (buttonDown) {
        if (!dragging) return false;
        switch (mouseMode) {
            case TRANSLATE: {
                // The handle may have gone since the press. The motion is still taken, because the
                // drag belongs to the plug-in until the button is released.
                if (!isHandle(selected)) return true;
                HandleSet& handles = *SessionState::handles;
                const Eigen::Vector3d current = handles.positions.col(selected);
                // The handle's current position supplies only the depth of the drag; the offset is
                // measured from the press, which is why it is added to the start position below.
                const Eigen::Vector3d delta = dragTranslate(current.data(), x, y, pressX, pressY);
                Eigen::Vector3d::Map(translationDelta) = delta;
                handles.positions.col(selected) =
                    Eigen::Map<const Eigen::Vector3d>(dragStartPosition) + delta;
                deformGrid();
                deformMesh();
                updateOuterShell();
                recomputeAndStart(*this);
                return true;
            }
            case SCALE: {
                if (!isHandle(selected)) return true;
                const Eigen::Vector3d current = SessionState::handles->positions.col(selected);
                scaleDelta = dragScale(current.data(), x, pressX);
                setHandleScale(selected, dragStartScale + scaleDelta);
                refreshDeformation();
                recomputeAndStart(*this);
                return true;
            }
            case MOVE_TARGET: {
                if (viewer == nullptr) return true;
                // pressX and pressY stay fixed in this mode, so rotationDelta is the whole turn
                // since the press and is combined with the rotation saved there.
                arcballRotate(viewer->modelCenter, x, y, pressX, pressY, rotationDelta);
                const double* a = rotationDelta;
                const double* b = dragStartRotation;
                // Quaternion product a * b with w last: the start rotation b acts first, then the
                // drag a. With a = (0, 0, 0, 1) the result is b itself.
                double q[4] = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                               a[3] * b[1] + a[1] * b[3] + a[2] * b[0] - a[0] * b[2],
                               a[3] * b[2] + a[2] * b[3] + a[0] * b[1] - a[1] * b[0],
                               a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
                const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                // Rounding can pull the product off unit length; a zero norm is left alone rather
                // than divided by.
                if (norm > 0.0)
                    for (double& c : q) c /= norm;
                setObjectiveRotation(q);
                updateSupportOf(SessionState::currentObj);
                return true;
            }
            case CREATE: {
                if (!isHandlePoint(selected)) return true;
                const Eigen::Vector3d point = config->vertexHandles[selected];
                const Eigen::Vector3d delta = dragTranslate(point.data(), x, y, pressX, pressY);
                Eigen::Vector3d::Map(translationDelta) = delta;
                // Here the step is applied to the point where it now is. If the press position
                // stayed, motions to 10 and then 15 pixels would move it by 25 instead of 15.
                moveHandlePoint(selected, translationDelta);
                // Incremental: the next motion moves on from here.
                pressX = x;
                pressY = y;
                return true;
            }
            default:
                return true;
        }
    }

    // Hover.
    switch (mouseMode) {
        case CREATE:
            // Picking resets "selected" to -1 when no point lies within the pick radius, and only
            // then is the surface tried. The surface candidate is the midpoint between the ray's
            // entry and exit, so it lies between the two surfaces and not on the visible one.
            if (pickHandlePoint(x, y, modelview, projection, viewport, selected))
                surfaceHit = false;
            else
                surfaceHit = pickSurfacePoint(pickedSurfacePoint, x, y, modelview, projection, viewport);
            break;
        case SET_SUPPORT:
            supportHit = pickSupportPoint(pickedSupportPoint, x, y, modelview, projection, viewport);
            break;
        case TRANSLATE:
        case SCALE:
            pickHandle(x, y, modelview, projection, viewport, selected);
            break;
        case NOTHING:
            // Outside the edit modes the hovered handle is still tracked, since a right click
            // toggles whether it is fixed.
            if (SessionState::voxelGrid != nullptr)
                pickHandle(x, y, modelview, projection, viewport, selected);
            break;
        default:
            break;
    }
    return false;
}

// === Drag helpers

Eigen::Vector3d dragTranslate(const double p[3], int32_t x, int32_t y, int32_t x0, int32_t y0) {
    // Projects p to learn its window depth, then takes both cursor positions back to model space
    // at that depth. Their difference is the move that keeps the point under the cursor in a plane
    // facing the view.
    const UPFPlugin& plugin = pluginInstance;
    const GLint vp[4] = {plugin.viewport[0], plugin.viewport[1], plugin.viewport[2], plugin.viewport[3]};
    // Mouse y counts down from the top and OpenGL window y counts up from the bottom: in a
    // viewport 600 high, mouse y 100 becomes 500.
    const double h = plugin.viewport[3];
    double wx = 0.0, wy = 0.0, depth = 0.0;
    Eigen::Vector3d a = Eigen::Vector3d::Zero(), b = Eigen::Vector3d::Zero();
    // Matrices without an inverse (no frame drawn yet) move nothing.
    if (gluProject(p[0], p[1], p[2], plugin.modelview, plugin.projection, vp, &wx, &wy, &depth) != GL_TRUE ||
        gluUnProject(x0, h - y0, depth, plugin.modelview, plugin.projection, vp, &a.x(), &a.y(), &a.z()) !=
            GL_TRUE ||
        gluUnProject(x, h - y, depth, plugin.modelview, plugin.projection, vp, &b.x(), &b.y(), &b.z()) !=
            GL_TRUE)
        return Eigen::Vector3d::Zero();
    const Eigen::Vector3d d = b - a;
    return d.allFinite() ? d : Eigen::Vector3d::Zero();
}

double dragScale(const double p[3], int32_t x, int32_t x0) {
    // Each pixel to the right adds 0.02: 10 pixels give 0.2, 80 would give 1.6 and are held at
    // 1.0, and 25 or more to the left give -0.5.
    return std::clamp((x - x0) * 0.02, -0.5, 1.0);
}

void arcballRotate(const double c[3], int32_t x, int32_t y, int32_t x0, int32_t y0, double q[4]) {
    const UPFPlugin& plugin = pluginInstance;
    const GLint vp[4] = {plugin.viewport[0], plugin.viewport[1], plugin.viewport[2], plugin.viewport[3]};
    double wx = 0.0, wy = 0.0, wz = 0.0;
    const float gw0 = static_cast<float>(plugin.viewport[2]), gh0 = static_cast<float>(plugin.viewport[3]);
    // An empty viewport is refused along with a failed projection, because its size becomes a
    // divisor below.
    if (gluProject(c[0], c[1], c[2], plugin.modelview, plugin.projection, vp, &wx, &wy, &wz) != GL_TRUE ||
        gw0 <= 0.0f || gh0 <= 0.0f) {
        q[0] = q[1] = q[2] = 0.0;  // no rotation
        q[3] = 1.0;
        return;
    }
    const float cx = static_cast<float>(wx);
    const float cy = static_cast<float>(wy);
    // A quarter of the viewport is one trackball unit: at width 800 that is 200 pixels, so with
    // the centre at 400 a press at x 300 gives 0.5.
    const float gw = gw0 * 0.25f;
    const float gh = gh0 * 0.25f;
    float r[4];
    trackball(r, (cx - x0) / gw, (y0 - cy) / gh, (cx - x) / gw, (y - cy) / gh);
    q[0] = r[0];
    q[1] = r[1];
    q[2] = -r[2];
    q[3] = r[3];
}
