// Similarity-invariant Laplacian (linearised Laplacian surface editing): per
// vertex, the rest Laplacian coordinate carried by the similarity that best
// maps the rest one-ring onto the current one, minus the current Laplacian
// coordinate.
#include "Laplacian.h"

#include <Eigen/LU>
#include <Eigen/SparseCore>
#include <cmath>
#include <cstdio>
#include <vector>

#include "DeformableMesh.h"

namespace {
// Below this reciprocal condition number the one-ring cannot fix the seven
// similarity parameters (coincident or collinear points); a ring of real
// triangles in the unit cube stays many orders of magnitude above it.
constexpr double MIN_RCOND = 1e-13;
// Below this many vertices the rows are built faster than the thread team wakes.
constexpr int PARALLEL_MIN = 512;
}  // namespace

Eigen::MatrixXd& setSimilarityRows(Eigen::MatrixXd& X, const Eigen::Vector3d& q, double v, int a) {
    const int r = 3 * a;
    const double x = q.x(), y = q.y(), z = q.z();
    X(r, 0) = x;
    X(r, 2) = z;
    X(r, 3) = -y;
    X(r, 4) = v;
    X(r + 1, 0) = y;
    X(r + 1, 1) = -z;
    X(r + 1, 3) = x;
    X(r + 1, 5) = v;
    X(r + 2, 0) = z;
    X(r + 2, 1) = y;
    X(r + 2, 2) = -x;
    X(r + 2, 6) = v;
    return X;
}

void DeformableMesh::buildLaplacianMatrix() {
    const int n = vertexCount;

    // === Triplet slots: vertex i owns 9 (k_i + 1) consecutive entries, so the
    // vertices can be filled in parallel and the list is the same as a serial
    // fill in vertex order.
    std::vector<long long> offset(static_cast<size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        offset[i + 1] = offset[i] + 9 * (static_cast<long long>(vertexRing[i].size()) + 1);
    std::vector<Eigen::Triplet<double>> triplets(static_cast<size_t>(offset[n]));
    std::vector<char> degenerate(static_cast<size_t>(n), 0);

    // === Per-vertex row blocks
#pragma omp parallel for schedule(static) if (n >= PARALLEL_MIN)
    for (int i = 0; i < n; ++i) {
        const std::vector<int>& ring = vertexRing[i];
        const int k = static_cast<int>(ring.size());
        const int width = 3 * k + 3;
        Eigen::MatrixXd R = Eigen::MatrixXd::Zero(3, width);

        // Fewer than two ring vertices cannot fix a similarity: those rows stay zero.
        bool ok = k >= 2;
        if (ok) {
            const double w = 1.0 / k;
            Eigen::MatrixXd A = Eigen::MatrixXd::Zero(width, 7);
            setSimilarityRows(A, points[i]->deformed, 1.0, 0);
            Eigen::MatrixXd D = Eigen::MatrixXd::Zero(3, width);
            D(0, 0) = D(1, 1) = D(2, 2) = 1.0;
            for (int t = 0; t < k; ++t) {
                setSimilarityRows(A, points[ring[t]]->deformed, 1.0, t + 1);
                for (int r = 0; r < 3; ++r) D(r, 3 * (t + 1) + r) = -w;
            }
            const Eigen::Vector3d delta = D * A.col(0);
            Eigen::MatrixXd Delta = Eigen::MatrixXd::Zero(3, 7);
            setSimilarityRows(Delta, delta, 0.0, 0);

            const Eigen::Matrix<double, 7, 7> G = A.transpose() * A;
            const Eigen::Matrix<double, 7, 7> Ginv = Eigen::PartialPivLU<Eigen::Matrix<double, 7, 7>>(G).inverse();
            const double rcond =
                1.0 / (G.cwiseAbs().colwise().sum().maxCoeff() * Ginv.cwiseAbs().colwise().sum().maxCoeff());
            if (!(rcond >= MIN_RCOND)) {
                ok = false;
            } else {
                const Eigen::Matrix<double, 3, 7> DeltaGinv = Delta * Ginv;
                R = DeltaGinv * A.transpose() - D;
                ok = R.allFinite();
                if (!ok) R.setZero();
            }
        }
        if (!ok) degenerate[i] = 1;

        // Own block first, then the ring blocks in ring order; zeros included.
        long long slot = offset[i];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) triplets[slot++] = {3 * i + r, 3 * i + c, R(r, c)};
        for (int t = 0; t < k; ++t) {
            const int j = ring[t];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) triplets[slot++] = {3 * i + r, 3 * j + c, R(r, 3 * (t + 1) + c)};
        }
    }

    int degenerateCount = 0;
    for (char d : degenerate) degenerateCount += d;
    if (degenerateCount > 0)
        std::printf(
            "Warning: %d vertices have fewer than two ring neighbours or a degenerate ring; their shape rows "
            "are zero\n",
            degenerateCount);

    // === Assembly
    M.resize(3 * n, 3 * n);
    M.setFromTriplets(triplets.begin(), triplets.end());
    S.resize(3 * n, 3 * n);
    S = M.transpose() * M;
}
