#pragma once
// The volumetric model of the object: n x n x n cells over the unit cube; the
// cells inside the mesh are the voxels, the lattice points that are corners of
// voxels are the grid vertices (deformable points carrying handle weights).
//
// Numbering (shared with the mass properties, inner surface, carving, weights):
//   - voxels and grid vertices are numbered in cell / lattice order, x outermost,
//     z innermost (when the cell numbering comes from a voxelization);
//   - corners, vertexNeighbours and voxelNeighbours are column-major int tables;
//     entry (v, c) is at c * rows + v;
//   - neighbour slots: 0 x-, 1 y-, 2 z-, 3 x+, 4 y+, 5 z+ (-1: none);
//   - corner c of a voxel lies at offset (dx, dy, dz) with c = 4*dx + 2*dy + dz.
#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeformableMesh.h"
#include "MeshTypes.h"

// A dense 3D array of ints; element (x, y, z) at data[x + (y + z * sizeY) * sizeX]
// (x fastest, then y, then z).
struct Array3D {
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    int32_t sizeZ = 0;
    std::unique_ptr<int32_t[]> data;

    // Releases the old buffer and allocates sx * sy * sz ints (contents undefined).
    void allocate(int sx, int sy, int sz);
    // Releases the buffer; sizes become 0.
    void erase();
    std::size_t count() const {
        return static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(sizeY) *
               static_cast<std::size_t>(sizeZ);
    }
    std::size_t offset(int x, int y, int z) const {
        return static_cast<std::size_t>(x) +
               (static_cast<std::size_t>(y) + static_cast<std::size_t>(z) * sizeY) * sizeX;
    }
    int32_t& operator()(int x, int y, int z) { return data[offset(x, y, z)]; }
    int32_t operator()(int x, int y, int z) const { return data[offset(x, y, z)]; }
    // Sets every element to value [O(count)].
    void fill(int32_t value);
};

class VoxelGrid {
  public:
    // Resolutions are clamped to [1, MAX_RESOLUTION]: below 1 there is no cell
    // to divide by; the plug-in offers at most 256, and twice that already
    // needs over a gigabyte for the two index arrays.
    static constexpr int MAX_RESOLUTION = 512;

    // Grid of n^3 cells over the unit cube; allocates cellIndex (n^3) and
    // latticeIndex ((n+1)^3), every entry -1 (nothing numbered); lists empty.
    // A resolution outside [1, MAX_RESOLUTION] is reported and clamped.
    explicit VoxelGrid(int n);
    // clear(), then releases everything else.
    ~VoxelGrid();
    VoxelGrid(const VoxelGrid&) = delete;
    VoxelGrid& operator=(const VoxelGrid&) = delete;

    // --- Numbering (sets cellIndex and voxelCount) ---
    // GPU voxelization of SessionState::mesh at resolution n (the grid's own).
    // Needs the voxelizer's OpenGL context; defined in core/gl.
    void voxelizeMesh(int n);
    // Reads a voxel cache (".vox": n^3 integers, x outermost, z innermost).
    // Checks it fully before touching the grid: exactly n^3 integers whose
    // non-negative values are 0 .. voxelCount-1, each once. A file that cannot
    // be opened prints "I/O error"; a file that does not match prints
    // "Error : voxel cache does not match the grid, it is ignored". In both
    // cases the grid is left as it was and false is returned. On success the
    // cell of every vertex of SessionState::mesh (if any) is added as well
    // (addVertexCells), as after a GPU voxelization. Defined in Caches.cpp.
    bool readVox(const std::string& path);
    // Every cell holding one of the rest positions (rows of V) that is not yet a
    // voxel becomes one, with the next voxel index, in row order. A position
    // outside the grid prints the location message and "Error !" and is skipped.
    // Returns the number of voxels added [O(rows)].
    int addVertexCells(const VertexMatrix& V);
    // True when the non-negative entries of cellIndex are exactly 0 .. voxelCount-1,
    // each once [O(n^3)].
    bool hasValidNumbering() const;

    // --- Structure ---
    // From cellIndex and voxelCount: grid vertices and their points, corners,
    // vertexNeighbours, voxelNeighbours, depth and maxDepth [O(n^3)]. A numbering
    // that breaks the invariant above (only possible when cellIndex was edited by
    // hand) is reported and renumbered in cell order first.
    void buildStructure();
    // filled := voxelCount bits, bit v set exactly when depth[v] <= SessionState::hullDepth.
    void fillShell();
    // Bit v of filled; false for an index outside it.
    bool isFilled(int v) const {
        return v >= 0 && static_cast<std::size_t>(v) < filled.size() && filled[static_cast<std::size_t>(v)];
    }

    // --- Location (a NaN coordinate counts as outside) ---
    // Voxel index of the cell containing p (-1 for an empty cell), with local :=
    // the position inside that cell, each coordinate in [0, 1). -1 with a
    // message when p is outside the grid.
    int locate(const Eigen::Vector3d& p, Eigen::Vector3d& local) const;
    // The cell (x, y, z) containing p; false with a message when p is outside.
    bool cellOf(const Eigen::Vector3d& p, Eigen::Vector3i& cell) const;
    // Grid vertex at the lattice point nearest to p (a fraction above 0.5 rounds
    // up, 0.5 rounds down); -1 when that lattice point is no grid vertex, or
    // with a message when p is outside the grid.
    int nearestVertex(const Eigen::Vector3d& p) const;

    // Releases latticeIndex and cellIndex, deletes the grid vertices, empties
    // filled. Counts, depth and tables stay.
    void clear();

    // --- Mass properties of voxels (defined with the mass properties) ---
    void voxelMassProperties(int voxel, double& volume, Eigen::Vector3d& moment) const;
    void computeVoxelCenters();

    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    Eigen::Vector3d boundsMin = Eigen::Vector3d::Zero();
    Eigen::Vector3d boundsMax = Eigen::Vector3d::Ones();
    Eigen::Vector3d voxelSize = Eigen::Vector3d::Ones();
    Array3D latticeIndex;  // (n+1)^3: lattice point -> grid vertex or -1
    Array3D cellIndex;     // n^3: cell -> voxel or -1
    int32_t voxelCount = 0;
    int32_t vertexCount = 0;
    PointList gridVertices;
    std::vector<int32_t> depth;  // per voxel: face steps to the outer shell
    int32_t maxDepth = 0;
    std::vector<bool> filled;                               // per voxel: material kept
    Eigen::Matrix<double, 3, Eigen::Dynamic> voxelCenters;  // 3 x voxelCount
    Eigen::MatrixXi corners;                                // voxelCount x 8
    Eigen::MatrixXi vertexNeighbours;                       // vertexCount x 6
    Eigen::MatrixXi voxelNeighbours;                        // voxelCount x 6
    // Set by the weight computation when a handle's problem failed; such
    // weights are never written to the weight cache.
    bool weightsFailed = false;

  private:
    // Shared first steps of the location: false (with its message) when p is
    // outside; f := the position in cell units, cell := floor(f).
    bool cellCoordinates(const Eigen::Vector3d& p, Eigen::Vector3d& f, Eigen::Vector3i& cell) const;
    void renumberInCellOrder();
    // vertexPoints receives the lattice point of every grid vertex.
    void buildVertices(std::vector<Eigen::Vector3i>& vertexPoints);
    void buildTables(const std::vector<Eigen::Vector3i>& vertexPoints);
    void buildDepths();
};
