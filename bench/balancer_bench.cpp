// One recomputation of a balanced session on bunny00 at resolutions 50 and 100,
// split by phase, and the balancer's memory.
//   - BM_Recompute: one plane-carving recomputation after a handle move:
//     deform (grid + mesh), outer shell, carving, cavity (inner surface and
//     its mass properties), gradients and energies; per-phase milliseconds as
//     counters. Three handles (goal support + two user handles).
//   - BM_FullGradient: one evaluation of both energies and their gradients.
//   - BM_DenseProductPeer: the peer of the centre-of-mass Jacobian products,
//     Jout Ax + Jin Bx (and y, z, s) as Eigen dense products, against which
//     the balancer's structured index-order products are measured.
//   - BM_BalancerMemory: peak and held resident memory of building and first
//     evaluating the balancer with three and four handles, measured from the
//     process's resident set; floor: the bytes of its matrices.
// The cell numbering comes from the CPU voxelizer (entries paired with exits, + vertex cells);
// weights are smooth inverse-distance weights (no quadratic program).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Balancer.h"
#include "Carving.h"
#include "CpuSession.h"
#include "ProcessMemory.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "InnerSurface.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "VoxelGrid.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The voxelized bunny at resolution n with userHandles user handles, ready for
// plane carving; rebuilt only when n or the handle count changes.
void session(int n, int userHandles) {
    static int builtN = -1, builtHandles = -1;
    if (n == builtN && userHandles == builtHandles) return;
    deleteSessionObjects(true);
    if (!SessionState::mesh) {
        SessionState::config = new ModelConfig("bench.upf", "bunny00.off");
        SessionState::mesh = new DeformableMesh(std::string(UPF_TEST_DATA_DIR) + "/bunny00.off");
    }
    ModelConfig& config = *SessionState::config;
    DeformableMesh& mesh = *SessionState::mesh;
    config.standing[0] = false;
    int top = 0;
    for (int i = 0; i < mesh.vertexCount; ++i)
        if (mesh.V(i, 1) > mesh.V(top, 1)) top = i;
    config.supportPoint[0] = mesh.V.row(top).transpose();
    config.vertexHandles.clear();
    const int picks[] = {0, mesh.vertexCount / 2, mesh.vertexCount / 3};
    for (int k = 0; k < userHandles; ++k) config.vertexHandles.push_back(mesh.V.row(picks[k]).transpose());

    buildCpuGridAndHandles(n, true);
    buildInverseDistanceBalancer(false);
    updateOuterShell();
    // A standing goal whose target lies beside the centre: the carving has work.
    const Eigen::Vector3d c = SessionState::balancer->outerMoment / SessionState::balancer->outerVolume;
    const StabilityObjective& g = config.objectives[0];
    config.standing[0] = true;
    config.objectives[0].target = c + 0.04 * g.u - 0.02 * g.v + 0.3 * g.n;
    config.balanceMode = PLANE_CARVING;
    SessionState::hullDepth = 2;
    updateBalancing();
    builtN = n;
    builtHandles = userHandles;
}

void BM_Recompute(benchmark::State& state) {
    session(static_cast<int>(state.range(0)), 2);
    Balancer& b = *SessionState::balancer;
    HandleSet& h = *SessionState::handles;
    double deform = 0, outer = 0, carving = 0, cavity = 0, gradients = 0;
    int flip = 1;
    for (auto _ : state) {
        h.positions(0, 1) += 0.001 * flip;
        flip = -flip;
        auto t = Clock::now();
        deformGrid();
        deformMesh();
        deform += msSince(t);
        t = Clock::now();
        updateOuterShell();
        outer += msSince(t);
        t = Clock::now();
        planeCarving();
        carving += msSince(t);
        t = Clock::now();
        SessionState::innerSurface->build();
        SessionState::innerSurface->massProperties(b.innerVolume, b.innerMoment, b.innerVolumeGradient,
                                                   b.innerMomentGradient);
        b.totalMass = b.outerVolume + b.innerVolume;
        b.centerOfMass = (b.innerMoment + b.outerMoment) / b.totalMass;
        cavity += msSince(t);
        t = Clock::now();
        b.computeE1Gradient();
        b.computeE2Gradient();
        b.computeE1();
        b.computeE2();
        gradients += msSince(t);
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["deform_ms"] = deform / it;
    state.counters["outer_ms"] = outer / it;
    state.counters["carving_ms"] = carving / it;
    state.counters["cavity_ms"] = cavity / it;
    state.counters["gradients_ms"] = gradients / it;
    state.counters["voxels"] = SessionState::voxelGrid->voxelCount;
    state.counters["quads"] = SessionState::innerSurface->quadCount;
}
BENCHMARK(BM_Recompute)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullGradient(benchmark::State& state) {
    session(static_cast<int>(state.range(0)), 2);
    Balancer& b = *SessionState::balancer;
    for (auto _ : state) {
        b.computeE1Gradient();
        b.computeE2Gradient();
        b.computeE1();
        b.computeE2();
        benchmark::DoNotOptimize(b.gradE1x.data());
    }
}
BENCHMARK(BM_FullGradient)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the Jacobian products as plain dense products (Jout and Jin as the
// balancer leaves them).
void BM_DenseProductPeer(benchmark::State& state) {
    session(static_cast<int>(state.range(0)), 2);
    Balancer& b = *SessionState::balancer;
    b.computeE1Gradient();
    Eigen::MatrixXd C[4];
    for (auto _ : state) {
        C[0].noalias() = b.Jout * b.Ax + b.Jin * b.Bx;
        C[1].noalias() = b.Jout * b.Ay + b.Jin * b.By;
        C[2].noalias() = b.Jout * b.Az + b.Jin * b.Bz;
        C[3].noalias() = b.Jout * b.As + b.Jin * b.Bs;
        benchmark::DoNotOptimize(C[3].data());
    }
    state.counters["max_diff_vs_structured"] =
        std::max({(C[0] - b.Cx).cwiseAbs().maxCoeff(), (C[1] - b.Cy).cwiseAbs().maxCoeff(),
                  (C[2] - b.Cz).cwiseAbs().maxCoeff(), (C[3] - b.Cs).cwiseAbs().maxCoeff()});
}
BENCHMARK(BM_DenseProductPeer)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The structured products alone, as computeE1Gradient does them (with Jout and Jin).
void BM_StructuredProducts(benchmark::State& state) {
    session(static_cast<int>(state.range(0)), 2);
    Balancer& b = *SessionState::balancer;
    for (auto _ : state) {
        b.computeE1Gradient();
        benchmark::DoNotOptimize(b.Cs.data());
    }
}
BENCHMARK(BM_StructuredProducts)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();


// The balancer's resident memory, measured: the session is built without it,
// then the balancer is constructed and evaluated once (carving, cavity,
// energies and gradients). peak_MB: the rise of the peak resident set over
// that work; held_MB: what stays resident afterwards (MB of 2^20 bytes). The floor is the bytes
// of the balancer's own matrices (matrices_MB, from their sizes).
void BM_BalancerMemory(benchmark::State& state) {
    session(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    double peakMB = 0, heldMB = 0;
    for (auto _ : state) {
        delete SessionState::balancer;
        SessionState::balancer = nullptr;
        malloc_trim(0);
        resetPeak();
        const long before = statusKB("VmRSS");
        SessionState::balancer = new Balancer();
        updateOuterShell();
        updateBalancing();
        peakMB = (statusKB("VmHWM") - before) / 1024.0;
        malloc_trim(0);
        heldMB = (statusKB("VmRSS") - before) / 1024.0;
    }
    state.counters["handles"] = SessionState::handles->handleCount;
    state.counters["peak_MB"] = peakMB;
    state.counters["held_MB"] = heldMB;
    state.counters["matrices_MB"] = SessionState::balancer->memoryBytes() / (1024.0 * 1024.0);
    state.counters["grid_vertices"] = SessionState::voxelGrid->vertexCount;
}
BENCHMARK(BM_BalancerMemory)->Args({100, 2})->Args({100, 3})->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
