// Mass properties of triangle surfaces and voxels.
//   === Triangle terms and their derivatives
//   === Outer surface of the deformable mesh
//   === Single voxels
#include "MassProperties.h"

#include <cmath>
#include <iostream>

#include "VoxelGrid.h"

namespace {

constexpr double ONE_24TH = 1.0 / 24.0;

// Shared by the versions with and without derivatives, so both compute the same terms. N is the
// cross product left unnormalised: its length is twice the triangle's area, and swapping two
// corners flips its sign and that of every term.
inline void triangleTerms(const Eigen::Vector3d& A, const Eigen::Vector3d& B, const Eigen::Vector3d& C,
                          Eigen::Vector3d& N, Eigen::Vector3d& S, Eigen::Vector3d& t) {
    const Eigen::Vector3d e1 = B - A, e2 = C - A;
    N = Eigen::Vector3d(e1.y() * e2.z() - e1.z() * e2.y(), e1.z() * e2.x() - e1.x() * e2.z(),
                        e1.x() * e2.y() - e1.y() * e2.x());
    for (int d = 0; d < 3; ++d) {
        S[d] = A[d] + B[d] + C[d];
        // Equals A² + B² + C² + AB + AC + BC per coordinate. For 1, 2, 3: S = 6 and 36 - 11 = 25,
        // the same as 14 + 11.
        t[d] = S[d] * S[d] - (A[d] * B[d] + A[d] * C[d] + B[d] * C[d]);
    }
}

}  // namespace

// === Triangle terms and their derivatives

void triangleMassDerivatives(const Eigen::Vector3d& A, const Eigen::Vector3d& B, const Eigen::Vector3d& C,
                             TriangleMass& out) {
    Eigen::Vector3d N, S, t;
    triangleTerms(A, B, C, N, S, t);
    out.v = N.x() * S.x();
    for (int d = 0; d < 3; ++d) out.m[d] = N[d] * t[d];

    // dN/dK_c = e_c x E_K with E_A = B - C, E_B = C - A, E_C = A - B, written out:
    //   e_x x E = (0, -E_z, E_y), e_y x E = (E_z, 0, -E_x), e_z x E = (-E_y, E_x, 0).
    const Eigen::Vector3d* K[3] = {&A, &B, &C};
    // N expands to A x B + B x C + C x A, so the part that depends on A is A x (B - C); the other
    // corners follow cyclically. The order of the differences fixes the sign of the derivatives.
    const Eigen::Vector3d E[3] = {B - C, C - A, A - B};
    for (int k = 0; k < 3; ++k) {
        const double ex = E[k].x(), ey = E[k].y(), ez = E[k].z();
        const Eigen::Vector3d& P = *K[k];
        double* dv = out.dv + 3 * k;
        // N.x() does not depend on any x coordinate, so moving a corner along x changes v through
        // S.x() alone, at rate 1. Along y and z only N.x() changes.
        dv[0] = N.x();
        dv[1] = ez * S.x();
        dv[2] = -ey * S.x();
        double* dm = out.dm + 9 * k;
        // The diagonal entries differentiate t: its derivative by A is 2S - (B + C) = S + A. The
        // other entries differentiate N and leave t fixed, because t[d] uses only coordinate d.
        dm[0] = N.x() * (S.x() + P.x());
        dm[1] = -ez * t.y();
        dm[2] = ey * t.z();
        dm[3] = ez * t.x();
        dm[4] = N.y() * (S.y() + P.y());
        dm[5] = -ex * t.z();
        dm[6] = -ey * t.x();
        dm[7] = ex * t.y();
        dm[8] = N.z() * (S.z() + P.z());
    }
}

void triangleMassTerms(const Eigen::Vector3d& A, const Eigen::Vector3d& B, const Eigen::Vector3d& C, int f,
                       Eigen::VectorXd& faceVolumes, VertexMatrix& faceMoments,
                       VertexMatrix& faceVolumeGradients, RowMatrix9d& faceMomentGradients) {
    TriangleMass tm;
    triangleMassDerivatives(A, B, C, tm);
    faceVolumes[f] = tm.v;
    for (int d = 0; d < 3; ++d) faceMoments(f, d) = tm.m[d];
    // Each corner gets a row of its own, 3f + k, which outerMassProperties later looks up by the
    // vertex's position in the face.
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c) faceVolumeGradients(3 * f + k, c) = tm.dv[3 * k + c];
        for (int e = 0; e < 9; ++e) faceMomentGradients(3 * f + k, e) = tm.dm[9 * k + e];
    }
}

void addTriangleMass(const Eigen::Vector3d& A, const Eigen::Vector3d& B, const Eigen::Vector3d& C,
                     double& volumeSum, Eigen::Vector3d& momentSum) {
    Eigen::Vector3d N, S, t;
    triangleTerms(A, B, C, N, S, t);
    volumeSum += N.x() * S.x();
    for (int d = 0; d < 3; ++d) momentSum[d] += N[d] * t[d];
}

// Opposite faces are cut along matching diagonals, such as 0-3 and 4-7, so two neighbours sharing
// four corners split the common face alike and their terms there cancel even when it is not flat.
// For the unit cube only 4, 6, 7 and 7, 5, 4 add to the volume, 3 each, and 6 / 6 = 1. Keep the
// diagonals and the winding when editing the table.
void addHexahedronMass(const Eigen::Vector3d corners[8], double& volumeSum, Eigen::Vector3d& momentSum) {
    // Two triangles per face, every normal pointing out of the hexahedron.
    static const int TRIANGLES[12][3] = {{0, 1, 3}, {3, 2, 0}, {0, 4, 5}, {5, 1, 0}, {0, 2, 6}, {6, 4, 0},
                                         {4, 6, 7}, {7, 5, 4}, {2, 3, 7}, {7, 6, 2}, {1, 5, 7}, {7, 3, 1}};
    for (const auto& tri : TRIANGLES)
        addTriangleMass(corners[tri[0]], corners[tri[1]], corners[tri[2]], volumeSum, momentSum);
}

// === Outer surface of the deformable mesh

void DeformableMesh::massProperties() {
    const int m = faceCount;
    // The arrays are reallocated only when the face count has changed. Old values need no
    // clearing, since the loop overwrites every row, and each face writes only its own rows, so
    // the iterations can run in parallel.
    if (faceVolumes.size() != m) faceVolumes = Eigen::VectorXd::Zero(m);
    if (faceMoments.rows() != m) faceMoments = VertexMatrix::Zero(m, 3);
    if (faceVolumeGradients.rows() != 3 * m) faceVolumeGradients = VertexMatrix::Zero(3 * m, 3);
    if (faceMomentGradients.rows() != 3 * m) faceMomentGradients = RowMatrix9d::Zero(3 * m, 9);
#pragma omp parallel for schedule(static)
    for (int f = 0; f < m; ++f) {
        triangleMassTerms(points[F(f, 0)]->deformed, points[F(f, 1)]->deformed, points[F(f, 2)]->deformed, f,
                          faceVolumes, faceMoments, faceVolumeGradients, faceMomentGradients);
    }
}

void outerMassProperties(DeformableMesh& mesh, double& volume, Eigen::Vector3d& moment,
                         Eigen::VectorXd& volumeGradient, MomentGradientMatrix& momentGradient) {
    mesh.massProperties();

    // Face order on the calling thread: the totals must not depend on the thread count.
    volume = 0.0;
    moment.setZero();
    for (int f = 0; f < mesh.faceCount; ++f) {
        volume += mesh.faceVolumes[f];
        for (int d = 0; d < 3; ++d) moment[d] += mesh.faceMoments(f, d);
    }
    // Only the totals are scaled; the gradients gathered below keep the factors 6 and 24.
    volume = volume / 6.0;
    moment = moment * ONE_24TH;

    // Gathered per vertex from its incident faces, so parallel iterations never
    // write the same entry.
    const int n = mesh.vertexCount;
    volumeGradient = Eigen::VectorXd::Zero(3 * static_cast<Eigen::Index>(n));
    momentGradient = MomentGradientMatrix::Zero(3 * static_cast<Eigen::Index>(n), 3);
    double* vg = volumeGradient.data();
    // Row-major storage puts the nine entries of a vertex side by side, so entry (3i + c, d) lies
    // at 9i + 3c + d. For i = 2, c = 1, d = 2 that is 23, which is row 7, column 2. A column-major
    // matrix would break the indexing below.
    double* mg = momentGradient.data();
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i) {
        for (int f : mesh.vertexFaces[i]) {
            int a;
            if (mesh.F(f, 0) == i) {
                a = 0;
            } else if (mesh.F(f, 1) == i) {
                a = 1;
            } else if (mesh.F(f, 2) == i) {
                a = 2;
            } else {
                // Cannot come from the mesh's own adjacency; the face is skipped.
#pragma omp critical(upf_console)
                std::cout << "ERROR : vertex not in the face" << std::endl;
                continue;
            }
            // Same row that triangleMassTerms filled for corner a of face f.
            const Eigen::Index row = 3 * static_cast<Eigen::Index>(f) + a;
            for (int c = 0; c < 3; ++c) vg[3 * i + c] += mesh.faceVolumeGradients(row, c);
            for (int e = 0; e < 9; ++e)
                mg[9 * static_cast<Eigen::Index>(i) + e] += mesh.faceMomentGradients(row, e);
        }
    }
}

// Sums in face order with the formula outerMassProperties uses, but leaves the mesh's per-face
// arrays alone. The moment is accumulated only because addTriangleMass needs a target.
bool checkMeshVolume(const DeformableMesh& mesh) {
    double volume = 0.0;
    Eigen::Vector3d moment = Eigen::Vector3d::Zero();
    for (int f = 0; f < mesh.faceCount; ++f) {
        addTriangleMass(mesh.points[mesh.F(f, 0)]->deformed, mesh.points[mesh.F(f, 1)]->deformed,
                        mesh.points[mesh.F(f, 2)]->deformed, volume, moment);
    }
    return checkOuterVolume(volume / 6.0);
}

bool checkOuterVolume(double volume) {
    // The finite test is needed for positive infinity, which would pass the comparison; NaN fails
    // both.
    if (std::isfinite(volume) && volume > 0.0) return true;
    std::cout
        << "Error : the mesh encloses no positive volume (are its faces inside out?); it cannot be balanced"
        << std::endl;
    return false;
}

// === Single voxels

void VoxelGrid::voxelMassProperties(int voxel, double& volume, Eigen::Vector3d& moment) const {
    Eigen::Vector3d c[8];
    for (int k = 0; k < 8; ++k) c[k] = gridVertices[corners(voxel, k)]->deformed;
    volume = 0.0;
    moment.setZero();
    // Adds to its arguments, hence the zeroing above. The moment returned is volume times
    // centroid, not the centroid itself.
    addHexahedronMass(c, volume, moment);
    volume = volume / 6.0;
    moment = moment * ONE_24TH;
}

void VoxelGrid::computeVoxelCenters() {
    // Sizes the matrix and zeroes it, which the += below relies on. Each iteration touches only
    // its own column.
    voxelCenters.setZero(3, voxelCount);
#pragma omp parallel for schedule(static)
    for (int v = 0; v < voxelCount; ++v) {
        for (int k = 0; k < 8; ++k) voxelCenters.col(v) += gridVertices[corners(v, k)]->deformed;
    }
    // One eighth turns the corner sums into means. In a distorted voxel this mean can differ from
    // the centre of mass given by voxelMassProperties.
    voxelCenters *= 0.125;
}
