// The balancer.
//   === Construction and weight matrices
//   === Energies
//   === Gradients
//   === Outer shell, gradient step and small helpers
#include "Balancer.h"

#include <Eigen/Sparse>
#include <algorithm>

#include "DeformableMesh.h"
#include "HandleSet.h"
#include "InnerSurface.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "VoxelGrid.h"

namespace {

constexpr double ONE_24TH = 1.0 / 24.0;

// Fills the stacked Jacobians of a point list with respect to the handles:
// X(3i, j) = Y(3i+1, j) = Z(3i+2, j) = w_ij and Sc(3i+k, j) = w_ij (r_i,k - c_j,k),
// each weight rounded to float first. A point with fewer than H weights
// contributes zero for the missing handles.
void fillWeightMatrices(const PointList& points, const HandleSet& handles, Eigen::MatrixXd& X,
                        Eigen::MatrixXd& Y, Eigen::MatrixXd& Z, Eigen::MatrixXd& Sc) {
    const Eigen::Index rows = 3 * static_cast<Eigen::Index>(points.size());
    const int H = handles.handleCount;
    X.setZero(rows, H);
    Y.setZero(rows, H);
    Z.setZero(rows, H);
    Sc.setZero(rows, H);
    const int n = static_cast<int>(points.size());
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i) {
        const DeformablePoint& p = *points[i];
        const int known = std::min<int>(H, static_cast<int>(p.weights.size()));
        for (int j = 0; j < known; ++j) {
            const double w = static_cast<double>(static_cast<float>(p.weights[j]));
            X(3 * i, j) = w;
            Y(3 * i + 1, j) = w;
            Z(3 * i + 2, j) = w;
            for (int k = 0; k < 3; ++k) Sc(3 * i + k, j) = w * (p.rest[k] - handles.centres(k, j));
        }
    }
}

// out(k, j) += sum over rows q = offset, offset + stride, ... of J(k, q) A(q, j).
// A's other rows are zero by construction (stride 3 for the position
// Jacobians, 1 for the scale Jacobian), so this adds J A. Each of the 3 x H sums
// runs in index order; they advance together so that their additions overlap.
void addStructuredProduct(const Eigen::MatrixXd& J, const Eigen::MatrixXd& A, int offset, int stride,
                          Eigen::MatrixXd& out) {
    constexpr int MAX_COLUMNS = 8;
    const Eigen::Index rows = A.rows();
    const double* jd = J.data();  // column-major 3 x rows
    for (Eigen::Index j0 = 0; j0 < A.cols(); j0 += MAX_COLUMNS) {
        const int cols = static_cast<int>(std::min<Eigen::Index>(MAX_COLUMNS, A.cols() - j0));
        const double* a[MAX_COLUMNS];
        double s[3][MAX_COLUMNS] = {};
        for (int c = 0; c < cols; ++c) a[c] = A.col(j0 + c).data();
        for (Eigen::Index q = offset; q < rows; q += stride) {
            const double* jq = jd + 3 * q;
            for (int c = 0; c < cols; ++c) {
                const double aq = a[c][q];
                s[0][c] += jq[0] * aq;
                s[1][c] += jq[1] * aq;
                s[2][c] += jq[2] * aq;
            }
        }
        for (int c = 0; c < cols; ++c)
            for (int k = 0; k < 3; ++k) out(k, j0 + c) += s[k][c];
    }
}

// out(j) := sum_q A(q, j) v(q), each sum in index order (the columns advance together).
void transposedProduct(const Eigen::MatrixXd& A, const Eigen::VectorXd& v, Eigen::VectorXd& out) {
    constexpr int MAX_COLUMNS = 8;
    out.resize(A.cols());
    for (Eigen::Index j0 = 0; j0 < A.cols(); j0 += MAX_COLUMNS) {
        const int cols = static_cast<int>(std::min<Eigen::Index>(MAX_COLUMNS, A.cols() - j0));
        const double* a[MAX_COLUMNS];
        double s[MAX_COLUMNS] = {};
        for (int c = 0; c < cols; ++c) a[c] = A.col(j0 + c).data();
        for (Eigen::Index q = 0; q < A.rows(); ++q) {
            const double vq = v[q];
            for (int c = 0; c < cols; ++c) s[c] += a[c][q] * vq;
        }
        for (int c = 0; c < cols; ++c) out[j0 + c] = s[c];
    }
}

// Derivative of the centre of mass with respect to stacked positions:
// J(k, q) = (momentGradient(q, k) / 24 - volumeGradient(q) com_k / 6) / totalMass.
void centreJacobian(const Eigen::VectorXd& volumeGradient, const MomentGradientMatrix& momentGradient,
                    const Eigen::Vector3d& com, double totalMass, Eigen::MatrixXd& J) {
    const Eigen::Index cols = volumeGradient.size();
    J.resize(3, cols);
#pragma omp parallel for schedule(static)
    for (Eigen::Index q = 0; q < cols; ++q) {
        for (int k = 0; k < 3; ++k)
            J(k, q) = (momentGradient(q, k) / 24.0 - volumeGradient[q] * com[k] / 6.0) / totalMass;
    }
}

// Goal i's reference point (target of a standing goal, else its suspension point).
Eigen::Vector3d goalPoint(const ModelConfig& config, int i) {
    return config.standing[i] ? config.objectives[i].target : config.supportPoint[i];
}

// Offset of c from p in the plane with normal n: d - (d . n) n with d = c - p.
Eigen::Vector3d planeOffset(const Eigen::Vector3d& c, const Eigen::Vector3d& p, const Eigen::Vector3d& n) {
    const Eigen::Vector3d d = c - p;
    const double dn = d.x() * n.x() + d.y() * n.y() + d.z() * n.z();
    return d - dn * n;
}

}  // namespace

// === Construction and weight matrices

Balancer::Balancer()
    : config(SessionState::config),
      mesh(SessionState::mesh),
      innerSurface(SessionState::innerSurface),
      grid(SessionState::voxelGrid),
      handles(SessionState::handles) {
    precompute();
}

void Balancer::precompute() {
    fillWeightMatrices(mesh->points, *handles, Ax, Ay, Az, As);
    SAx = mesh->S * Ax;
    SAy = mesh->S * Ay;
    SAz = mesh->S * Az;
    SAs = mesh->S * As;
    fillWeightMatrices(grid->gridVertices, *handles, Bx, By, Bz, Bs);
    laplacianRows = mesh->M;
    const int H = handles->handleCount;
    for (Eigen::VectorXd* g :
         {&gradE1x, &gradE1y, &gradE1z, &gradE1s, &gradE2x, &gradE2y, &gradE2z, &gradE2s})
        g->setZero(H);
}

std::size_t Balancer::memoryBytes() const {
    std::size_t doubles = x.size();
    for (const Eigen::MatrixXd* m :
         {&Ax, &Ay, &Az, &As, &Bx, &By, &Bz, &Bs, &SAx, &SAy, &SAz, &SAs, &Jout, &Jin, &Cx, &Cy, &Cz, &Cs})
        doubles += m->size();
    doubles += innerVolumeGradient.size() + innerMomentGradient.size() + outerVolumeGradient.size() +
               outerMomentGradient.size();
    doubles += 8 * gradE1x.size();
    return doubles * sizeof(double) + laplacianRows.nonZeros() * (sizeof(double) + sizeof(int));
}

// === Energies

void Balancer::computeE1() {
    E1[0] = 0.0;
    E1[1] = 0.0;
    const int goals = config->multiobj ? 2 : 1;
    for (int i = 0; i < goals; ++i) {
        const Eigen::Vector3d d = planeOffset(centerOfMass, goalPoint(*config, i), config->objectives[i].n);
        E1[i] = 0.5 * (d.x() * d.x() + d.y() * d.y() + d.z() * d.z());
    }
}

void Balancer::computeE2() {
    const Eigen::VectorXd y = laplacianRows * x;
    double s = 0.0;
    for (Eigen::Index q = 0; q < y.size(); ++q) s += y[q] * y[q];
    E2 = 0.5 * s;
}

// === Gradients

void Balancer::computeE1Gradient() {
    centreJacobian(outerVolumeGradient, outerMomentGradient, centerOfMass, totalMass, Jout);
    centreJacobian(innerVolumeGradient, innerMomentGradient, centerOfMass, totalMass, Jin);

    // C = Jout A + Jin B, skipping the rows of A and B that are zero by construction.
    const int H = handles->handleCount;
    Eigen::MatrixXd* C[4] = {&Cx, &Cy, &Cz, &Cs};
    const Eigen::MatrixXd* A[4] = {&Ax, &Ay, &Az, &As};
    const Eigen::MatrixXd* B[4] = {&Bx, &By, &Bz, &Bs};
#pragma omp parallel for schedule(static)
    for (int t = 0; t < 4; ++t) {
        C[t]->setZero(3, H);
        const int offset = t < 3 ? t : 0;
        const int stride = t < 3 ? 3 : 1;
        addStructuredProduct(Jout, *A[t], offset, stride, *C[t]);
        addStructuredProduct(Jin, *B[t], offset, stride, *C[t]);
    }

    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    const int goals = config->multiobj ? 2 : 1;
    for (int i = 0; i < goals; ++i)
        g += planeOffset(centerOfMass, goalPoint(*config, i), config->objectives[i].n);

    Eigen::VectorXd* out[4] = {&gradE1x, &gradE1y, &gradE1z, &gradE1s};
    for (int t = 0; t < 4; ++t) {
        out[t]->resize(H);
        for (int j = 0; j < H; ++j)
            (*out[t])[j] = (*C[t])(0, j) * g[0] + (*C[t])(1, j) * g[1] + (*C[t])(2, j) * g[2];
    }
}

void Balancer::computeE2Gradient() {
    const Eigen::MatrixXd* SA[4] = {&SAx, &SAy, &SAz, &SAs};
    Eigen::VectorXd* out[4] = {&gradE2x, &gradE2y, &gradE2z, &gradE2s};
#pragma omp parallel for schedule(static)
    for (int t = 0; t < 4; ++t) transposedProduct(*SA[t], x, *out[t]);
}

Eigen::Vector3d Balancer::combinedGradient(int i) const {
    const double lm = SessionState::lambda * SessionState::mu;
    const double e1 = 1.0 - SessionState::mu;
    return Eigen::Vector3d(lm * gradE2x[i] + e1 * gradE1x[i], lm * gradE2y[i] + e1 * gradE1y[i],
                           lm * gradE2z[i] + e1 * gradE1z[i]);
}

// === Outer shell, gradient step and small helpers

void updateOuterShell() {
    Balancer& b = *SessionState::balancer;
    DeformableMesh& mesh = *SessionState::mesh;
    outerMassProperties(mesh, b.outerVolume, b.outerMoment, b.outerVolumeGradient, b.outerMomentGradient);
    const int n = mesh.vertexCount;
    b.x.setZero(3 * static_cast<Eigen::Index>(n));
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) b.x[3 * i + k] = mesh.points[i]->deformed[k];
    }
}

void gradientStep() {
    Balancer& b = *SessionState::balancer;
    HandleSet& handles = *b.handles;
    const double step = SessionState::step;
    const double lambda = SessionState::lambda;
    const double mu = SessionState::mu;
    const int first = b.config->multiobj ? 2 : 1;
    const Eigen::VectorXd* g1[3] = {&b.gradE1x, &b.gradE1y, &b.gradE1z};
    const Eigen::VectorXd* g2[3] = {&b.gradE2x, &b.gradE2y, &b.gradE2z};
    for (int j = first; j < handles.handleCount; ++j) {
        if (j < static_cast<int>(handles.fixed.size()) && handles.fixed[j]) continue;
        for (int k = 0; k < 3; ++k)
            handles.positions(k, j) =
                handles.positions(k, j) - step * (lambda * mu * (*g2[k])[j] + (1.0 - mu) * (*g1[k])[j]);
        if (SessionState::useScaling)
            addHandleScale(-step * (lambda * mu * b.gradE2s[j] + (1.0 - mu) * b.gradE1s[j]), handles, j);
    }
}

void addHandleScale(double delta, HandleSet& handles, int j) {
    const double s = handles.scales[j] + delta;
    handles.scales[j] = s < 0.8 ? 0.8 : (s > 1.4 ? 1.4 : s);
}

void carveVoxel(int v, VoxelGrid& grid) {
    grid.filled[static_cast<std::size_t>(v)] = false;
}
