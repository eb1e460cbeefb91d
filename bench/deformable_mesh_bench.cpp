// Building the deformable mesh of bunny00 (37706 vertices, 75408 faces): the
// whole constructor, and its steps one by one on a mesh built once. Goal:
// the constructor under one second on an 8-core machine.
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
}

void BM_ReadMesh(benchmark::State& state) {
    for (auto _ : state) {
        VertexMatrix V;
        FaceMatrix F;
        readMesh(BUNNY_OFF, V, F);
        benchmark::DoNotOptimize(F.data());
    }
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
