#pragma once
// The core's GPU voxelization pass over the voxelizer's module interface.
// VoxelGrid::voxelizeMesh and DeformableMesh::drawForVoxelizer are declared
// with their classes and defined here, away from the OpenGL-free core.

// Installs VoxelGrid::voxelizeMesh as the session driver's mesh voxelizer
// (setMeshVoxelizer), so that preparing an object without a voxel cache uses
// the GPU pass. Call once at start-up, on the OpenGL thread's program.
void installGpuVoxelization();
