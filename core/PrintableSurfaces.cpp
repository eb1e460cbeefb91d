/*
 * Collects deformed vertex positions into matrices and hands them with the matching faces to the
 * STL writer, flattening contact vertices for the outer surface. Row i stays vertex i throughout,
 * so the mesh triangles and the cavity quads can index the rows unchanged.
 */
#include "PrintableSurfaces.h"

#include "DeformableMesh.h"
#include "InnerSurface.h"
#include "MeshIO.h"
#include "ModelConfig.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "VoxelGrid.h"

VertexMatrix outerPrintPositions(const DeformableMesh& mesh, const ModelConfig& config) {
    const Eigen::Index n = static_cast<Eigen::Index>(mesh.points.size());
    VertexMatrix rows(n, 3);
    for (Eigen::Index i = 0; i < n; ++i) rows.row(i) = mesh.points[static_cast<std::size_t>(i)]->deformed.transpose();

    const int goals = config.multiobj ? 2 : 1;
    for (int g = 0; g < goals; ++g) {
        if (!config.standing[g]) continue;
        const StabilityObjective& goal = config.objectives[g];
        for (int32_t c : goal.contacts) {
            // Contacts come from the same mesh; a stale list must not reach
            // past it.
            if (c < 0 || c >= n) continue;
            // Projects the row rather than the mesh vertex, so the session's geometry stays as it
            // is; a contact shared by two standing goals is projected twice, goal 1 last.
            rows.row(c) = projectOnSupportPlane(rows.row(c).transpose(), goal).transpose();
        }
    }
    return rows;
}

VertexMatrix gridPrintPositions(const VoxelGrid& grid) {
    const Eigen::Index m = static_cast<Eigen::Index>(grid.gridVertices.size());
    VertexMatrix rows(m, 3);
    for (Eigen::Index i = 0; i < m; ++i)
        rows.row(i) = grid.gridVertices[static_cast<std::size_t>(i)]->deformed.transpose();
    return rows;
}

bool exportOuterSTL(const std::string& path, const ModelConfig& config) {
    if (!SessionState::mesh) return false;
    if (!hasConfigPath(&config, "the outer surface is not written")) return false;
    const DeformableMesh& mesh = *SessionState::mesh;
    return writeSTL(path, outerPrintPositions(mesh, config), mesh.F);
}

bool exportInnerSTL(const std::string& path) {
    if (!SessionState::voxelGrid || !SessionState::innerSurface) return false;
    // The configuration's path only gates the export, the output goes to the caller's path; a null
    // configuration is refused by the same call.
    if (!hasConfigPath(SessionState::config, "the inner surface is not written")) return false;
    return writeSTL(path, gridPrintPositions(*SessionState::voxelGrid), SessionState::innerSurface->quads);
}
