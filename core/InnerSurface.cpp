#include "InnerSurface.h"

#include "VoxelGrid.h"

namespace {

// Corners (numbers c = 4 dx + 2 dy + dz) of the voxel face on neighbour slot k,
// ordered counter-clockwise seen from that neighbour.
const int QUAD_CORNERS[6][4] = {
    {0, 1, 3, 2},  // x-
    {0, 4, 5, 1},  // y-
    {0, 2, 6, 4},  // z-
    {4, 6, 7, 5},  // x+
    {2, 3, 7, 6},  // y+
    {1, 5, 7, 3},  // z+
};

}  // namespace

InnerSurface::InnerSurface(VoxelGrid* grid) : grid(grid), quads(0, 4), quadCount(0) {}

void InnerSurface::build() {
    const VoxelGrid& g = *grid;
    const int count = g.voxelCount;
    auto faces = [&](int i, int k) {
        const int n = g.voxelNeighbours(i, k);
        return n != -1 && !g.isFilled(n);
    };

    // === Count, then fill in the same order
    quadCount = 0;
    if (g.filled.size() != static_cast<std::size_t>(count)) {
        // No flags for these voxels (never filled): there is no cavity to bound.
        quads = QuadMatrix::Zero(0, 4);
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (!g.isFilled(i)) continue;
        for (int k = 0; k < 6; ++k)
            if (faces(i, k)) ++quadCount;
    }
    quads = QuadMatrix::Zero(quadCount, 4);
    int row = 0;
    for (int i = 0; i < count; ++i) {
        if (!g.isFilled(i)) continue;
        for (int k = 0; k < 6; ++k) {
            if (!faces(i, k)) continue;
            for (int q = 0; q < 4; ++q) quads(row, q) = g.corners(i, QUAD_CORNERS[k][q]);
            ++row;
        }
    }
}

void InnerSurface::massProperties(double& volume, Eigen::Vector3d& moment, Eigen::VectorXd& volumeGradient,
                                  MomentGradientMatrix& momentGradient) const {
    const Eigen::Index m = grid->vertexCount;
    volume = 0.0;
    moment.setZero();
    volumeGradient = Eigen::VectorXd::Zero(3 * m);
    momentGradient = MomentGradientMatrix::Zero(3 * m, 3);
    double* vg = volumeGradient.data();
    double* mg = momentGradient.data();

    // One thread: neighbouring quads share grid vertices.
    TriangleMass tm;
    for (int r = 0; r < quadCount; ++r) {
        const int tri[2][3] = {{quads(r, 0), quads(r, 1), quads(r, 2)},
                               {quads(r, 2), quads(r, 3), quads(r, 0)}};
        for (const auto& t : tri) {
            triangleMassDerivatives(grid->gridVertices[t[0]]->deformed, grid->gridVertices[t[1]]->deformed,
                                    grid->gridVertices[t[2]]->deformed, tm);
            volume += tm.v;
            for (int d = 0; d < 3; ++d) moment[d] += tm.m[d];
            for (int k = 0; k < 3; ++k) {
                const Eigen::Index p = t[k];
                for (int c = 0; c < 3; ++c) vg[3 * p + c] += tm.dv[3 * k + c];
                for (int e = 0; e < 9; ++e) mg[9 * p + e] += tm.dm[9 * k + e];
            }
        }
    }
    volume = volume / 6.0;
    moment = moment * (1.0 / 24.0);
}
