// Similarity-invariant Laplacian (linearised Laplacian surface editing): per
// vertex, the rest Laplacian coordinate carried by the similarity that best
// maps the rest one-ring onto the current one, minus the current Laplacian
// coordinate.
#include "Laplacian.h"

#include <Eigen/LU>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "DeformableMesh.h"

namespace {
// Below this reciprocal condition number the one-ring cannot fix the seven
// similarity parameters (coincident or collinear points); a ring of real
// triangles in the unit cube stays many orders of magnitude above it.
constexpr double MIN_RCOND = 1e-13;
// Below this many vertices the rows are built faster than the thread team wakes.
constexpr int PARALLEL_MIN = 512;

// The entries of the similarity block of q and v in rows r, r + 1, r + 2 of X.
template <typename Matrix>
void writeSimilarityRows(Matrix& X, const Eigen::Vector3d& q, double v, int r) {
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
}

using Block37 = Eigen::Matrix<double, 3, 7>;

Block37 similarityBlock(const Eigen::Vector3d& q, double v) {
    Block37 B = Block37::Zero();
    writeSimilarityRows(B, q, v, 0);
    return B;
}

}  // namespace

Eigen::MatrixXd& setSimilarityRows(Eigen::MatrixXd& X, const Eigen::Vector3d& q, double v, int a) {
    writeSimilarityRows(X, q, v, 3 * a);
    return X;
}

void DeformableMesh::buildLaplacianMatrix() {
    const int n = vertexCount;

    // === Blocks: vertex i owns k_i + 1 consecutive 3 x 3 blocks of its rows,
    // block 0 for itself and block t + 1 for ring vertex t, stored row-major.
    // Fixed slots let the vertices be filled in parallel with the same result
    // as a serial fill.
    std::vector<long long> blockStart(static_cast<size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        blockStart[i + 1] = blockStart[i] + static_cast<long long>(vertexRing[i].size()) + 1;
    const long long blockCount = blockStart[n];
    std::vector<double> blocks(static_cast<size_t>(9 * blockCount));
    std::vector<int> blockOwner(static_cast<size_t>(blockCount));
    std::vector<int> blockVertex(static_cast<size_t>(blockCount));
    for (int i = 0; i < n; ++i) {
        const long long b0 = blockStart[i];
        blockOwner[b0] = i;
        blockVertex[b0] = i;
        for (size_t t = 0; t < vertexRing[i].size(); ++t) {
            blockOwner[b0 + 1 + t] = i;
            blockVertex[b0 + 1 + t] = vertexRing[i][t];
        }
    }
    std::vector<char> degenerate(static_cast<size_t>(n), 0);

    // === Per-vertex rows R_i = Delta_i (A_i^T A_i)^-1 A_i^T - D_i. A_i stacks one
    // 3 x 7 similarity block per point (the vertex, then its ring) and D_i is
    // [I, -I/k, ..., -I/k], so R_i is formed block by block without building
    // the tall matrices: block 0 is P B_0^T - I, block t + 1 is P B_t+1^T + I/k,
    // with P = Delta_i (A_i^T A_i)^-1.
#pragma omp parallel for schedule(static) if (n >= PARALLEL_MIN)
    for (int i = 0; i < n; ++i) {
        const std::vector<int>& ring = vertexRing[i];
        const int k = static_cast<int>(ring.size());
        double* out = &blocks[static_cast<size_t>(9 * blockStart[i])];

        // Fewer than two ring vertices cannot fix a similarity: those rows stay zero.
        bool ok = k >= 2;
        Eigen::Matrix<double, 3, 7> P;
        if (ok) {
            const double w = 1.0 / k;
            const Eigen::Vector3d& p = points[i]->deformed;
            const Block37 B0 = similarityBlock(p, 1.0);
            Eigen::Matrix<double, 7, 7> G = B0.transpose() * B0;
            Eigen::Vector3d ringSum = Eigen::Vector3d::Zero();
            for (int t = 0; t < k; ++t) {
                const Eigen::Vector3d& q = points[ring[t]]->deformed;
                const Block37 Bt = similarityBlock(q, 1.0);
                G.noalias() += Bt.transpose() * Bt;
                ringSum += q;
            }
            const Eigen::Vector3d delta = p - w * ringSum;
            const Block37 Delta = similarityBlock(delta, 0.0);

            const Eigen::Matrix<double, 7, 7> Ginv = Eigen::PartialPivLU<Eigen::Matrix<double, 7, 7>>(G).inverse();
            const double rcond =
                1.0 / (G.cwiseAbs().colwise().sum().maxCoeff() * Ginv.cwiseAbs().colwise().sum().maxCoeff());
            ok = rcond >= MIN_RCOND;
            if (ok) {
                P.noalias() = Delta * Ginv;
                ok = P.allFinite();
            }
            if (ok) {
                for (int blk = 0; blk <= k; ++blk) {
                    const Eigen::Vector3d& q = blk == 0 ? p : points[ring[blk - 1]]->deformed;
                    Eigen::Matrix3d R = P * similarityBlock(q, 1.0).transpose();
                    R.diagonal().array() += blk == 0 ? -1.0 : w;
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c) *out++ = R(r, c);
                }
            }
        }
        if (!ok) {
            degenerate[i] = 1;
            std::fill(out, out + 9 * (k + 1), 0.0);
        }
    }

    int degenerateCount = 0;
    for (char d : degenerate) degenerateCount += d;
    if (degenerateCount > 0)
        std::printf(
            "Warning: %d vertices have fewer than two ring neighbours or a degenerate ring; their shape rows "
            "are zero\n",
            degenerateCount);

    // === Incidence: for every vertex, the blocks that sit in its columns, by owner.
    std::vector<long long> incStart(static_cast<size_t>(n) + 1, 0);
    for (long long g = 0; g < blockCount; ++g) ++incStart[blockVertex[g] + 1];
    for (int v = 0; v < n; ++v) incStart[v + 1] += incStart[v];
    std::vector<long long> incBlocks(static_cast<size_t>(blockCount));
    {
        std::vector<long long> fill(incStart.begin(), incStart.end() - 1);
        for (long long g = 0; g < blockCount; ++g) incBlocks[fill[blockVertex[g]]++] = g;
    }

    // === M, column-major, straight from the blocks. A vertex that appears twice
    // in one row block (a face with a repeated corner) gets the sum of its blocks.
    std::vector<int> mOuter(static_cast<size_t>(3 * n) + 1, 0);
    for (int b = 0; b < n; ++b) {
        int owners = 0;
        for (long long e = incStart[b]; e < incStart[b + 1]; ++e)
            owners += (e == incStart[b] || blockOwner[incBlocks[e]] != blockOwner[incBlocks[e - 1]]) ? 1 : 0;
        for (int c = 0; c < 3; ++c) mOuter[3 * b + c + 1] = 3 * owners;
    }
    for (int col = 0; col < 3 * n; ++col) mOuter[col + 1] += mOuter[col];
    // Filled in place: on big meshes the first touch of fresh pages costs more
    // than the arithmetic, so nothing is built twice.
    M.resize(3 * n, 3 * n);
    M.resizeNonZeros(mOuter[3 * n]);
    std::copy(mOuter.begin(), mOuter.end(), M.outerIndexPtr());
    int* const mInner = M.innerIndexPtr();
    double* const mValues = M.valuePtr();

#pragma omp parallel for schedule(static) if (n >= PARALLEL_MIN)
    for (int b = 0; b < n; ++b) {
        for (int c = 0; c < 3; ++c) {
            int at = mOuter[3 * b + c] - 3;
            int lastOwner = -1;
            for (long long e = incStart[b]; e < incStart[b + 1]; ++e) {
                const long long g = incBlocks[e];
                const int i = blockOwner[g];
                if (i != lastOwner) {
                    at += 3;
                    lastOwner = i;
                    for (int r = 0; r < 3; ++r) {
                        mInner[at + r] = 3 * i + r;
                        mValues[at + r] = 0.0;
                    }
                }
                for (int r = 0; r < 3; ++r) mValues[at + r] += blocks[9 * g + 3 * r + c];
            }
        }
    }

    // === S = M^T M, block by block: S(a, b) = sum over the row blocks i that
    // hold both a and b of R_i(:, a)^T R_i(:, b). Each column of vertices b is
    // summed by one thread in a fixed order.
    std::vector<int> sCount(static_cast<size_t>(n), 0);
#pragma omp parallel if (n >= PARALLEL_MIN)
    {
        std::vector<int> stamp(static_cast<size_t>(n), -1);
#pragma omp for schedule(static)
        for (int b = 0; b < n; ++b) {
            int count = 0;
            for (long long e = incStart[b]; e < incStart[b + 1]; ++e) {
                const int i = blockOwner[incBlocks[e]];
                for (long long g = blockStart[i]; g < blockStart[i + 1]; ++g) {
                    const int a = blockVertex[g];
                    if (stamp[a] != b) {
                        stamp[a] = b;
                        ++count;
                    }
                }
            }
            sCount[b] = count;
        }
    }
    std::vector<long long> sOuterWide(static_cast<size_t>(3 * n) + 1, 0);
    for (int b = 0; b < n; ++b)
        for (int c = 0; c < 3; ++c) sOuterWide[3 * b + c + 1] = sOuterWide[3 * b + c] + 3LL * sCount[b];
    if (sOuterWide[3 * n] > std::numeric_limits<int>::max()) {
        std::printf("Error: the shape operator of this mesh is too large\n");
        S.resize(3 * n, 3 * n);
        return;
    }
    S.resize(3 * n, 3 * n);
    S.resizeNonZeros(static_cast<Eigen::Index>(sOuterWide[3 * n]));
    int* const sOuter = S.outerIndexPtr();
    for (int col = 0; col <= 3 * n; ++col) sOuter[col] = static_cast<int>(sOuterWide[col]);
    int* const sInner = S.innerIndexPtr();
    double* const sValues = S.valuePtr();

#pragma omp parallel if (n >= PARALLEL_MIN)
    {
        std::vector<int> stamp(static_cast<size_t>(n), -1);
        std::vector<int> position(static_cast<size_t>(n), 0);
        std::vector<int> touched;
        touched.reserve(64);
#pragma omp for schedule(static)
        for (int b = 0; b < n; ++b) {
            touched.clear();
            for (long long e = incStart[b]; e < incStart[b + 1]; ++e) {
                const int i = blockOwner[incBlocks[e]];
                for (long long g = blockStart[i]; g < blockStart[i + 1]; ++g) {
                    const int a = blockVertex[g];
                    if (stamp[a] != b) {
                        stamp[a] = b;
                        touched.push_back(a);
                    }
                }
            }
            std::sort(touched.begin(), touched.end());
            for (size_t p = 0; p < touched.size(); ++p) {
                position[touched[p]] = static_cast<int>(p);
                for (int c = 0; c < 3; ++c) {
                    for (int r = 0; r < 3; ++r) {
                        sInner[sOuter[3 * b + c] + 3 * p + r] = 3 * touched[p] + r;
                        sValues[sOuter[3 * b + c] + 3 * p + r] = 0.0;
                    }
                }
            }
            for (long long e = incStart[b]; e < incStart[b + 1]; ++e) {
                const double* Rb = &blocks[static_cast<size_t>(9 * incBlocks[e])];
                const int i = blockOwner[incBlocks[e]];
                for (long long g = blockStart[i]; g < blockStart[i + 1]; ++g) {
                    const double* Ra = &blocks[static_cast<size_t>(9 * g)];
                    const int p = position[blockVertex[g]];
                    for (int c = 0; c < 3; ++c) {
                        double* column = &sValues[sOuter[3 * b + c] + 3 * p];
                        for (int r2 = 0; r2 < 3; ++r2)
                            column[r2] += Ra[r2] * Rb[c] + Ra[3 + r2] * Rb[3 + c] + Ra[6 + r2] * Rb[6 + c];
                    }
                }
            }
        }
    }
}
