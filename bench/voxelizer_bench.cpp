// GPU voxelization (clear, pass, conversion, readback) of bunny00 on this
// machine's OpenGL, side by side with the CPU ray-parity voxelizer of the
// tests on the same mesh. Needs an X display (xvfb-run) for the GPU part.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CpuVoxelizer.h"
#include "DeformableMesh.h"

#ifndef UPF_NO_GL
#include <GL/freeglut.h>

#include "ColvoxerInterface.h"
#endif

namespace {

const DeformableMesh& bunny() {
    static const std::unique_ptr<DeformableMesh> mesh =
        std::make_unique<DeformableMesh>(std::string(UPF_TEST_DATA_DIR) + "/bunny00.off");
    return *mesh;
}

#ifndef UPF_NO_GL
// A hidden window and a voxelizer instance as the preview renderer makes it
// (64-bit insertion, hash side 4096); false without a display.
bool voxelizerReady() {
    static const bool ready = [] {
        if (std::getenv("DISPLAY") == nullptr) return false;
        int argc = 1;
        char name[] = "voxelizer_bench";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DEPTH);
        glutCreateWindow("voxelizer_bench");
        glutHideWindow();
        colvoxerSetInsertMode(1);
        colvoxerInit(256, 4096, false);
        return true;
    }();
    return ready;
}

void BM_GpuVoxelize(benchmark::State& state) {
    if (!voxelizerReady()) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    const DeformableMesh& mesh = bunny();
    const int n = static_cast<int>(state.range(0));
    std::vector<uint8_t> volume(size_t(n) * n * n);
    size_t inside = 0;
    for (auto _ : state) {
        colvoxerSetResolution(uint32_t(n));  // includes the clear
        colvoxerBegin(nullptr, nullptr, 0, 0);
        mesh.drawForVoxelizer(n);
        colvoxerEnd();
        colvoxerReadback(volume.data());
        benchmark::DoNotOptimize(volume.data());
    }
    for (uint8_t b : volume) inside += b != 0;
    state.counters["inside"] = double(inside);
}
BENCHMARK(BM_GpuVoxelize)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
#endif

void BM_CpuParityVoxelize(benchmark::State& state) {
    const DeformableMesh& mesh = bunny();
    const int n = static_cast<int>(state.range(0));
    size_t inside = 0;
    for (auto _ : state) {
        const auto cells = cpuInsideCells(mesh.V, mesh.F, n);
        benchmark::DoNotOptimize(cells.data());
        inside = 0;
        for (char c : cells) inside += c != 0;
    }
    state.counters["inside"] = double(inside);
}
BENCHMARK(BM_CpuParityVoxelize)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
