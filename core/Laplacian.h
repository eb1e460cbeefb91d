#pragma once
// The similarity-invariant Laplacian's building block. The operator itself is
// DeformableMesh::buildLaplacianMatrix (M, and S = M^T M).
#include <Eigen/Core>

// Writes, into rows 3a, 3a + 1, 3a + 2 of the 7-column matrix X (columns s, hx,
// hy, hz, tx, ty, tz), the rows that map the similarity parameters onto
// s * q + h x q + v * t; the entries that stay 0 in that map are not written.
// Returns X. Precondition: X has 7 columns and at least 3a + 3 rows. [O(1)]
Eigen::MatrixXd& setSimilarityRows(Eigen::MatrixXd& X, const Eigen::Vector3d& q, double v, int a);
