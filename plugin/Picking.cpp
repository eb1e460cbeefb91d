// Mouse picking: surface points under the cursor by ray casting against the
// model's rest shape, handles and handle points by their distance on the screen.
#include <GL/glew.h>
#include <GL/glu.h>

#include <Eigen/Dense>
#include <cmath>

#include "DeformableMesh.h"
#include "EmbreeIntersector.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "UPFPlugin.h"

namespace {

// Only a handle strictly closer than this many pixels is picked.
constexpr double PICK_RADIUS = 50.0;

struct Ray {
    Eigen::Vector3d origin;
    Eigen::Vector3d direction;  // unit length
};

// From the eye through the cursor's point on the far plane, in model
// coordinates. False for matrices that give no ray (none drawn yet, a
// degenerate viewport).
bool pickingRay(int32_t x, int32_t y, const double modelview[16], const double projection[16],
                const int32_t viewport[4], Ray& ray) {
    const GLint vp[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
    const float flippedY = static_cast<float>(viewport[3] - y);
    Eigen::Vector3d far = Eigen::Vector3d::Zero();
    if (gluUnProject(x, flippedY, 1.0, modelview, projection, vp, &far.x(), &far.y(), &far.z()) != GL_TRUE)
        return false;
    const Eigen::Map<const Eigen::Matrix4d> mv(modelview);
    ray.origin = mv.inverse().col(3).head<3>();
    ray.direction = (far - ray.origin).normalized();
    return ray.origin.allFinite() && ray.direction.allFinite() && ray.direction.norm() > 0.5;
}

// Closest hit along the ray: the hit point on the rest shape, or false.
bool castRay(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, Eigen::Vector3d& hit) {
    const float o[3] = {static_cast<float>(origin.x()), static_cast<float>(origin.y()),
                        static_cast<float>(origin.z())};
    const float d[3] = {static_cast<float>(direction.x()), static_cast<float>(direction.y()),
                        static_cast<float>(direction.z())};
    float u = 0.0f, v = 0.0f;
    const int triangle = SessionState::intersector->intersect(o, d, u, v);
    if (triangle < 0 || triangle >= SessionState::mesh->F.rows()) return false;
    hit = barycentricPoint(triangle, 1.0 - u - v, u, v);
    return true;
}

// Index of the point nearest to the cursor on the screen within the pick
// radius (the lowest index on ties), or -1.
template <typename PointAt>
int32_t nearestOnScreen(int32_t count, PointAt pointAt, int32_t x, int32_t y, const double modelview[16],
                        const double projection[16], const int32_t viewport[4]) {
    const GLint vp[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(viewport[3] - y);
    double best = PICK_RADIUS;
    int32_t index = -1;
    for (int32_t i = 0; i < count; ++i) {
        const Eigen::Vector3d p = pointAt(i);
        double wx = 0.0, wy = 0.0, wz = 0.0;
        if (gluProject(p.x(), p.y(), p.z(), modelview, projection, vp, &wx, &wy, &wz) != GL_TRUE) continue;
        const double dist = std::sqrt((wx - fx) * (wx - fx) + (wy - fy) * (wy - fy));
        if (dist < best) {
            best = dist;
            index = i;
        }
    }
    return index;
}

bool canCastRays() {
    return SessionState::mesh != nullptr && SessionState::intersector != nullptr;
}

}  // namespace

Eigen::Vector3d barycentricPoint(int32_t triangle, double b0, double b1, double b2) {
    const VertexMatrix& V = SessionState::mesh->V;
    const FaceMatrix& F = SessionState::mesh->F;
    return b0 * V.row(F(triangle, 0)).transpose() + b1 * V.row(F(triangle, 1)).transpose() +
           b2 * V.row(F(triangle, 2)).transpose();
}

bool pickSurfacePoint(double point[3], int32_t x, int32_t y, const double modelview[16],
                      const double projection[16], const int32_t viewport[4]) {
    if (!canCastRays()) return false;
    Ray ray;
    if (!pickingRay(x, y, modelview, projection, viewport, ray)) return false;
    Eigen::Vector3d entry, exit;
    if (!castRay(ray.origin, ray.direction, entry)) return false;
    // Back along the same line from far beyond the model (it fits in the unit
    // cube about five units from the eye): the first hit is the last surface.
    if (!castRay(ray.origin + 50.0 * ray.direction, -ray.direction, exit)) return false;
    Eigen::Vector3d::Map(point) = 0.5 * (entry + exit);
    return true;
}

bool pickSupportPoint(double point[3], int32_t x, int32_t y, const double modelview[16],
                      const double projection[16], const int32_t viewport[4]) {
    if (!canCastRays()) return false;
    Ray ray;
    if (!pickingRay(x, y, modelview, projection, viewport, ray)) return false;
    Eigen::Vector3d entry;
    if (!castRay(ray.origin, ray.direction, entry)) return false;
    Eigen::Vector3d::Map(point) = entry;
    return true;
}

bool pickHandle(int32_t x, int32_t y, const double modelview[16], const double projection[16],
                const int32_t viewport[4], int32_t& index) {
    index = -1;
    const HandleSet* handles = SessionState::handles;
    if (handles == nullptr) return false;
    const int32_t count =
        std::min<int32_t>(handles->handleCount, static_cast<int32_t>(handles->positions.cols()));
    index = nearestOnScreen(
        count, [handles](int32_t i) { return Eigen::Vector3d(handles->positions.col(i)); }, x, y, modelview,
        projection, viewport);
    return index != -1;
}

bool pickHandlePoint(int32_t x, int32_t y, const double modelview[16], const double projection[16],
                     const int32_t viewport[4], int32_t& index) {
    index = -1;
    const ModelConfig* config = SessionState::config;
    if (config == nullptr) return false;
    index = nearestOnScreen(
        static_cast<int32_t>(config->vertexHandles.size()),
        [config](int32_t i) { return config->vertexHandles[i]; }, x, y, modelview, projection, viewport);
    return index != -1;
}
