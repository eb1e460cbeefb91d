#pragma once
// The triangle mesh being balanced: rest shape scaled into the unit cube, the
// deformable points shared with the handles' skinning, adjacency, normals,
// per-face mass terms and the similarity-invariant Laplacian.
#include <Eigen/Core>
#include <Eigen/Sparse>
#include <memory>
#include <string>
#include <vector>

#include "MeshTypes.h"

// A point that follows the handles: one per mesh vertex and per grid vertex.
struct DeformablePoint {
    Eigen::Vector3d rest = Eigen::Vector3d::Zero();
    std::vector<double> weights;  // one per handle, in handle order
    double weightSum = 0.0;       // 1 after normalizeWeights
    Eigen::Vector3d deformed = Eigen::Vector3d::Zero();

    DeformablePoint() = default;
    explicit DeformablePoint(const Eigen::Vector3d& p) : rest(p), deformed(p) {}

    // Divides every weight by their sum and sets weightSum to 1 [O(handles)].
    void normalizeWeights();
};

using PointList = std::vector<std::unique_ptr<DeformablePoint>>;
using RowMatrix9d = Eigen::Matrix<double, Eigen::Dynamic, 9, Eigen::RowMajor>;

class DeformableMesh {
public:
    static constexpr int NO_FACE = 999999;  // faceAdjacency entry of an open edge

    // Reads "path" (OBJ or OFF), checks topology, scales into the unit cube and
    // builds normals and the Laplacian. A file that yields no vertex or no face
    // leaves an empty mesh (isEmpty() true) that the caller must discard.
    explicit DeformableMesh(const std::string& path);
    ~DeformableMesh();
    DeformableMesh(const DeformableMesh&) = delete;
    DeformableMesh& operator=(const DeformableMesh&) = delete;

    bool isEmpty() const { return vertexCount == 0 || faceCount == 0; }

    void buildAdjacency();
    void normalizeToUnitCube();
    // Face, vertex and corner normals from the deformed positions [O(n + m), parallel].
    void computeNormals();
    void computeCornerNormals();
    void buildLaplacianMatrix();
    // Rest position with the smallest dot product with d; the first on ties.
    Eigen::Vector3d lowestVertex(const Eigen::Vector3d& d) const;
    // Draws the deformed mesh scaled by n into the current voxelization pass:
    // independent triangles in face order, each vertex at n * deformed rounded
    // once to float. Turns lighting off, sets the colour to opaque white and
    // both faces' polygon mode to filled, and leaves them so. Defined in
    // core/gl (needs a current OpenGL context).
    void drawForVoxelizer(int n) const;
    // Outer volume and first-moment terms per face, with their gradients.
    void massProperties();

    VertexMatrix V;
    FaceMatrix F;
    PointList points;
    std::vector<std::vector<int>> vertexRing;
    std::vector<std::vector<int>> vertexFaces;
    FaceMatrix faceAdjacency;
    VertexMatrix faceNormals;
    VertexMatrix vertexNormals;
    VertexMatrix cornerNormals;
    Eigen::Vector3d bboxMin = Eigen::Vector3d::Zero();
    Eigen::Vector3d bboxMax = Eigen::Vector3d::Zero();
    Eigen::VectorXd faceVolumes;
    VertexMatrix faceMoments;
    VertexMatrix faceVolumeGradients;
    RowMatrix9d faceMomentGradients;
    int vertexCount = 0;
    int faceCount = 0;
    Eigen::SparseMatrix<double> M;
    Eigen::SparseMatrix<double> S;
    double cornerThreshold = 32.0;
};
