#include <GL/gl.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "ColvoxerInterface.h"
#include "DeformableMesh.h"
#include "SessionState.h"
#include "System/Errors.h"
#include "VoxelGrid.h"

void DeformableMesh::drawForVoxelizer(int n) const {
    // Position only: the voxelizer needs nothing else from the mesh. One
    // client-side array and one draw call (the position array feeds the
    // programs' attribute 0, mvf_vertex). Each coordinate is n times the
    // deformed coordinate, rounded to single precision once: rounding the
    // coordinate first and scaling in float would round twice and move about
    // a quarter of them by one step.
    const double scale = static_cast<double>(n);
    std::vector<float> corners(static_cast<std::size_t>(faceCount) * 9);
    for (int f = 0; f < faceCount; ++f) {
        for (int k = 0; k < 3; ++k) {
            const Eigen::Vector3d& p = points[static_cast<std::size_t>(F(f, k))]->deformed;
            float* c = &corners[static_cast<std::size_t>(f) * 9 + static_cast<std::size_t>(k) * 3];
            c[0] = static_cast<float>(p.x() * scale);
            c[1] = static_cast<float>(p.y() * scale);
            c[2] = static_cast<float>(p.z() * scale);
        }
    }
    // Lighting off, opaque white, and both faces filled: a polygon mode left
    // at lines or points by the caller would otherwise rasterise only edges.
    // Lighting and the polygon mode stay as set here.
    glDisable(GL_LIGHTING);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, corners.data());
    glDrawArrays(GL_TRIANGLES, 0, faceCount * 3);
    glPopClientAttrib();
}

void VoxelGrid::voxelizeMesh(int n) {
    // Whatever happens below, the grid starts with nothing numbered, so that a
    // voxelization that cannot run leaves a grid without voxels, which the
    // session driver reports and refuses.
    cellIndex.fill(-1);
    voxelCount = 0;
    const DeformableMesh* mesh = SessionState::mesh;
    if (mesh == nullptr || mesh->isEmpty()) {
        std::cout << "Error: there is no mesh to voxelize" << std::endl;
        return;
    }
    if (n != nx || n != ny || n != nz) {
        std::cout << "Error: the voxelization resolution differs from the voxel grid's" << std::endl;
        return;
    }
    if (!colvoxerReady()) {
        std::cout << "Error: the GPU voxelizer is not available (the preview renderer is not initialised); "
                     "the mesh cannot be voxelized"
                  << std::endl;
        return;
    }

    // === GPU pass and readback
    const std::size_t side = static_cast<std::size_t>(n);
    std::vector<uint8_t> volume;
    try {
        colvoxerSetResolution(static_cast<uint32_t>(n));
        colvoxerBegin(nullptr, nullptr, 0.0f, 0.0f);
        mesh->drawForVoxelizer(n);
        colvoxerEnd();
        volume.assign(side * side * side, 0);
        colvoxerReadback(volume.data());
    } catch (const LibWZ::Errors::Fatal& e) {
        std::cout << "Error: the GPU voxelization failed: " << e.message() << std::endl;
        return;
    }

    // === Numbering: x outermost, z innermost (consecutive indices along z)
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            for (int z = 0; z < n; ++z) {
                const std::size_t byte =
                    static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * side +
                    static_cast<std::size_t>(z) * side * side;
                if (volume[byte] != 0) cellIndex(x, y, z) = voxelCount++;
            }
        }
    }
    volume.clear();
    volume.shrink_to_fit();

    // Thin parts that no pixel column hit still get the cells of their vertices.
    addVertexCells(mesh->V);
}
