#pragma once
// The handles that deform the model, and the skinning that applies them.
//
// Handle order (shared by the weights, the optimiser, the ".opt" file and the
// plug-in): handle 0 is goal 0's support handle; handle 1 is goal 1's support
// handle when the configuration has two goals; then one handle per user handle
// point that lies in the voxel grid, in the configuration's order.
//
// Handle j maps a rest position r to scales[j] * (r - centres[j]) + positions[j];
// a point with weights w deforms to sum_j w_j * (that map), linear blend
// skinning with translation and uniform scale.
//
// Constraint rows of the weight problems: supportVertices[0], then
// supportVertices[1], then userVertices, concatenated (constraintVertices()).
// handleRows(h) gives the rows that are 1 for handle h; every other row is 0.
#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "DeformableMesh.h"

class ModelConfig;
class VoxelGrid;

class HandleSet {
  public:
    // Builds the handles from SessionState::config, ::mesh and ::voxelGrid and
    // ends with reset(). Without a configuration or a grid it reports and
    // makes an empty set (handleCount 0).
    HandleSet();
    // The same from explicit inputs; meshPoints are the mesh's points (their
    // deformed positions place a standing goal's contacts) and may be null when
    // no goal is standing.
    HandleSet(const ModelConfig& config, const PointList* meshPoints, const VoxelGrid& grid);
    ~HandleSet() = default;
    HandleSet(const HandleSet&) = delete;
    HandleSet& operator=(const HandleSet&) = delete;

    // scales := ones, positions := centres, fixed flags cleared. The saved
    // copies are left as they are. [O(H)]
    void reset();

    // 1, or 2 with two goals: the index of the first user handle.
    int goalHandleCount() const { return goalHandles; }
    // Rows of the constraint list that are 1 for handle h: [first, first + count).
    // A support handle without grid vertices has count 0 (it never borrows
    // another handle's rows); a user handle has exactly one row.
    void handleRows(int h, int& first, int& count) const;
    // supportVertices[0], supportVertices[1] and userVertices, concatenated.
    std::vector<int32_t> constraintVertices() const;

    std::vector<int32_t> supportVertices[2];  // grid vertices of the goals' support handles; repeats kept
    std::vector<int32_t> userVertices;        // one grid vertex per user handle
    std::vector<int32_t> userPoints;          // index in config.vertexHandles of each user handle
    int32_t handleCount = 0;                  // H
    std::vector<bool> fixed;                  // H flags: the optimiser leaves the handle alone
    Eigen::Matrix<double, 3, Eigen::Dynamic> centres;    // 3 x H rest centres
    Eigen::Matrix<double, 3, Eigen::Dynamic> positions;  // 3 x H current positions
    Eigen::VectorXd scales;                              // H uniform scales
    Eigen::Matrix<double, 3, Eigen::Dynamic> savedPositions;
    Eigen::VectorXd savedScales;

  private:
    void build(const ModelConfig& config, const PointList* meshPoints, const VoxelGrid& grid);
    int goalHandles = 1;
};

// Skinning of one list of points with the given handles: deformed := the blend
// above, in handle order, in double precision. A point with fewer than H
// weights (it has no complete weight set) keeps its rest position; weights
// beyond H are ignored. [O(points * H), OpenMP static schedule, no allocation]
void deformPoints(PointList& points, const HandleSet& handles);
// deformPoints over the grid vertices of SessionState::voxelGrid.
void deformGrid();
// deformPoints over the points of SessionState::mesh, then its normals.
void deformMesh();
