/*
 * Wraps the member voxelizeMesh in a free function to hand to setMeshVoxelizer.
 */
#include "GpuVoxelization.h"

#include "SessionDriver.h"
#include "VoxelGrid.h"

namespace {

void gpuMeshVoxelizer(VoxelGrid& grid, int n) { grid.voxelizeMesh(n); }

}  // namespace

void installGpuVoxelization() { setMeshVoxelizer(gpuMeshVoxelizer); }
