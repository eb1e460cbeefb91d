// Time to balance: "Voxelize" from the voxel and weight caches, then
// optimisation steps in plane-carving mode until the optimiser stops, for a
// goal orientation that tips the model over. Counters: steps taken,
// milliseconds per step, seconds to prepare and in total. The floor is one
// recomputation (deformation, outer shell, carving, cavity, energies), the
// least a step can cost.
//
// The weight cache is written from inverse-distance weights so that the set-up
// stays quick at resolution 100; the cache reader renormalises them as it does
// weights from the quadratic programs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "Balancer.h"
#include "Carving.h"
#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "Optimizer.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "System.h"
#include "VoxelGrid.h"
#include "session_test_support.h"

namespace fs = std::filesystem;

namespace {

struct Model {
    const char* mesh;
    const char* rotation;  // w x y z
};
// The cow pitched forward by 30 degrees; the bunny turned 40 degrees about x
// and 10 about z.
const Model COW = {"cow.off", "0.965926 0 0 -0.258819"};
const Model BUNNY = {"bunny00.off", "0.936117 -0.340719 0.029809 0.0818996"};

// The console output of the core is not part of what is measured.
struct Silence {
    std::ostringstream sink;
    std::streambuf* old;
    Silence() : old(std::cout.rdbuf(sink.rdbuf())) {}
    ~Silence() { std::cout.rdbuf(old); }
};

// A temporary working directory with the data layout, removed at exit.
std::string& workDirPath() {
    static std::string path;
    return path;
}
std::string workDir() {
    std::string& dir = workDirPath();
    if (dir.empty()) {
        std::string t = (fs::temp_directory_path() / "upf-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        for (const char* sub : {"data/configs", "data/meshes", "data/prints"}) fs::create_directories(fs::path(t) / sub);
        dir = t;
        std::atexit([] {
            std::error_code ec;
            fs::current_path(fs::temp_directory_path(), ec);
            fs::remove_all(workDirPath(), ec);
        });
    }
    return dir;
}

std::string configName(const Model& m, int n) {
    return std::string(m.mesh).substr(0, std::string(m.mesh).find('.')) + std::to_string(n) + ".upf";
}

// "Open/Create" of model m's configuration at resolution n, as the session
// tests open theirs.
void openSession(const Model& m, int n) {
    session_test::openSession(configName(m, n), m.mesh);
    SessionState::config->voxelResolution = n;
}

// Configuration with two handle points (the mesh's ends along x) and both
// caches, made once per model and resolution.
void makeCaches(const Model& m, int n) {
    static std::map<std::string, bool> done;
    fs::current_path(workDir());
    const std::string name = configName(m, n);
    if (done[name]) return;
    done[name] = true;
    Silence quiet;
    fs::copy_file(std::string(UPF_TEST_DATA_DIR) + "/" + m.mesh, std::string("data/meshes/") + m.mesh,
                  fs::copy_options::overwrite_existing);
    std::ofstream("data/configs/" + name) << "mesh " << m.mesh << "\nmesh_rotation " << m.rotation << "\n";
    openSession(m, n);
    session_test::addFrontAndBackHandlePoints();
    SessionState::config->save(name);

    session_test::writeVoxCache();
    VoxelGrid grid(n);
    cpuVoxelize(grid, *SessionState::mesh);
    grid.buildStructure();
    SessionState::voxelGrid = &grid;
    HandleSet handles;
    SessionState::voxelGrid = nullptr;
    std::ofstream bbw(bbwFileName());
    std::vector<double> w(static_cast<std::size_t>(handles.handleCount));
    for (const auto& p : grid.gridVertices) {
        double sum = 0.0;
        for (int j = 0; j < handles.handleCount; ++j) {
            const double d2 = (p->rest - handles.centres.col(j)).squaredNorm();
            w[j] = 1.0 / (d2 * d2 + 1e-8);
            sum += w[j];
        }
        for (double x : w) bbw << x / sum << ' ';
        bbw << '\n';
    }
    clearObject();
}

void prepareForBalancing(const Model& m, int n) {
    openSession(m, n);
    prepareObject();
    SessionState::config->balanceMode = PLANE_CARVING;
    StabilityObjective& goal = SessionState::config->objectives[0];
    goal.angleObjective = 2.0;
    goal.updateTarget(getCenterOfMass());
    updateBalancing();
}

void BM_TimeToBalance(benchmark::State& state, Model m) {
    const int n = static_cast<int>(state.range(0));
    makeCaches(m, n);
    double steps = 0, prepareMs = 0, optimiseMs = 0;
    for (auto _ : state) {
        Silence quiet;
        const double t0 = upf_platform::milliseconds();
        prepareForBalancing(m, n);
        const double t1 = upf_platform::milliseconds();
        SessionState::iterationCount = 0;
        SessionState::iterationTime = 0.0;
        int calls = 0;
        while (calls < 5000) {
            ++calls;
            if (!optimizationStep()) break;
        }
        const double t2 = upf_platform::milliseconds();
        steps = SessionState::iterationCount;
        state.counters["satisfied"] = objectiveStatus(getCenterOfMass(), 0) == SATISFIED ? 1 : 0;
        prepareMs = t1 - t0;
        optimiseMs = t2 - t1;
        clearObject();
    }
    state.counters["steps"] = steps;
    state.counters["ms_per_step"] = steps > 0 ? optimiseMs / steps : 0.0;
    state.counters["prepare_s"] = prepareMs / 1000.0;
    state.counters["optimise_s"] = optimiseMs / 1000.0;
    state.counters["total_s"] = (prepareMs + optimiseMs) / 1000.0;
}

// Floor: one recomputation after a handle move, as every step does at least once.
void BM_RecomputationFloor(benchmark::State& state, Model m) {
    const int n = static_cast<int>(state.range(0));
    makeCaches(m, n);
    {
        Silence quiet;
        prepareForBalancing(m, n);
    }
    for (auto _ : state) {
        SessionState::handles->positions(0, 1) += 1e-6;
        refreshDeformation();
        updateBalancing();
    }
    benchmark::DoNotOptimize(SessionState::balancer->E2);
    clearObject();
}

}  // namespace

BENCHMARK_CAPTURE(BM_TimeToBalance, cow, COW)->Arg(50)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RecomputationFloor, cow, COW)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TimeToBalance, bunny00, BUNNY)->Arg(50)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RecomputationFloor, bunny00, BUNNY)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
