// Carving by balancing mode.
//   === Plane carving (one or two goals)
//   === Recomputation after a deformation or a setting change
#include "Carving.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Balancer.h"
#include "InnerSurface.h"
#include "MassProperties.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "VoxelGrid.h"

namespace {

struct GoalPlane {
    Eigen::Vector3d p;  // target (standing) or suspension point
    Eigen::Vector3d n;  // plane normal
};

inline double dot3(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return a.x() * b.x() + a.y() * b.y() + a.z() * b.z();
}

// Horizontal offset of c from the goal's point in the goal's ground plane.
inline Eigen::Vector3d projectedOffset(const Eigen::Vector3d& c, const GoalPlane& g) {
    const Eigen::Vector3d d = c - g.p;
    return d - dot3(d, g.n) * g.n;
}

inline double stabilityEnergy(const Eigen::Vector3d& c, const GoalPlane* goals, int goalCount) {
    double s = 0.0;
    for (int i = 0; i < goalCount; ++i) {
        const Eigen::Vector3d d = projectedOffset(c, goals[i]);
        s += dot3(d, d);
    }
    return 0.5 * s;
}

// The plane sweep for goalCount (1 or 2) goals of the session.
void carveByPlanes(int goalCount) {
    Balancer& b = *SessionState::balancer;
    VoxelGrid& grid = *b.grid;
    const ModelConfig& config = *b.config;
    const int hull = SessionState::hullDepth;

    grid.filled.assign(static_cast<std::size_t>(grid.voxelCount), true);
    grid.computeVoxelCenters();

    // An inside-out mesh would carve towards the wrong side: keep the object full.
    if (!checkOuterVolume(b.outerVolume)) return;

    Eigen::Vector3d c0;
    for (int k = 0; k < 3; ++k) c0[k] = b.outerMoment[k] / b.outerVolume;

    GoalPlane goals[2];
    Eigen::Vector3d u[2];
    for (int i = 0; i < goalCount; ++i) {
        goals[i].p = config.standing[i] ? config.objectives[i].target : config.supportPoint[i];
        goals[i].n = config.objectives[i].n;
        const Eigen::Vector3d d = projectedOffset(c0, goals[i]);
        const double length = std::sqrt(dot3(d, d));
        // The centre already projects onto the point (or the offset is not a
        // number): there is no direction to carve in.
        if (!(length > 0.0) || !std::isfinite(length)) return;
        u[i] = d * (1.0 / length);
    }
    double bestEnergy = stabilityEnergy(c0, goals, goalCount);

    // === Candidates beyond the plane(s) through the target(s), farthest first
    std::vector<CarveCandidate> candidates;
    for (int v = 0; v < grid.voxelCount; ++v) {
        if (grid.depth[v] <= hull) continue;
        const Eigen::Vector3d centre = grid.voxelCenters.col(v);
        double key = 0.0;
        bool beyond = true;
        for (int i = 0; i < goalCount && beyond; ++i) {
            const double J = dot3(centre - goals[i].p, u[i]);
            beyond = J > 0.0;
            key = i == 0 ? J : key + J;
        }
        if (beyond) candidates.push_back(CarveCandidate{v, key});
    }
    std::sort(candidates.begin(), candidates.end(), carveCandidateGreater);

    // === Sweep: the prefix whose removal brings the centre closest
    const int count = static_cast<int>(candidates.size());
    std::vector<double> volumes(static_cast<std::size_t>(count));
    std::vector<Eigen::Vector3d> moments(static_cast<std::size_t>(count));
#pragma omp parallel for schedule(static)
    for (int k = 0; k < count; ++k) grid.voxelMassProperties(candidates[k].voxel, volumes[k], moments[k]);

    double dV = 0.0;
    Eigen::Vector3d dM = Eigen::Vector3d::Zero();
    int best = -1;
    for (int k = 0; k < count; ++k) {
        dV = dV - volumes[k];
        dM = dM - moments[k];
        const double mass = b.outerVolume + dV;
        Eigen::Vector3d c;
        for (int d = 0; d < 3; ++d) c[d] = (b.outerMoment[d] + dM[d]) / mass;
        const double E = stabilityEnergy(c, goals, goalCount);
        if (E < bestEnergy) {
            bestEnergy = E;
            best = k;
        }
    }
    for (int k = 0; k <= best; ++k) carveVoxel(candidates[k].voxel, grid);
}

}  // namespace

bool carveCandidateGreater(const CarveCandidate& a, const CarveCandidate& b) {
    return a.key > b.key;
}

// === Plane carving (one or two goals)

void planeCarving() {
    carveByPlanes(1);
}

void planeCarving2() {
    carveByPlanes(2);
}

// === Recomputation after a deformation or a setting change

void updateBalancing() {
    Balancer& b = *SessionState::balancer;
    VoxelGrid& grid = *SessionState::voxelGrid;
    switch (SessionState::config->balanceMode) {
        case PLANE_CARVING:
            if (SessionState::config->multiobj)
                planeCarving2();
            else
                planeCarving();
            break;
        case EMPTY:
            grid.fillShell();
            break;
        case FULL:
            grid.filled.assign(static_cast<std::size_t>(grid.voxelCount), true);
            break;
        default:
            break;  // imported flags are kept
    }
    InnerSurface& inner = *SessionState::innerSurface;
    inner.build();
    inner.massProperties(b.innerVolume, b.innerMoment, b.innerVolumeGradient, b.innerMomentGradient);
    b.totalMass = b.outerVolume + b.innerVolume;
    for (int k = 0; k < 3; ++k) b.centerOfMass[k] = (b.innerMoment[k] + b.outerMoment[k]) / b.totalMass;
    b.computeE1Gradient();
    b.computeE2Gradient();
    b.computeE1();
    b.computeE2();
}
