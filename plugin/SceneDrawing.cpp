// The frame's camera matrices and the scene drawing of the balancing plug-in.
//
//   setupCamera, setSceneViewport, loadCameraMatrices, setupLight   matrices and light
//   boundingBox, fitView                                           fitting the model into the view
//   drawFloor, drawOuterSurface                                    pieces of the scene
//   drawCrystal, drawOpaque                                        the two views of the model
//   UPFPlugin::draw                                                the frame
#include <GL/glew.h>
#include <GL/glu.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Balancer.h"
#include "Crystal.h"
#include "DeformableMesh.h"
#include "Glyphs.h"
#include "HandleSet.h"
#include "Lighting.h"
#include "ModelConfig.h"
#include "PreviewWindow.h"
#include "SessionState.h"
#include "System/Errors.h"
#include "UPFPlugin.h"
#include "VoxelGrid.h"

namespace {

// Width of the bar area at the left of the window; the scene lies right of it.
constexpr int BAR_AREA_WIDTH = 300;

const double YELLOW[4] = {1, 1, 0, 1};
const double WHITE[4] = {1, 1, 1, 1};
const double RED[4] = {1, 0, 0, 1};
const double GREEN[4] = {0, 1, 0, 1};
const double BLACK[4] = {0, 0, 0, 1};

// What the shadow map was last rendered from: the light's projection and
// modelview and the model's deformed shape. Frames that change none of them
// (the view turning, a panel edit, an idle window) reuse the map, which
// saves the depth pass over the whole shadow map.
struct ShadowMapSource {
    const DeformableMesh* mesh = nullptr;
    double projection[16] = {};
    double modelview[16] = {};
    std::vector<double> shape;  // deformed positions, x, y, z per point

    // True when the current light matrices or mesh differ from the last
    // rendering, which they then replace. [O(points)]
    bool changed(const DeformableMesh& current) {
        double p[16], m[16];
        glGetDoublev(GL_PROJECTION_MATRIX, p);
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        bool same = mesh == &current && std::equal(p, p + 16, projection) && std::equal(m, m + 16, modelview) &&
                    shape.size() == 3 * current.points.size();
        for (std::size_t i = 0; same && i < current.points.size(); ++i)
            same = current.points[i]->deformed == Eigen::Map<const Eigen::Vector3d>(&shape[3 * i]);
        if (same) return false;
        mesh = &current;
        std::copy(p, p + 16, projection);
        std::copy(m, m + 16, modelview);
        shape.resize(3 * current.points.size());
        for (std::size_t i = 0; i < current.points.size(); ++i)
            for (int c = 0; c < 3; ++c) shape[3 * i + c] = current.points[i]->deformed[c];
        return true;
    }
};
ShadowMapSource shadowMapSource;

// The 3 x 3 rotation matrix of a quaternion in the upper-left corner of a
// column-major 4 x 4 matrix.
void quaternionMatrix(const Eigen::Quaterniond& q, double m[16]) {
    const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
    Eigen::Map<Eigen::Matrix4d> M(m);
    M.setIdentity();
    M(0, 0) = 1 - 2 * (y * y + z * z);
    M(0, 1) = 2 * (x * y - z * w);
    M(0, 2) = 2 * (x * z + y * w);
    M(1, 0) = 2 * (x * y + z * w);
    M(1, 1) = 1 - 2 * (x * x + z * z);
    M(1, 2) = 2 * (y * z - x * w);
    M(2, 0) = 2 * (x * z - y * w);
    M(2, 1) = 2 * (y * z + x * w);
    M(2, 2) = 1 - 2 * (x * x + y * y);
}

void multQuaternion(const Eigen::Quaterniond& q) {
    double m[16];
    quaternionMatrix(q, m);
    glMultMatrixd(m);
}

// The inverse of q: its conjugate divided by its squared norm, the zero
// quaternion when the norm is 0.
Eigen::Quaterniond inverseOrZero(const Eigen::Quaterniond& q) {
    const double n2 = q.squaredNorm();
    if (n2 == 0.0) return Eigen::Quaterniond(0, 0, 0, 0);
    return Eigen::Quaterniond(q.w() / n2, -q.x() / n2, -q.y() / n2, -q.z() / n2);
}

void colour3(const float c[4]) {
    glColor3f(c[0], c[1], c[2]);
}

void goalColour(const UPFPlugin& plugin, int i, double colour[4]) {
    colour[0] = plugin.objColor[i][0];
    colour[1] = plugin.objColor[i][1];
    colour[2] = plugin.objColor[i][2];
    colour[3] = 1.0;
}

int32_t goalCount() {
    return SessionState::config->multiobj ? 2 : 1;
}

// The selection is a handle once the object is voxelized and a user handle
// point before; either may be stale, so only a valid handle colours the mesh.
int32_t selectedHandle(int32_t selected) {
    const HandleSet* handles = SessionState::handles;
    if (SessionState::voxelGrid == nullptr || handles == nullptr) return -1;
    return selected >= 0 && selected < handles->handleCount ? selected : -1;
}

// Every user handle point, or once voxelized every user handle, with its
// colour; gradient arrows for handles when asked.
template <typename Sphere, typename Arrow>
void drawHandles(const UPFPlugin& plugin, Sphere sphere, Arrow arrow) {
    const ModelConfig& config = *SessionState::config;
    if (SessionState::voxelGrid == nullptr || SessionState::handles == nullptr) {
        for (std::size_t i = 0; i < config.vertexHandles.size(); ++i)
            sphere(config.vertexHandles[i].data(), 0.02,
                   static_cast<int32_t>(i) == plugin.selected ? YELLOW : WHITE);
        return;
    }
    const HandleSet& handles = *SessionState::handles;
    const int32_t count =
        std::min<int32_t>(handles.handleCount, static_cast<int32_t>(handles.positions.cols()));
    for (int32_t i = handles.goalHandleCount(); i < count; ++i) {
        const double* colour = i == plugin.selected                                                   ? YELLOW
                               : (i < static_cast<int32_t>(handles.fixed.size()) && handles.fixed[i]) ? RED
                                                                                                      : GREEN;
        const Eigen::Vector3d p = handles.positions.col(i);
        sphere(p.data(), 0.02, colour);
        if (plugin.displayInfo && SessionState::balancer != nullptr) {
            const Eigen::Vector3d head = p - SessionState::step * SessionState::balancer->combinedGradient(i);
            arrow(p.data(), head.data(), 0.01, colour);
        }
    }
}

// The picked candidate of the current mode, yellow.
template <typename Sphere>
void drawPickedPoints(const UPFPlugin& plugin, Sphere sphere) {
    if (plugin.mouseMode == CREATE && plugin.surfaceHit) sphere(plugin.pickedSurfacePoint, 0.02, YELLOW);
    if (plugin.mouseMode == SET_SUPPORT && plugin.supportHit) sphere(plugin.pickedSupportPoint, 0.02, YELLOW);
}

// Each standing goal in use: the centre of mass dropped onto its support
// plane and an arrow from there to the goal's target, in the goal's colour.
void drawGoalProjections(const UPFPlugin& plugin) {
    const Balancer* balancer = SessionState::balancer;
    if (balancer == nullptr) return;
    const ModelConfig& config = *SessionState::config;
    for (int i = 0; i < goalCount(); ++i) {
        if (!config.standing[i]) continue;
        double colour[4];
        goalColour(plugin, i, colour);
        const Eigen::Vector3d q = projectOnSupportPlane(balancer->centerOfMass, config.objectives[i]);
        drawSphere(q.data(), 0.02, colour);
        drawArrow(q.data(), config.objectives[i].target.data(), 0.01, colour);
    }
}

// After a failed crystal frame: whatever the pass left bound goes back to the
// state the opaque drawing expects.
void recoverFromCrystalFailure(const UPFPlugin& plugin) {
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glViewport(plugin.viewport[0], plugin.viewport[1], plugin.viewport[2], plugin.viewport[3]);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(plugin.projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(plugin.modelview);
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace

// === Camera

void UPFPlugin::setupCamera() {
    const int32_t W = viewer->windowWidth;
    const int32_t H = std::max(viewer->windowHeight, 1);
    // A window no wider than the bar area leaves no scene; the matrices stay
    // well defined with a one-pixel scene (UPFPlugin::draw skips drawing).
    const int32_t sceneWidth = std::max(W - BAR_AREA_WIDTH, 1);
    glViewport(BAR_AREA_WIDTH, 0, sceneWidth, H);
    glGetIntegerv(GL_VIEWPORT, viewport);

    const double t = viewer->zNear * std::tan(viewer->fovy / 360.0 * M_PI);
    const double xr = sceneWidth * t / H;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-xr, xr, -t, t, viewer->zNear, viewer->zFar);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glLoadIdentity();
    glFrustum(-t, t, -t, t, viewer->zNear, viewer->zFar);
    glGetDoublev(GL_PROJECTION_MATRIX, squareProjection);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(viewer->eye[0], viewer->eye[1], viewer->eye[2], viewer->center[0], viewer->center[1],
              viewer->center[2], viewer->up[0], viewer->up[1], viewer->up[2]);
    glScaled(viewer->zoom, viewer->zoom, viewer->zoom);
    glScaled(viewer->modelScale, viewer->modelScale, viewer->modelScale);
    glTranslated(viewer->translation[0], viewer->translation[1], viewer->translation[2]);
    const double* r = viewer->objRotation;
    multQuaternion(Eigen::Quaterniond(r[3], r[0], r[1], r[2]));
    glGetDoublev(GL_MODELVIEW_MATRIX, view);

    const ModelConfig& config = *SessionState::config;
    const int g = SessionState::currentObj;
    const Eigen::Vector3d axis = config.objectives[g].n.normalized();
    glLoadIdentity();
    multQuaternion(config.rotation[g]);
    glRotated(viewer->autoRotateAngle * 180.0 / M_PI, axis.x(), axis.y(), axis.z());
    glTranslated(-viewer->modelCenter[0], -viewer->modelCenter[1], -viewer->modelCenter[2]);
    glGetDoublev(GL_MODELVIEW_MATRIX, model);

    const double* c = viewer->modelCenter;
    const double D = viewer->lightDistance;
    const float* L = viewer->lightDir;
    glLoadIdentity();
    gluLookAt(c[0] - D * L[0], c[1] - D * L[1], c[2] - D * L[2], c[0], c[1], c[2], 1.0, 0.0, 0.0);
    glGetDoublev(GL_MODELVIEW_MATRIX, lightView);

    glLoadMatrixd(view);
    glMultMatrixd(model);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
}

void UPFPlugin::setSceneViewport() {
    glViewport(BAR_AREA_WIDTH, 0, std::max(viewer->windowWidth - BAR_AREA_WIDTH, 1),
               std::max(viewer->windowHeight, 1));
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(view);
}

void UPFPlugin::loadCameraMatrices() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(lightView);
    glMultMatrixd(model);
}

void UPFPlugin::setupLight() {
    const float m = viewer->lightMultiplier;
    const float ambient[4] = {0.4f * m, 0.4f * m, 0.4f * m, 1.0f};
    const float diffuse[4] = {m, m, m, 1.0f};
    const float D = viewer->lightDistance;
    const float* L = viewer->lightDir;
    const float position[4] = {-D * L[0], -D * L[1], -D * L[2], 1.0f};
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(view);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
}

// === Fitting the model into the view

void boundingBox(const DeformableMesh& mesh, double min[3], double max[3], double mean[3]) {
    const VertexMatrix& V = mesh.V;
    for (int c = 0; c < 3; ++c) {
        if (V.rows() == 0) {
            min[c] = max[c] = mean[c] = 0.0;
            continue;
        }
        min[c] = V.col(c).minCoeff();
        max[c] = V.col(c).maxCoeff();
        mean[c] = V.col(c).mean();
    }
}

void UPFPlugin::fitView(double centre[3], float& scale) {
    double min[3], max[3];
    boundingBox(*SessionState::mesh, min, max, centre);
    const float extent = static_cast<float>(std::max({max[0] - min[0], max[1] - min[1], max[2] - min[2]}));
    scale = 2.7f / extent;
}

// === Pieces of the scene

void UPFPlugin::drawFloor() {
    const ModelConfig& config = *SessionState::config;
    const int g = SessionState::currentObj;
    const StabilityObjective& goal = config.objectives[g];
    const Eigen::Vector3d& n = goal.n;
    Eigen::Vector3d C;
    if (config.standing[g])
        C = projectOnSupportPlane(Eigen::Vector3d(0.5, 0.5, 0.5), goal) + 0.001 * n;
    else
        C = config.supportPoint[g] + (planeOffset + 1.0) * n;
    // A standing goal without a support polygon has no plane yet.
    if (!C.allFinite()) return;
    const Eigen::Vector3d a = 100.0 * goal.u, b = 100.0 * goal.v;
    const Eigen::Vector3d corners[4] = {C + a + b, C + a - b, C - a - b, C - a + b};
    glBegin(GL_QUADS);
    glNormal3f(static_cast<float>(-n.x()), static_cast<float>(-n.y()), static_cast<float>(-n.z()));
    for (const Eigen::Vector3d& p : corners)
        glVertex3f(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
    glEnd();
}

void UPFPlugin::drawOuterSurface() {
    colour3(outerSurfaceColor);
    drawModelMesh(selectedHandle(selected));
}

// === The two views of the model

void UPFPlugin::drawCrystal() {
    const ModelConfig& config = *SessionState::config;
    const int g = SessionState::currentObj;
    const int32_t W = viewer->windowWidth, H = viewer->windowHeight;

    glUseProgram(viewer->lightingProgram.program);
    glEnable(GL_LIGHTING);
    drawGoalProjections(*this);

    // === Camera of the renderer: square projection, view = view * model
    glViewport(BAR_AREA_WIDTH, 0, W - BAR_AREA_WIDTH, H);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(squareProjection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(modelview);
    float projection16[16], view16[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection16);
    glGetFloatv(GL_MODELVIEW_MATRIX, view16);
    transposeMatrix4f(projection16);
    transposeMatrix4f(view16);
    crystalSetViewportOrigin((W - H - BAR_AREA_WIDTH) / 2 + BAR_AREA_WIDTH, 0);
    crystalSetProjection(projection16);
    crystalSetView(view16);

    // The world light of setupLight brought into model space.
    const float* dir = viewer->lightDir;
    const Eigen::Vector3d L =
        -static_cast<double>(viewer->lightDistance) * Eigen::Vector3d(dir[0], dir[1], dir[2]);
    const Eigen::Vector3d& n = config.objectives[g].n;
    const double a = viewer->autoRotateAngle;
    const Eigen::Vector3d s = n * std::sin(a / 2);
    const Eigen::Quaterniond q =
        config.rotation[g] * Eigen::Quaterniond(std::cos(a / 2), s.x(), s.y(), s.z());
    double R[16];
    quaternionMatrix(q, R);
    const Eigen::Vector3d light = Eigen::Map<Eigen::Matrix4d>(R).topLeftCorner<3, 3>().transpose() * L +
                                  Eigen::Map<const Eigen::Vector3d>(viewer->modelCenter);
    const float lightPos[3] = {static_cast<float>(light.x()), static_cast<float>(light.y()),
                               static_cast<float>(light.z())};
    crystalSetLightPos(lightPos);
    crystalSetInnerColor(mediaColor[0], mediaColor[1], mediaColor[2]);
    crystalSetInnerExponent(mediaExponent);
    crystalSetInnerDensity(mediaDensity);

    // === Voxelization pass: the surfaces first, while the model matrix is
    // still the identity; every glyph after them sets its own.
    crystalBeginVoxelize(1.0f, 1.0f, 1.0f);
    crystalSetSurface(outerSurfaceColor[0], outerSurfaceColor[1], outerSurfaceColor[2], outerSurfaceColor[3]);
    drawOuterSurface();
    if (SessionState::voxelGrid != nullptr && SessionState::innerSurface != nullptr) {
        crystalSetSurface(innerSurfaceColor[0], innerSurfaceColor[1], innerSurfaceColor[2],
                          innerSurfaceColor[3]);
        drawQuadSurface();
    }
    drawPickedPoints(*this, drawSphereCrystal);
    drawHandles(*this, drawSphereCrystal, drawArrowCrystal);
    if (SessionState::balancer != nullptr)
        drawSphereCrystal(SessionState::balancer->centerOfMass.data(), 0.03, BLACK);
    crystalDraw();
}

void UPFPlugin::drawOpaque() {
    if (displayInfo) {
        drawPickedPoints(*this, drawSphere);
        drawHandles(*this, drawSphere, drawArrow);
    }
    if (SessionState::balancer != nullptr) {
        if (displayInfo) drawSphere(SessionState::balancer->centerOfMass.data(), 0.03, BLACK);
        drawGoalProjections(*this);
    }
    glUseProgram(0);
    glDisable(GL_LIGHTING);

    // The trihedron of the selected user handle, turned back into the goal's frame.
    const HandleSet* handles = SessionState::handles;
    const int32_t h = selectedHandle(selected);
    if (SessionState::balancer != nullptr && h >= 0 && h >= handles->goalHandleCount()) {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glTranslated(handles->positions(0, h), handles->positions(1, h), handles->positions(2, h));
        const double s = handles->scales(h);
        glScaled(s, s, s);
        multQuaternion(inverseOrZero(SessionState::config->rotation[SessionState::currentObj]));
        drawTrihedron(0.2);
        glPopMatrix();
    }
}

// === The frame

void UPFPlugin::draw(int32_t time) {
    if (SessionState::config == nullptr || SessionState::mesh == nullptr || viewer == nullptr) return;
    const int32_t W = viewer->windowWidth, H = viewer->windowHeight;
    // A window no wider than the bar area leaves the scene no pixels (a zero
    // or negative viewport width): nothing to draw.
    if (W <= BAR_AREA_WIDTH || H <= 0) return;
    const ModelConfig& config = *SessionState::config;
    const int g = SessionState::currentObj;
    const int32_t meshHandle = selectedHandle(selected);
    // Without a shadow program (it did not link) the scene is drawn as with
    // shadows off.
    const bool withShadows = shadows && shadowProgramReady();

    if (withShadows) {
        loadCameraMatrices();
        if (shadowMapSource.changed(*SessionState::mesh)) {
            beginShadowPass();
            colour3(outerSurfaceColor);
            drawModelMesh(meshHandle);
        }
        setShadowTextureMatrix();
    }

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_COLOR_MATERIAL);
    glDepthMask(GL_TRUE);
    glPushAttrib(GL_LIGHTING_BIT);
    setupLight();

    glViewport(BAR_AREA_WIDTH, 0, W - BAR_AREA_WIDTH, H);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(modelview);
    if (withShadows)
        endShadowPass();
    else
        glUseProgram(viewer->lightingProgram.program);

    const float white[4] = {1, 1, 1, 1};
    const float black[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, viewer->shininess);
    glColor3f(1, 1, 1);
    drawFloor();

    if (config.standing[g]) {
        glUseProgram(0);
        glDisable(GL_LIGHTING);
        glColor3fv(objColor[g]);
        config.objectives[g].drawSupportPolygon();
    } else {
        glUseProgram(viewer->lightingProgram.program);
        glEnable(GL_LIGHTING);
        const Eigen::Vector3d& p = config.supportPoint[g];
        const Eigen::Vector3d above = p - config.objectives[g].n;
        drawCylinder(above.data(), p.data(), 0.01, YELLOW);
        drawSphere(p.data(), 0.015, YELLOW);
    }

    bool opaque = !crystal;
    if (crystal) {
        // The crystal renderer reports its failures (and OpenGL errors) as
        // exceptions. One failure turns the crystal view off: it is reported
        // once, and this frame and the next ones are drawn opaque.
        bool failed = false;
        std::string message;
        while (glGetError() != GL_NO_ERROR) {
        }
        try {
            drawCrystal();
            if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
                failed = true;
                message = "OpenGL error " + std::to_string(error);
            }
        } catch (const LibWZ::Errors::Fatal& e) {
            failed = true;
            message = e.message();
        } catch (const std::exception& e) {
            failed = true;
            message = e.what();
        }
        if (failed) {
            std::cout << "Error: the crystal view failed and is turned off (" << message << ")" << std::endl;
            crystal = false;
            opaque = true;
            recoverFromCrystalFailure(*this);
        }
    }
    if (opaque) {
        glUseProgram(viewer->lightingProgram.program);
        glEnable(GL_LIGHTING);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, viewer->ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, viewer->diffuse);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, viewer->specular);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, viewer->shininess);
        colour3(outerSurfaceColor);
        drawModelMesh(meshHandle);
        drawOpaque();
    }
    glPopAttrib();
}
