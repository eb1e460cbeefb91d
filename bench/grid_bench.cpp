// The voxel grid of a real mesh (cow, elephant) at resolutions 64 and 128:
//   - BM_BuildStructure: numbering copied in, then buildStructure (grid
//     vertices, tables, depths);
//   - BM_CellPassFloor: the floor in the same run, allocating and initialising
//     the two index arrays as the constructor does plus one linear pass over
//     the n^3 cells (no structure can be built with less);
//   - BM_GridMemory: peak and held resident memory of the grid, and of the grid
//     with three weights per grid vertex (the weights' own layout, values not
//     solved), measured from the process's resident-set counters;
//   - BM_GridAndBBWMemory: the same with the weights really computed (the
//     support handle of the standing identity goal plus two user handle
//     points, one quadratic program each) and interpolated to the mesh.
// The cell numbering comes from the CPU voxelizer (entries paired with exits, + vertex cells).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "ProcessMemory.h"
#include "BBW.h"
#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "VoxelGrid.h"

namespace {

const char* const MESHES[] = {"cow.obj", "elephant.obj"};

struct Numbering {
    std::vector<int32_t> cells;  // Array3D layout
    int32_t voxelCount = 0;
};

const Numbering& numbering(int meshIndex, int n) {
    static std::map<std::pair<int, int>, Numbering> cache;
    auto it = cache.find({meshIndex, n});
    if (it != cache.end()) return it->second;
    DeformableMesh mesh(std::string(UPF_TEST_DATA_DIR) + "/" + MESHES[meshIndex]);
    VoxelGrid grid(n);
    cpuVoxelize(grid, mesh);
    Numbering result;
    result.cells.assign(grid.cellIndex.data.get(), grid.cellIndex.data.get() + grid.cellIndex.count());
    result.voxelCount = grid.voxelCount;
    // One untimed build first, so that the first timed run does not pay the
    // allocator's first growth to this size.
    grid.buildStructure();
    return cache[{meshIndex, n}] = std::move(result);
}

void loadNumbering(VoxelGrid& grid, const Numbering& num) {
    std::memcpy(grid.cellIndex.data.get(), num.cells.data(), num.cells.size() * sizeof(int32_t));
    grid.voxelCount = num.voxelCount;
}

void BM_BuildStructure(benchmark::State& state) {
    const int meshIndex = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const Numbering& num = numbering(meshIndex, n);
    int vertices = 0;
    for (auto _ : state) {
        VoxelGrid grid(n);
        loadNumbering(grid, num);
        grid.buildStructure();
        vertices = grid.vertexCount;
        benchmark::DoNotOptimize(grid.maxDepth);
    }
    state.SetLabel(MESHES[meshIndex]);
    state.counters["voxels"] = num.voxelCount;
    state.counters["vertices"] = vertices;
}

void BM_CellPassFloor(benchmark::State& state) {
    const int meshIndex = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const Numbering& num = numbering(meshIndex, n);
    for (auto _ : state) {
        VoxelGrid grid(n);
        loadNumbering(grid, num);
        int64_t sum = 0;
        const std::size_t cells = grid.cellIndex.count();
        for (std::size_t c = 0; c < cells; ++c) sum += grid.cellIndex.data[c] >= 0;
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(MESHES[meshIndex]);
}



void BM_GridMemory(benchmark::State& state) {
    const int meshIndex = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const int H = static_cast<int>(state.range(2));
    const Numbering& num = numbering(meshIndex, n);
    double peakMB = 0, heldMB = 0;
    for (auto _ : state) {
        malloc_trim(0);
        resetPeak();
        const long before = statusKB("VmRSS");
        {
            VoxelGrid grid(n);
            loadNumbering(grid, num);
            grid.buildStructure();
            for (auto& p : grid.gridVertices) {
                p->weights.assign(static_cast<std::size_t>(H), 1.0 / H);
                p->weightSum = 1.0;
            }
            peakMB = (statusKB("VmHWM") - before) / 1024.0;
            malloc_trim(0);  // what the solver and the build freed is not held
            heldMB = (statusKB("VmRSS") - before) / 1024.0;
        }
    }
    state.SetLabel(std::string(MESHES[meshIndex]) + (H ? " + weights" : ""));
    state.counters["peak_MB"] = peakMB;
    state.counters["held_MB"] = heldMB;
}

void BM_GridAndBBWMemory(benchmark::State& state) {
    const int meshIndex = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const Numbering& num = numbering(meshIndex, n);
    DeformableMesh mesh(std::string(UPF_TEST_DATA_DIR) + "/" + MESHES[meshIndex]);
    ModelConfig config("grid_bench.upf", MESHES[meshIndex]);
    config.objectives[0].clear();
    config.objectives[0].buildSupportPolygon(mesh);
    // Two user handle points: the mesh vertices farthest along +x and +y.
    Eigen::Index top, side;
    mesh.V.col(0).maxCoeff(&side);
    mesh.V.col(1).maxCoeff(&top);
    config.vertexHandles = {mesh.V.row(side).transpose(), mesh.V.row(top).transpose()};
    SessionState::config = &config;
    SessionState::mesh = &mesh;
    double peakMB = 0, heldMB = 0;
    int handles = 0;
    for (auto _ : state) {
        malloc_trim(0);
        resetPeak();
        const long before = statusKB("VmRSS");
        {
            auto grid = std::make_unique<VoxelGrid>(n);
            loadNumbering(*grid, num);
            grid->buildStructure();
            SessionState::voxelGrid = grid.get();
            auto handleSet = std::make_unique<HandleSet>();
            SessionState::handles = handleSet.get();
            handles = handleSet->handleCount;
            computeBBW();
            interpolateBBW();
            peakMB = (statusKB("VmHWM") - before) / 1024.0;
            malloc_trim(0);  // what the solver and the build freed is not held
            heldMB = (statusKB("VmRSS") - before) / 1024.0;
            SessionState::handles = nullptr;
            SessionState::voxelGrid = nullptr;
        }
    }
    SessionState::config = nullptr;
    SessionState::mesh = nullptr;
    state.SetLabel(std::string(MESHES[meshIndex]) + " + computed weights");
    state.counters["peak_MB"] = peakMB;
    state.counters["held_MB"] = heldMB;
    state.counters["handles"] = handles;
}

}  // namespace

BENCHMARK(BM_BuildStructure)->ArgsProduct({{0, 1}, {64, 128}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellPassFloor)->ArgsProduct({{0, 1}, {64, 128}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridMemory)->ArgsProduct({{0, 1}, {128}, {0, 3}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GridAndBBWMemory)->ArgsProduct({{0}, {32, 64}})->Unit(benchmark::kMillisecond)->Iterations(1);

// Big blocks stay in the heap between iterations: otherwise whichever
// benchmark runs first pays the fresh pages of every new grid (page faults cost
// more than the build itself on a virtual machine) and the others do not.
int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
