/*
 * Solves one quadratic program per handle for a weight field on the grid vertices, then blends
 * those fields trilinearly onto the mesh points. The grid pass has to run first, because
 * interpolation reads the weights stored at voxel corners and rejects a voxel whose corners hold
 * fewer than one per handle. Both passes take their inputs from SessionState and append to each
 * point's weights in handle order, so index j means handle j on grid and mesh alike. Only a lack
 * of memory ends the grid pass with false; other failures leave zero fields.
 */
#include "BBW.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "HandleSet.h"
#include "MOSEKinterface.h"
#include "SessionState.h"
#include "VoxelGrid.h"

namespace {

// "14.2 GB" or "350 MB" (decimal units).
std::string memoryText(double bytes) {
    if (bytes < 0.0) return "an unknown amount";
    char text[32];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    else
        std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    return text;
}

}  // namespace

bool computeBBW() {
    VoxelGrid* grid = SessionState::voxelGrid;
    const HandleSet* handles = SessionState::handles;
    if (!grid || !handles) {
        std::cout << "Error : weights need a voxel grid and handles" << std::endl;
        return true;
    }
    const int N = grid->vertexCount;
    const int H = handles->handleCount;
    grid->weightsFailed = false;
    // Weights are appended handle by handle below, so leftovers from an earlier run would shift
    // every index.
    for (auto& p : grid->gridVertices) {
        p->weights.clear();
        p->weightSum = 0.0;
    }

    // === Squared graph Laplacian of the grid vertices
    std::vector<Eigen::Triplet<double>> entries;
    // At most seven entries per row: six neighbours and the diagonal.
    entries.reserve(static_cast<std::size_t>(N) * 7);
    for (int i = 0; i < N; ++i) {
        double degree = 0.0;
        for (int s = 0; s < 6; ++s) {
            const int j = grid->vertexNeighbours(i, s);
            // A negative index marks a missing neighbour. Counting only present ones makes each
            // row sum to zero: a vertex with three neighbours gets 3 on the diagonal and three
            // entries of -1, so a constant field costs nothing.
            if (j < 0) continue;
            entries.emplace_back(i, j, -1.0);
            degree += 1.0;
        }
        entries.emplace_back(i, i, degree);
    }
    Eigen::SparseMatrix<double> L(N, N);
    L.setFromTriplets(entries.begin(), entries.end());
    // With mutual neighbour links L is symmetric, so x^T Q x equals |L x|^2 and is never negative,
    // which keeps each problem convex.
    const Eigen::SparseMatrix<double> Q = L * L;

    // === Constraint rows: one per listed grid vertex, repeats kept
    const std::vector<int32_t> rowVertices = handles->constraintVertices();
    const int rows = static_cast<int>(rowVertices.size());
    bool rowsValid = true;
    entries.clear();
    for (int r = 0; r < rows; ++r) {
        const int v = rowVertices[static_cast<std::size_t>(r)];
        // Skipping leaves row r empty but keeps the numbering, so the remaining rows still line up
        // with the ranges from handleRows.
        if (v < 0 || v >= N) {
            rowsValid = false;
            continue;
        }
        entries.emplace_back(r, v, 1.0);
    }
    if (!rowsValid) {
        // A row that names no grid vertex would pin nothing and give its
        // handle a field that is not its own.
        std::cout << "Error : a handle lies on no grid vertex, its weights cannot be computed" << std::endl;
        grid->weightsFailed = true;
    }
    Eigen::SparseMatrix<double> A(rows, N);
    A.setFromTriplets(entries.begin(), entries.end());
    const Eigen::MatrixXd C = Eigen::MatrixXd::Zero(N, 1);

    // === One problem per handle; only b changes between them, so the
    // optimiser's environment keeps the factorisation for all of them.
    MOSEKinterface* mosek = new MOSEKinterface();
    Eigen::MatrixXd x;
    for (int h = 0; h < H; ++h) {
        Eigen::VectorXd b = Eigen::VectorXd::Zero(rows);
        int first = 0, count = 0;
        handles->handleRows(h, first, count);
        // If handle 0 owns three rows and handle 1 two, then h = 1 has first = 3, count = 2 and b
        // = (0, 0, 0, 1, 1).
        for (int r = first; r < first + count && r < rows; ++r) b[r] = 1.0;
        bool solved = false;
        if (rowsValid && count > 0) {
            solved = solveQP(*mosek, Q, C, A, b, x);
            if (!solved && mosek->lastTermination == MSK_RES_ERR_SPACE) {
                // Every handle shares the factorisation that does not fit: a
                // lower resolution is the only way on.
                std::cout << "Error : the weights at voxel grid resolution " << grid->nx << " need about "
                          << memoryText(mosek->memoryNeeded) << " of memory, but only "
                          << memoryText(mosek->memoryAvailable)
                          << " are available; the object is not voxelized (choose a lower resolution)"
                          << std::endl;
                delete mosek;
                // Handles solved before this one may already have appended their weights; clearing
                // them leaves no vertex with a partial set.
                for (auto& p : grid->gridVertices) {
                    p->weights.clear();
                    p->weightSum = 0.0;
                }
                grid->weightsFailed = true;
                return false;
            }
        } else if (count == 0) {
            std::cout << "Error : handle " << h << " has no grid vertex, its weights are zero" << std::endl;
        }
        if (!solved) {
            // A handle without grid vertices simply has no influence; any
            // other unsolved handle makes the whole set unfit for the cache.
            if (count > 0) grid->weightsFailed = true;
            // x may still hold the previous handle's solution. A zero column is appended instead
            // of nothing, so later handles keep their index.
            x = Eigen::MatrixXd::Zero(N, 1);
        }
        for (int v = 0; v < N; ++v) {
            DeformablePoint& p = *grid->gridVertices[static_cast<std::size_t>(v)];
            p.weights.push_back(x(v, 0));
            p.weightSum += x(v, 0);
        }
    }
    delete mosek;

    // Needs the sum over all handles, so it can only follow the loop.
    for (auto& p : grid->gridVertices) p->normalizeWeights();
    return true;
}

void interpolateWeights(DeformablePoint& point, const VoxelGrid& grid, const Eigen::Vector3d& position, int H) {
    Eigen::Vector3d local;
    const int voxel = grid.locate(position, local);
    bool usable = voxel >= 0 && voxel < grid.voxelCount;
    // Every corner is checked before anything is appended, so a rejected point is left untouched.
    // The range test on g comes first and guards the vertex lookup.
    for (int c = 0; usable && c < 8; ++c) {
        const int g = grid.corners(voxel, c);
        usable = g >= 0 && g < grid.vertexCount &&
                 grid.gridVertices[static_cast<std::size_t>(g)]->weights.size() >= static_cast<std::size_t>(H);
    }
    if (!usable) {
        std::cout << "Error cannot create BBW for this mesh vertex" << std::endl;
        return;
    }
    // Single precision as the weights were always interpolated: factors and
    // partial sums rounded to float.
    const float fx[2] = {static_cast<float>(1.0 - local.x()), static_cast<float>(local.x())};
    const float fy[2] = {static_cast<float>(1.0 - local.y()), static_cast<float>(local.y())};
    const float fz[2] = {static_cast<float>(1.0 - local.z()), static_cast<float>(local.z())};
    for (int j = 0; j < H; ++j) {
        float sum = 0.0f;
        for (int c = 0; c < 8; ++c) {
            // The bits of c select the corner, x highest: c = 5 gives dx = 1, dy = 0, dz = 1. For
            // local (0.25, 0.5, 0.75) its factor is 0.25 * 0.5 * 0.75 = 0.09375. This order must
            // match that of grid.corners.
            const int dx = c >> 2, dy = (c >> 1) & 1, dz = c & 1;
            const int g = grid.corners(voxel, c);
            const float factor = (fx[dx] * fy[dy]) * fz[dz];
            const double w = grid.gridVertices[static_cast<std::size_t>(g)]->weights[static_cast<std::size_t>(j)];
            // The product and addition run in double and are rounded to float at every corner;
            // rounding only once at the end could change the last bits.
            sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(factor) * w);
        }
        point.weights.push_back(static_cast<double>(sum));
        point.weightSum += static_cast<double>(sum);
    }
}

void interpolateBBW() {
    DeformableMesh* mesh = SessionState::mesh;
    const VoxelGrid* grid = SessionState::voxelGrid;
    if (!mesh || !grid || !SessionState::handles) {
        std::cout << "Error : weights need a mesh, a voxel grid and handles" << std::endl;
        return;
    }
    const int H = SessionState::handles->handleCount;
    for (int i = 0; i < mesh->vertexCount; ++i) {
        DeformablePoint& p = *mesh->points[static_cast<std::size_t>(i)];
        // interpolateWeights only appends, so the clearing happens here; a vertex it rejects ends
        // with no weights and a zero sum.
        p.weights.clear();
        p.weightSum = 0.0;
        interpolateWeights(p, *grid, mesh->V.row(i).transpose(), H);
    }
}
