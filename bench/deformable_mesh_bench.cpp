// Building the deformable mesh of bunny00 (37706 vertices, 75408 faces): the
// whole constructor, and its steps one by one on a mesh built once. Goal:
// the constructor under one second on an 8-core machine.
// Floor: BM_ReadMesh, reading the file that the constructor starts from (the
// constructor cannot take less); the steps after it (adjacency, unit cube,
// normals, Laplacian) account for the rest, so BM_Construct minus their sum
// is the constructor's own overhead. No outside library builds the same
// structures, so there is no peer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DeformableMesh.h"
#include "MeshIO.h"

namespace {

const std::string BUNNY_OFF = std::string(UPF_TEST_DATA_DIR) + "/bunny00.off";

DeformableMesh& bunny() {
    static std::unique_ptr<DeformableMesh> mesh = std::make_unique<DeformableMesh>(BUNNY_OFF);
    return *mesh;
}

void BM_Construct(benchmark::State& state) {
    for (auto _ : state) {
        DeformableMesh mesh(BUNNY_OFF);
        benchmark::DoNotOptimize(mesh.S.nonZeros());
    }
    state.SetLabel("floor: BM_ReadMesh");
}

void BM_ReadMesh(benchmark::State& state) {
    for (auto _ : state) {
        VertexMatrix V;
        FaceMatrix F;
        readMesh(BUNNY_OFF, V, F);
        benchmark::DoNotOptimize(F.data());
    }
    state.SetLabel("floor of BM_Construct");
}

void BM_BuildAdjacency(benchmark::State& state) {
    DeformableMesh& mesh = bunny();
    for (auto _ : state) mesh.buildAdjacency();
}

void BM_NormalizeToUnitCube(benchmark::State& state) {
    DeformableMesh& mesh = bunny();
    for (auto _ : state) mesh.normalizeToUnitCube();
}

// Runs at every optimisation step.
void BM_ComputeNormals(benchmark::State& state) {
    DeformableMesh& mesh = bunny();
    for (auto _ : state) mesh.computeNormals();
}

void BM_BuildLaplacianMatrix(benchmark::State& state) {
    DeformableMesh& mesh = bunny();
    for (auto _ : state) mesh.buildLaplacianMatrix();
}

}  // namespace

BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAdjacency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeToUnitCube)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeNormals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLaplacianMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
