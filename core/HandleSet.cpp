#include "HandleSet.h"

#include <iostream>

#include "ModelConfig.h"
#include "SessionState.h"
#include "VoxelGrid.h"

namespace {
// A handle centre that is not finite (a suspension point given as NaN, the
// centroid of a support without polygon, whose plane lies at infinity) would
// poison every skinned point even at weight 0 (0 * inf is NaN), so it falls
// back to the centre of the unit cube; such a handle has no grid vertex.
Eigen::Vector3d finiteOrCubeCentre(const Eigen::Vector3d& p) {
    return p.allFinite() ? p : Eigen::Vector3d::Constant(0.5);
}
}  // namespace

HandleSet::HandleSet() {
    if (!SessionState::config || !SessionState::voxelGrid) {
        std::cout << "Error : handles need a configuration and a voxel grid" << std::endl;
        reset();
        return;
    }
    build(*SessionState::config, SessionState::mesh ? &SessionState::mesh->points : nullptr,
          *SessionState::voxelGrid);
}

HandleSet::HandleSet(const ModelConfig& config, const PointList* meshPoints, const VoxelGrid& grid) {
    build(config, meshPoints, grid);
}

void HandleSet::build(const ModelConfig& config, const PointList* meshPoints, const VoxelGrid& grid) {
    goalHandles = config.multiobj ? 2 : 1;
    // Centres are collected per handle and sized at the end: user handle points
    // outside the grid are left out, so H is known only then.
    std::vector<Eigen::Vector3d> handleCentres;

    // === Support handles, one per goal in use
    for (int i = 0; i < goalHandles; ++i) {
        std::vector<int32_t>& list = supportVertices[i];
        if (config.standing[i]) {
            std::vector<int> contacts;
            appendContactVertices(contacts, config, i);
            // Each contact becomes its nearest grid vertex; repeats are kept.
            // A contact that yields no grid vertex (a stale index, or a vertex
            // on the grid's upper faces) is left out rather than used as -1.
            bool lostContact = false;
            for (int m : contacts) {
                int g = -1;
                if (meshPoints && m >= 0 && static_cast<std::size_t>(m) < meshPoints->size())
                    g = grid.nearestVertex((*meshPoints)[static_cast<std::size_t>(m)]->deformed);
                if (g < 0)
                    lostContact = true;
                else
                    list.push_back(g);
            }
            if (lostContact)
                std::cout << "Error : a contact vertex of goal " << i + 1
                          << " is not in the voxel grid, it is left out" << std::endl;
            handleCentres.push_back(finiteOrCubeCentre(config.objectives[i].supportCentroid()));
        } else {
            const int g = grid.nearestVertex(config.supportPoint[i]);
            if (g < 0)
                std::cout << "Error : the support point of goal " << i + 1
                          << " is not in the voxel grid, its handle has no grid vertex" << std::endl;
            else
                list.push_back(g);
            handleCentres.push_back(finiteOrCubeCentre(config.supportPoint[i]));
        }
        if (list.empty())
            std::cout << "Error : the support handle of goal " << i + 1 << " has no grid vertex" << std::endl;
    }

    // === User handles: points snapped to their nearest grid vertex. A point
    // without one is reported and left out, so H, the constraint rows and the
    // handle indices stay consistent.
    for (std::size_t k = 0; k < config.vertexHandles.size(); ++k) {
        const int g = grid.nearestVertex(config.vertexHandles[k]);
        if (g < 0) {
            std::cout << "Error : Handle not in the voxel grid" << std::endl;
            continue;
        }
        userVertices.push_back(g);
        userPoints.push_back(static_cast<int32_t>(k));
        handleCentres.push_back(grid.gridVertices[static_cast<std::size_t>(g)]->rest);
    }

    handleCount = static_cast<int32_t>(handleCentres.size());
    centres.resize(3, handleCount);
    for (int j = 0; j < handleCount; ++j) centres.col(j) = handleCentres[static_cast<std::size_t>(j)];
    reset();
}

void HandleSet::reset() {
    scales = Eigen::VectorXd::Ones(handleCount);
    positions = centres;
    fixed.assign(static_cast<std::size_t>(handleCount), false);
}

void HandleSet::handleRows(int h, int& first, int& count) const {
    const int s0 = static_cast<int>(supportVertices[0].size());
    const int s1 = static_cast<int>(supportVertices[1].size());
    first = 0;
    count = 0;
    if (h < 0 || h >= handleCount) return;
    if (h == 0) {
        count = s0;
    } else if (h == 1 && goalHandles == 2) {
        first = s0;
        count = s1;
    } else {
        first = s0 + s1 + (h - goalHandles);
        count = 1;
    }
}

std::vector<int32_t> HandleSet::constraintVertices() const {
    std::vector<int32_t> rows(supportVertices[0]);
    rows.insert(rows.end(), supportVertices[1].begin(), supportVertices[1].end());
    rows.insert(rows.end(), userVertices.begin(), userVertices.end());
    return rows;
}

// === Skinning

void deformPoints(PointList& points, const HandleSet& handles) {
    const int H = handles.handleCount;
    const long count = static_cast<long>(points.size());
#pragma omp parallel for schedule(static)
    for (long i = 0; i < count; ++i) {
        DeformablePoint& point = *points[static_cast<std::size_t>(i)];
        // A point without a full weight set (no voxel to interpolate from) is
        // not moved by handles it has no weight for: it stays at rest.
        if (point.weights.size() < static_cast<std::size_t>(H)) {
            point.deformed = point.rest;
            continue;
        }
        Eigen::Vector3d d = Eigen::Vector3d::Zero();
        for (int j = 0; j < H; ++j)
            d += point.weights[static_cast<std::size_t>(j)] *
                 (handles.scales[j] * (point.rest - handles.centres.col(j)) + handles.positions.col(j));
        point.deformed = d;
    }
}

void deformGrid() {
    if (!SessionState::voxelGrid || !SessionState::handles) return;
    deformPoints(SessionState::voxelGrid->gridVertices, *SessionState::handles);
}

void deformMesh() {
    if (!SessionState::mesh || !SessionState::handles) return;
    deformPoints(SessionState::mesh->points, *SessionState::handles);
    SessionState::mesh->computeNormals();
}
