// The deformable mesh: loading, topology check, unit-cube scaling and normals.
// The Laplacian is in Laplacian.cpp, the mass terms in MassProperties.cpp and
// the voxelizer drawing in gl/.
#include "DeformableMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <Eigen/Geometry>

#include "MeshIO.h"

void DeformablePoint::normalizeWeights() {
    double sum = 0.0;
    for (double w : weights) sum += w;
    if (weights.empty()) {
        weightSum = 0.0;
        return;
    }
    if (sum == 0.0 || !std::isfinite(sum)) {
        // No usable weights: share the influence equally rather than divide by zero.
        const double share = 1.0 / static_cast<double>(weights.size());
        std::fill(weights.begin(), weights.end(), share);
    } else {
        for (double& w : weights) w /= sum;
    }
    weightSum = 1.0;
}

DeformableMesh::DeformableMesh(const std::string& path) {
    readMesh(path, V, F);
    if (V.rows() == 0 || F.rows() == 0) {
        // The readers have said why; an empty mesh tells the caller to discard it.
        V.resize(0, 3);
        F.resize(0, 3);
        vertexCount = 0;
        faceCount = 0;
        return;
    }
    vertexCount = static_cast<int>(V.rows());
    faceCount = static_cast<int>(F.rows());

    buildAdjacency();
    normalizeToUnitCube();

    points.reserve(vertexCount);
    for (int i = 0; i < vertexCount; ++i)
        points.push_back(std::make_unique<DeformablePoint>(Eigen::Vector3d(V.row(i).transpose())));

    cornerThreshold = 32.0;
    computeNormals();
    buildLaplacianMatrix();

    faceVolumes = Eigen::VectorXd::Zero(faceCount);
    faceMoments = VertexMatrix::Zero(faceCount, 3);
    faceVolumeGradients = VertexMatrix::Zero(3 * faceCount, 3);
    faceMomentGradients = RowMatrix9d::Zero(3 * faceCount, 9);
}

DeformableMesh::~DeformableMesh() = default;

void DeformableMesh::buildAdjacency() {
    const int n = vertexCount;
    const int m = faceCount;
    vertexFaces.assign(n, {});
    vertexRing.assign(n, {});
    for (int i = 0; i < n; ++i) {
        vertexFaces[i].reserve(8);
        vertexRing[i].reserve(8);
    }

    // === Rings: each directed edge v -> w once; a repeat means two faces run
    // along one edge the same way, or the edge has more than two faces.
    for (int i = 0; i < m; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int v = F(i, c);
            const int w = F(i, (c + 1) % 3);
            vertexFaces[v].push_back(i);
            std::vector<int>& ring = vertexRing[v];
            if (std::find(ring.begin(), ring.end(), w) != ring.end())
                std::printf("Error : non conform orientation of triangles or non-manifold edge\n");
            else
                ring.push_back(w);
        }
    }

    // === Face across each edge: the first other face around v that also touches w.
    faceAdjacency.resize(m, 3);
    faceAdjacency.setConstant(NO_FACE);
    for (int i = 0; i < m; ++i) {
        for (int b = 0; b < 3; ++b) {
            const int v = F(i, b);
            const int w = F(i, (b + 1) % 3);
            const std::vector<int>& around = vertexFaces[w];
            for (int g : vertexFaces[v]) {
                if (g != i && std::find(around.begin(), around.end(), g) != around.end()) {
                    faceAdjacency(i, b) = g;
                    break;
                }
            }
            if (faceAdjacency(i, b) == NO_FACE) std::printf("Error : non closed mesh\n");
        }
    }
}

void DeformableMesh::normalizeToUnitCube() {
    if (V.rows() == 0) return;
    bboxMin = V.colwise().minCoeff().transpose();
    bboxMax = V.colwise().maxCoeff().transpose();
    const Eigen::Vector3d extent = bboxMax - bboxMin;
    // 0.95 over the largest extent; 1/0 along a flat axis is infinite and drops out of the minimum.
    double s = 0.95 * std::min({1.0 / extent.x(), 1.0 / extent.y(), 1.0 / extent.z()});
    if (!std::isfinite(s)) {
        // All vertices coincide: there is no size to scale, only a place to move.
        std::printf("Warning: the mesh has no extent and is not scaled\n");
        s = 1.0;
    }
    const Eigen::RowVector3d centre = 0.5 * (bboxMax + bboxMin).transpose();
    const Eigen::RowVector3d half(0.5, 0.5, 0.5);
    for (Eigen::Index i = 0; i < V.rows(); ++i) V.row(i) = s * (V.row(i) - centre) + half;
    bboxMin = V.colwise().minCoeff().transpose();
    bboxMax = V.colwise().maxCoeff().transpose();
}

namespace {
// Below this many faces or vertices a loop is cheaper than waking the thread team.
constexpr int PARALLEL_MIN = 2048;

// A zero vector (zero-area face, unused vertex) stays zero instead of 0/0.
inline Eigen::Vector3d normalizedOrZero(const Eigen::Vector3d& v) {
    const double length = v.norm();
    return length > 0.0 ? Eigen::Vector3d(v / length) : Eigen::Vector3d::Zero();
}
}  // namespace

void DeformableMesh::computeNormals() {
    const int n = vertexCount;
    const int m = faceCount;
    // Same sizes as last time keep the storage: nothing is allocated per step.
    faceNormals.resize(m, 3);
    vertexNormals.resize(n, 3);

#pragma omp parallel for schedule(static) if (m >= PARALLEL_MIN)
    for (int i = 0; i < m; ++i) {
        const Eigen::Vector3d& a = points[F(i, 0)]->deformed;
        const Eigen::Vector3d& b = points[F(i, 1)]->deformed;
        const Eigen::Vector3d& c = points[F(i, 2)]->deformed;
        faceNormals.row(i) = normalizedOrZero((b - a).cross(c - a)).transpose();
    }

#pragma omp parallel for schedule(static) if (n >= PARALLEL_MIN)
    for (int v = 0; v < n; ++v) {
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        for (int g : vertexFaces[v]) sum += faceNormals.row(g).transpose();
        vertexNormals.row(v) = normalizedOrZero(sum).transpose();
    }

    computeCornerNormals();
}

void DeformableMesh::computeCornerNormals() {
    const int m = faceCount;
    cornerNormals.resize(3 * m, 3);
    const double theta = std::clamp(cornerThreshold, 0.0, 180.0);
    const double t = std::cos(theta * (3.14159265358979323846 / 180.0));

#pragma omp parallel for schedule(static) if (m >= PARALLEL_MIN)
    for (int i = 0; i < m; ++i) {
        const Eigen::Vector3d own = faceNormals.row(i).transpose();
        for (int k = 0; k < 3; ++k) {
            Eigen::Vector3d sum = own;
            for (int g : vertexFaces[F(i, k)]) {
                if (g == i) continue;
                const Eigen::Vector3d other = faceNormals.row(g).transpose();
                if (other.dot(own) >= t) sum += other;
            }
            cornerNormals.row(3 * i + k) = normalizedOrZero(sum).transpose();
        }
    }
}

Eigen::Vector3d DeformableMesh::lowestVertex(const Eigen::Vector3d& d) const {
    Eigen::Vector3d lowest = Eigen::Vector3d::Zero();
    double best = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < V.rows(); ++i) {
        const Eigen::Vector3d p = V.row(i).transpose();
        const double h = p.dot(d);
        if (h < best) {
            best = h;
            lowest = p;
        }
    }
    return lowest;
}
