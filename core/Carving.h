#pragma once
// Carving by balancing mode: which voxels stay filled, and the recomputation
// that follows every deformation or change of a carving setting.
#include <cstdint>

// A voxel the plane carving may remove, with its sort key.
struct CarveCandidate {
    int32_t voxel = 0;
    double key = 0.0;
};

// Sort predicate: true when a's key is greater than b's.
bool carveCandidateGreater(const CarveCandidate& a, const CarveCandidate& b);

// Plane carving for goal 0 (SessionState::balancer and its grid). Every voxel
// becomes filled, then the voxels deeper than SessionState::hullDepth that lie
// beyond the target as seen along the ground-plane direction u from the target
// to the uncarved centre of mass are carved, farthest first, as the prefix that
// brings the carved object's centre of mass closest to the target (shortest
// prefix on ties). Nothing is carved when the uncarved centre already projects
// onto the target (zero offset), or when the outer volume is not positive (the
// mesh is inside out; reported). Reads the Balancer's outer mass properties as
// of the last updateOuterShell and rewrites the grid's voxelCenters.
// [O(voxels log voxels); voxel masses in parallel, the sweep in sorted order]
void planeCarving();
// The same for goals 0 and 1 together: a candidate lies beyond both targets
// (J0 > 0 and J1 > 0) with key J0 + J1, and the energy is the sum of both
// goals'. Nothing is carved when either offset is zero.
void planeCarving2();

// Recomputes the filled flags by the configuration's balancing mode (0 plane
// carving, 1 hull of SessionState::hullDepth, 2 all filled, anything else
// unchanged), rebuilds the inner surface and its mass properties, the total
// mass and centre of mass, then the E1 and E2 gradients and the energies.
// Requires a voxelized session whose outer mass properties are current.
void updateBalancing();
