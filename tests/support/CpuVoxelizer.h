#pragma once
// A small CPU voxelizer for tests: it numbers the cells of a VoxelGrid the way
// the GPU voxelization pass does, so that tests can build grids without OpenGL.
//
// Contract (all functions):
//   - input: a triangle mesh with rest positions V (rows, in the unit cube) and
//     faces F, and the grid resolution n;
//   - a cell (x, y, z) of the n^3 cells over [0, 1]^3 is inside when its centre
//     ((x, y, z) + 0.5) / n lies inside the surface: the last triangle crossed
//     by the ray from the centre towards -z faces down (the column enters the
//     solid there), and a triangle above the centre faces up. So each entry
//     pairs with the next exit above it, as in the GPU pass. Shared edges and
//     vertices are counted once (a consistent tie rule), so closed,
//     outward-facing meshes give exact ray parity. An open mesh fills only
//     between an entry and an exit: a lone sheet fills nothing, where parity
//     would fill everything above it;
//   - inside cells are numbered 0, 1, ... in cell order, x outermost, z
//     innermost; then, for every vertex in row order, its cell is added with the
//     next index when it is no voxel yet (vertices outside the grid, or exactly
//     on its upper faces, are skipped with the grid's own messages);
//   - the result is the grid's cellIndex (Array3D layout: x fastest) and
//     voxelCount; buildStructure() is left to the caller.
// Cost: O(faces * covered columns + n^3).
#include <Eigen/Core>
#include <vector>

#include "DeformableMesh.h"
#include "MeshTypes.h"
#include "VoxelGrid.h"

// Numbers the cells of "grid" (constructed at its resolution; previous
// numbering discarded) from the mesh V, F.
void cpuVoxelize(VoxelGrid& grid, const VertexMatrix& V, const FaceMatrix& F);
// The same from a DeformableMesh's rest positions and faces (mesh.V, mesh.F).
void cpuVoxelize(VoxelGrid& grid, const DeformableMesh& mesh);

// Only the inside test: n^3 flags in Array3D layout (x fastest), no vertex cells.
std::vector<char> cpuInsideCells(const VertexMatrix& V, const FaceMatrix& F, int n);

// Makes exactly the given cells the voxels of "grid", numbered in cell order
// (x outermost, z innermost) whatever the order of the list. Cells outside the
// grid are ignored. For hand-made test grids (blocks, L shapes).
void setVoxelCells(VoxelGrid& grid, const std::vector<Eigen::Vector3i>& cells);
// All cells of the box [lo, hi] (inclusive) as a list for setVoxelCells.
std::vector<Eigen::Vector3i> boxCells(const Eigen::Vector3i& lo, const Eigen::Vector3i& hi);

// A closed axis-aligned box mesh (12 triangles, outward normals) from lo to hi.
void boxMesh(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi, VertexMatrix& V, FaceMatrix& F);
