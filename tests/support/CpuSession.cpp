/*
 * Builds the session objects on the CPU in dependency order and tears them down again. The mesh
 * must be set before the grid is built, and the grid and handles before the balancer, because each
 * step reads the earlier ones through SessionState.
 */
#include "CpuSession.h"

#include <cmath>

#include "Balancer.h"
#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "InnerSurface.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "VoxelGrid.h"

void buildCpuGridAndHandles(int n, bool fillAll) {
    SessionState::voxelGrid = new VoxelGrid(n);
    VoxelGrid& grid = *SessionState::voxelGrid;
    cpuVoxelize(grid, *SessionState::mesh);
    grid.buildStructure();
    // Overrides the fill flags left by the steps above, before the handles are created.
    if (fillAll) grid.filled.assign(grid.voxelCount, true);
    SessionState::handles = new HandleSet();
}

void setInverseDistanceWeights(DeformablePoint& p, const HandleSet& h, bool dyadic) {
    p.weights.assign(h.handleCount, 0.0);
    double sum = 0.0;
    for (int j = 0; j < h.handleCount; ++j) {
        const double d2 = (p.rest - h.centres.col(j)).squaredNorm();
        // The 0.02 keeps the weight finite on a handle: squared distance 0 gives 2500, and 0.08
        // gives 100.
        p.weights[j] = 1.0 / ((0.02 + d2) * (0.02 + d2));
        sum += p.weights[j];
    }
    if (dyadic) {
        double rest = 1.0;
        for (int j = 0; j + 1 < h.handleCount; ++j) {
            p.weights[j] = std::round(p.weights[j] / sum * 1048576.0) / 1048576.0;
            rest -= p.weights[j];
        }
        // The last handle takes the remainder, so rounding errors cannot move the sum away from 1.
        if (h.handleCount > 0) p.weights[h.handleCount - 1] = rest;
    } else {
        for (double& w : p.weights) w /= sum;
    }
    p.weightSum = 1.0;
}

void buildInverseDistanceBalancer(bool dyadic) {
    VoxelGrid& grid = *SessionState::voxelGrid;
    const HandleSet& handles = *SessionState::handles;
    SessionState::innerSurface = new InnerSurface(&grid);
    for (auto& p : grid.gridVertices) setInverseDistanceWeights(*p, handles, dyadic);
    for (auto& p : SessionState::mesh->points) setInverseDistanceWeights(*p, handles, dyadic);
    deformGrid();
    deformMesh();
    SessionState::balancer = new Balancer();
}

// Users go before what they were built on, such as the inner surface before its grid. Null
// pointers are fine, so a partly built session can be deleted, or the same one twice.
void deleteSessionObjects(bool keepModel) {
    delete SessionState::balancer;
    delete SessionState::innerSurface;
    delete SessionState::handles;
    delete SessionState::voxelGrid;
    SessionState::balancer = nullptr;
    SessionState::innerSurface = nullptr;
    SessionState::handles = nullptr;
    SessionState::voxelGrid = nullptr;
    if (keepModel) return;
    delete SessionState::mesh;
    delete SessionState::config;
    SessionState::mesh = nullptr;
    SessionState::config = nullptr;
}
