#pragma once
// Volume and first moment of closed triangle surfaces and of single voxels,
// with their derivatives with respect to the surface points.
//
// Density is uniform, so mass is volume. For a triangle A, B, C (stored order)
// with N = (B - A) x (C - A), S_d = A_d + B_d + C_d and
// t_d = S_d^2 - (A_d B_d + A_d C_d + B_d C_d):
//   volume term  v   = N_x S_x
//   moment terms m_d = N_d t_d            (d = x, y, z)
// Over a closed surface oriented counter-clockwise from outside the volume is
// (sum v) / 6 and the first moment (sum m) * (1/24).
//
// Gradients are kept UNSCALED: they are derivatives of sum v and sum m, without
// 1/6 and 1/24 (the Balancer applies those). For P points:
//   volume gradient: 3P doubles, entry 3i + c = d(sum v)/d(coordinate c of point i)
//   moment gradient: 3P x 3, row-major, entry (3i + c, d) = d(sum m_d)/d(coord c of point i)
#include <Eigen/Core>

#include "DeformableMesh.h"

using MomentGradientMatrix = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;

// Terms of one triangle with their derivatives.
//   dv[3k + c]       = dv / d(coordinate c of corner k)
//   dm[9k + 3c + d]  = dm_d / d(coordinate c of corner k)
// Corner 0 is A, 1 is B, 2 is C. [O(1)]
struct TriangleMass {
    double v = 0.0;
    double m[3] = {0.0, 0.0, 0.0};
    double dv[9] = {};
    double dm[27] = {};
};
void triangleMassDerivatives(const Eigen::Vector3d& A, const Eigen::Vector3d& B, const Eigen::Vector3d& C,
                             TriangleMass& out);

// Writes v, m and their 9 and 27 derivatives of face f into row f of
// faceVolumes / faceMoments and rows 3f..3f+2 of the two gradient arrays,
// which must already be sized for the face count. [O(1)]
void triangleMassTerms(const Eigen::Vector3d& A, const Eigen::Vector3d& B, const Eigen::Vector3d& C, int f,
                       Eigen::VectorXd& faceVolumes, VertexMatrix& faceMoments,
                       VertexMatrix& faceVolumeGradients, RowMatrix9d& faceMomentGradients);

// Adds the triangle's v to volumeSum and m to momentSum; no derivatives. [O(1)]
void addTriangleMass(const Eigen::Vector3d& A, const Eigen::Vector3d& B, const Eigen::Vector3d& C,
                     double& volumeSum, Eigen::Vector3d& momentSum);

// Adds the terms of the hexahedron whose corners are given in corner-number
// order (c = 4 dx + 2 dy + dz), as twelve outward triangles. [O(1)]
void addHexahedronMass(const Eigen::Vector3d corners[8], double& volumeSum, Eigen::Vector3d& momentSum);

// Outer surface of the mesh at its deformed positions: volume, first moment and
// the unscaled gradients over the n mesh vertices. Rewrites the mesh's per-face
// mass arrays (sizing them if needed). The volume and moment sums run in face
// order and each vertex gathers its incident faces in list order, so the result
// does not depend on the thread count. [O(faces), parallel over faces and vertices]
void outerMassProperties(DeformableMesh& mesh, double& volume, Eigen::Vector3d& moment,
                         Eigen::VectorXd& volumeGradient, MomentGradientMatrix& momentGradient);

// An outer volume that is zero, negative (an inside-out mesh: faces clockwise
// seen from outside) or not finite cannot be balanced: prints
// "Error : the mesh encloses no positive volume (are its faces inside out?); it cannot be balanced"
// on standard output and returns false. True for a finite positive volume. [O(1)]
bool checkOuterVolume(double volume);
// The same check for the volume the mesh encloses at its deformed positions. [O(faces)]
bool checkMeshVolume(const DeformableMesh& mesh);
