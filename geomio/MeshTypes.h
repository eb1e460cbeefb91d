#pragma once
// Matrix conventions for every mesh in the system.
//   VertexMatrix: n x 3 doubles, row-major (positions or normals, a row per vertex)
//   FaceMatrix:   m x 3 ints, row-major, 0-based vertex indices; row order A, B, C
//                 gives the normal (B - A) x (C - A)
//   QuadMatrix:   m x 4 ints, row-major, corners in order around the quad
#include <Eigen/Core>

using VertexMatrix = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;
using FaceMatrix = Eigen::Matrix<int, Eigen::Dynamic, 3, Eigen::RowMajor>;
using QuadMatrix = Eigen::Matrix<int, Eigen::Dynamic, 4, Eigen::RowMajor>;
