#pragma once
// Session objects built without the GPU or the weight solver, shared by the
// core tests and the benchmarks that stand in for "Voxelize": a CPU-voxelized
// grid with its handles, smooth inverse-distance weights, and the release of
// what they put in SessionState. Benchmarks compile CpuSession.cpp and
// CpuVoxelizer.cpp themselves (see bench/<name>_bench.cmake).
#include "DeformableMesh.h"
#include "HandleSet.h"

// Voxelizes SessionState::mesh on the CPU into a new SessionState::voxelGrid
// of resolution n and builds its structure; fillAll marks every cell filled
// (nothing carved). Then creates SessionState::handles from the configuration
// and the grid. Preconditions: SessionState::config and mesh are set,
// voxelGrid and handles are not. Cost: the CPU voxelization, O(n^3).
void buildCpuGridAndHandles(int n, bool fillAll);

// Gives p one weight per handle of h, 1 / (0.02 + d^2)^2 for the squared
// distance d^2 from its rest position to the handle centre, normalised to sum
// 1, and weightSum 1. dyadic: the weights are rounded to multiples of 2^-20
// (exact as floats) and the last takes the remainder, so that they sum to
// exactly 1 and handles at rest leave every point where it rests.
// Cost: O(handles).
void setInverseDistanceWeights(DeformablePoint& p, const HandleSet& h, bool dyadic);

// Creates SessionState::innerSurface over the grid, gives every grid vertex
// and mesh point inverse-distance weights (setInverseDistanceWeights with
// dyadic), deforms grid and mesh with the handles at rest and creates
// SessionState::balancer. Preconditions: buildCpuGridAndHandles has run.
// Cost: O(points x handles) and the balancer's construction.
void buildInverseDistanceBalancer(bool dyadic);

// Deletes SessionState's balancer, inner surface, handles and voxel grid and
// resets those pointers; unless keepModel, the mesh and the configuration too.
// Null pointers are left alone.
void deleteSessionObjects(bool keepModel = false);
