#pragma once
// The optimiser's state and arithmetic: mass properties of the object, its
// centre of mass, the stability energy E1 (per goal: half the squared offset,
// in the goal's ground plane, of the centre of mass from the goal's target or
// suspension point), the shape energy E2 = 0.5 |M x|^2, their gradients with
// respect to the handles' positions and scales, and the gradient step.
//
// The optimiser minimises (E1[0] + E1[1]) (1 - mu) + mu lambda E2.
//
// Stacked vectors: coordinate c of point i is entry 3i + c. Mass-property
// gradients are unscaled (see MassProperties.h); this class applies 1/6 and 1/24.
//
// All sums that feed the energies and gradients run in index order, so the
// results do not depend on the OpenMP thread count.
#include <Eigen/Core>
#include <Eigen/Sparse>

#include "MassProperties.h"

class ModelConfig;
class DeformableMesh;
class InnerSurface;
class VoxelGrid;
class HandleSet;

class Balancer {
  public:
    // Copies config, mesh, innerSurface, voxelGrid and handles from
    // SessionState (all must exist, with the weights of every point set),
    // zeroes the energies, mass and centre, then precompute().
    Balancer();
    ~Balancer() = default;
    Balancer(const Balancer&) = delete;
    Balancer& operator=(const Balancer&) = delete;

    // Weight matrices Ax..As (3n x H, from the mesh vertices) and Bx..Bs
    // (3m x H, from the grid vertices) with each weight rounded to float, the
    // products SAx..SAs = S Ax..As, and zeroed gradient vectors. Called once.
    // [O((n + m) H) memory and time, plus the sparse products]
    void precompute();
    // E1[i] for each goal in use (E1[1] = 0 with one goal) from centerOfMass.
    void computeE1();
    // E2 := 0.5 |M x|^2, squares summed in index order. [O(nnz(M))]
    void computeE2();
    // Jout, Jin, Cx..Cs and gradE1x..gradE1s from the current mass properties,
    // total mass and centre of mass. [O((n + m) H)]
    void computeE1Gradient();
    // gradE2k := SAk^T x for k = x, y, z, s. [O(n H)]
    void computeE2Gradient();
    // (lambda mu gradE2x[i] + (1 - mu) gradE1x[i], same for y, z) with
    // SessionState's lambda and mu.
    Eigen::Vector3d combinedGradient(int i) const;

    ModelConfig* config = nullptr;
    DeformableMesh* mesh = nullptr;
    InnerSurface* innerSurface = nullptr;
    VoxelGrid* grid = nullptr;
    HandleSet* handles = nullptr;
    double E1[2] = {0.0, 0.0};
    double E2 = 0.0;
    Eigen::VectorXd x;
    Eigen::MatrixXd Ax, Ay, Az, As;
    Eigen::MatrixXd Bx, By, Bz, Bs;
    Eigen::MatrixXd SAx, SAy, SAz, SAs;
    Eigen::MatrixXd Jout;
    Eigen::MatrixXd Jin;
    Eigen::MatrixXd Cx, Cy, Cz, Cs;
    double innerVolume = 0.0;
    Eigen::Vector3d innerMoment = Eigen::Vector3d::Zero();
    Eigen::VectorXd innerVolumeGradient;
    MomentGradientMatrix innerMomentGradient;
    double outerVolume = 0.0;
    Eigen::Vector3d outerMoment = Eigen::Vector3d::Zero();
    Eigen::VectorXd outerVolumeGradient;
    MomentGradientMatrix outerMomentGradient;
    double totalMass = 0.0;
    Eigen::Vector3d centerOfMass = Eigen::Vector3d::Zero();
    Eigen::VectorXd gradE1x, gradE1y, gradE1z, gradE1s;
    Eigen::VectorXd gradE2x, gradE2y, gradE2z, gradE2s;

    // Bytes held by the matrices and vectors above (for the benchmarks).
    std::size_t memoryBytes() const;

  private:
    // The mesh's M by rows, so that M x runs in parallel over rows; each entry
    // still sums its row in column order, exactly as the column-major product.
    Eigen::SparseMatrix<double, Eigen::RowMajor> laplacianRows;
};

// Outer mass properties of SessionState::mesh at its deformed positions into
// SessionState::balancer (outerVolume, outerMoment and their gradients), and
// the stacked deformed positions x. [O(n + faces), parallel]
void updateOuterShell();

// Moves the free handles (from 1, or 2 with two goals; fixed ones skipped)
// against the combined gradient with SessionState's step, lambda and mu, and
// scales them when useScaling is set. The caller deforms and re-evaluates.
void gradientStep();

// Adds delta to handle j's scale and clamps the result to [0.8, 1.4].
void addHandleScale(double delta, HandleSet& handles, int j);

// Clears voxel v's filled bit.
void carveVoxel(int v, VoxelGrid& grid);
