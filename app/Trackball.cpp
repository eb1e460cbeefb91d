/*
 * Turns the two ends of a drag step into a rotation quaternion and composes such quaternions.
 * trackball lifts both points onto a curved surface, takes the axis from their cross product and
 * the angle from their distance; axisToQuat combines them and addQuats chains the results. The one
 * value kept between calls is renormCount, so calls belong on one thread.
 */
#include "Trackball.h"

#include <cmath>

namespace {
constexpr float TRACKBALL_SIZE = 0.8f;
int renormCount = 0;

void vcross(const float a[3], const float b[3], float out[3]) {
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

float vlength(const float v[3]) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
}  // namespace

// For r = 0.8 the height is 0.8 at the centre and 0.4 on the sheet at d = 0.8. With r positive, d
// = 0 takes the first branch and never reaches the division.
float projectToSphere(float r, float x, float y) {
    const float d = std::sqrt(x * x + y * y);
    if (r * 0.70710678118654752440f > d) return std::sqrt(r * r - d * d);
    // Hyperbolic sheet z = t^2 / d that meets the sphere at d = r / sqrt(2).
    const float t = r / 1.41421356237309504880f;
    return t * t / d;
}

void trackball(float q[4], float p1x, float p1y, float p2x, float p2y) {
    if (p1x == p2x && p1y == p2y) {
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
        return;
    }
    const float p1[3] = {p1x, p1y, projectToSphere(TRACKBALL_SIZE, p1x, p1y)};
    const float p2[3] = {p2x, p2y, projectToSphere(TRACKBALL_SIZE, p2x, p2y)};
    float axis[3];
    vcross(p2, p1, axis);
    const float d[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    // A chord spans 2r sin(phi / 2), hence the arcsine: from (0, 0) to (0.4, 0) it is 0.414, so t
    // = 0.259 and phi is 30 degrees.
    float t = vlength(d) / (2.0f * TRACKBALL_SIZE);
    // Points on the sheet can lie further apart than the diameter: x from -1 to 1 gives 2 / 1.6 =
    // 1.25, where asin would return NaN.
    if (t > 1.0f) t = 1.0f;
    if (t < -1.0f) t = -1.0f;
    const float phi = 2.0f * std::asin(t);
    axisToQuat(axis, phi, q);
}

void axisToQuat(float axis[3], float phi, float q[4]) {
    const float length = vlength(axis);
    if (!(length > 0.0f)) {
        // No direction to turn about (parallel trackball points): no rotation
        // rather than a quaternion of NaNs.
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
        return;
    }
    for (int i = 0; i < 3; ++i) axis[i] /= length;
    const float s = std::sin(phi / 2.0f);
    for (int i = 0; i < 3; ++i) q[i] = axis[i] * s;
    q[3] = std::cos(phi / 2.0f);
}

void addQuats(const float q1[4], const float q2[4], float dest[4]) {
    float t1[3], t2[3], t3[3];
    for (int i = 0; i < 3; ++i) {
        t1[i] = q1[i] * q2[3];
        t2[i] = q2[i] * q1[3];
    }
    vcross(q2, q1, t3);
    // Collected apart from dest, so that dest may be q1 or q2.
    float tf[4];
    for (int i = 0; i < 3; ++i) tf[i] = t1[i] + t2[i] + t3[i];
    tf[3] = q1[3] * q2[3] - (q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2]);
    for (int i = 0; i < 4; ++i) dest[i] = tf[i];

    // Rounding drifts the product off unit length; every second composition
    // in the process brings it back.
    if (++renormCount > 1) {
        renormCount = 0;
        const float mag =
            std::sqrt(dest[0] * dest[0] + dest[1] * dest[1] + dest[2] * dest[2] + dest[3] * dest[3]);
        for (int i = 0; i < 4; ++i) dest[i] /= mag;
    }
}

void resetRotation(double q[4]) {
    q[0] = q[1] = q[2] = 0.0;
    q[3] = 1.0;
}
