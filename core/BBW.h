#pragma once
// Bounded biharmonic weights: one weight field per handle on the voxel grid's
// vertices (one quadratic program per handle over the squared graph
// Laplacian), and their trilinear interpolation to the mesh vertices.
#include <Eigen/Core>

#include "DeformableMesh.h"

class VoxelGrid;

// Weights of every grid vertex of SessionState::voxelGrid for the handles of
// SessionState::handles: handle h's field is 1 on its own constraint vertices,
// 0 on the other handles', within [0, 1]; then every vertex's weights are
// normalised (equal shares where they are all zero). Replaces any weights the
// grid vertices had. When a handle's problem fails, or a constraint vertex is
// no grid vertex, that handle's field is zero and grid.weightsFailed is set,
// so that the weights are never written to a cache. [one factorisation plus a
// few solves per handle]
// Returns false when the problems cannot be solved in the memory the machine
// has available (the optimiser checks before it factorises): then it prints
// "Error : the weights at voxel grid resolution <n> need about <estimate> of
// memory, but only <available> are available; the object is not voxelized
// (choose a lower resolution)", stops at once, and the grid vertices are left
// without weights.
bool computeBBW();

// Weights of every mesh vertex of SessionState::mesh, interpolated from the
// grid at the vertex's rest position (interpolateWeights). Replaces any
// weights the mesh points had.
void interpolateBBW();

// Appends H weights to "point", trilinearly interpolated in single precision
// from the corners of the voxel of "grid" that contains "position"; the sum is
// stored as computed (within float rounding of 1). A position in no voxel, or
// a voxel whose corners lack weights, prints "Error cannot create BBW for this
// mesh vertex" and leaves the point without weights.
void interpolateWeights(DeformablePoint& point, const VoxelGrid& grid, const Eigen::Vector3d& position, int H);
