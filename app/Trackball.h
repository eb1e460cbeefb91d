#pragma once
// Virtual trackball: turns a drag into a rotation quaternion. Quaternions are
// four floats x, y, z, w (w the scalar part); single precision throughout.

// Rotation that takes the trackball point under (p1x, p1y) to the one under
// (p2x, p2y); coordinates in quarter viewports around the centre. Radius 0.8.
void trackball(float q[4], float p1x, float p1y, float p2x, float p2y);
// Height of the trackball surface of radius r above (x, y): the sphere near
// the centre, a hyperbolic sheet beyond r / sqrt(2).
float projectToSphere(float r, float x, float y);
// Rotation of phi radians about "axis" (normalised in place).
void axisToQuat(float axis[3], float phi, float q[4]);
// dest := q2 * q1 (rotation q1 followed by q2); every second call in the
// process renormalises its result.
void addQuats(const float q1[4], const float q2[4], float dest[4]);
// q := identity (0, 0, 0, 1).
void resetRotation(double q[4]);
