#pragma once
// The boundary of the carved cavity: one quad on every face that a filled voxel
// shares with a carved voxel. Quads hold grid-vertex indices, so they follow the
// grid's deformation without a rebuild; read the grid vertices' deformed
// positions for coordinates.
//
// Quad (q0, q1, q2, q3) is counter-clockwise seen from the carved neighbour: its
// normal (q1 - q0) x (q2 - q0) points from the filled voxel into the cavity.
// Split into triangles as (q0, q1, q2) and (q2, q3, q0).
#include <Eigen/Core>
#include <cstdint>

#include "MassProperties.h"
#include "MeshTypes.h"

class VoxelGrid;

class InnerSurface {
  public:
    // An empty surface over "grid" (not owned; must outlive the surface).
    explicit InnerSurface(VoxelGrid* grid);

    // Replaces the quads from the grid's current filled flags and voxel
    // neighbours. Quads come by filled voxel index, and within a voxel in slot
    // order x-, y-, z-, x+, y+, z+. Needs a built grid; without voxelCount
    // filled bits (flags never set) there are no quads. [O(voxels), main thread]
    void build();

    // Cavity volume and first moment at the grid's deformed positions, with
    // the unscaled gradients over the grid's vertexCount vertices (layout in
    // MassProperties.h). The surface faces into the cavity, so volume and moment
    // come out as minus those of the carved region; zero without quads.
    // Summed on the calling thread in quad order. [O(vertexCount + quads)]
    void massProperties(double& volume, Eigen::Vector3d& moment, Eigen::VectorXd& volumeGradient,
                        MomentGradientMatrix& momentGradient) const;

    VoxelGrid* grid = nullptr;
    QuadMatrix quads;
    int32_t quadCount = 0;
};
