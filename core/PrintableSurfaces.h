#pragma once
// The printable result of a balancing: the deformed outer surface, with the
// base of every standing goal flattened onto its support plane, and the
// surface of the carved cavity, both as ASCII STL files (solid "UPF").
// Files are written through writeSTL, which replaces an existing file only
// once the new one is complete; its failures are reported by writeSTL
// ("IOError: writeSTL() could not open %s" on standard error).
#include <string>

#include "MeshTypes.h"

class ModelConfig;
class DeformableMesh;
class VoxelGrid;

// One row per mesh vertex at its deformed position, with the contact vertices
// of every standing goal in use (goal 0, and goal 1 when config.multiobj)
// projected onto that goal's support plane. Suspended goals change nothing.
// [O(vertices + contacts)]
VertexMatrix outerPrintPositions(const DeformableMesh& mesh, const ModelConfig& config);
// One row per grid vertex at its deformed position. [O(grid vertices)]
VertexMatrix gridPrintPositions(const VoxelGrid& grid);

// Writes SessionState::mesh as above with config's goals. Requires an opened
// session with a mesh (false without one) and a config with a path
// (hasConfigPath, SessionDriver.h: otherwise reported, nothing written).
// Returns writeSTL's result.
bool exportOuterSTL(const std::string& path, const ModelConfig& config);
// Writes the quads of SessionState::innerSurface at the deformed grid vertices
// (two facets per quad; no facets when nothing is carved). Requires a
// voxelized session (false without one) whose SessionState::config has a path
// (as above). Returns writeSTL's result.
bool exportInnerSTL(const std::string& path);
