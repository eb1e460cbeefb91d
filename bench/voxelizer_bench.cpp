// GPU voxelization (clear, pass, conversion, readback) of bunny00 on this
// machine's OpenGL (llvmpipe, LP_NUM_THREADS rasteriser threads), against
//   - BM_CpuLayerVoxelize, the peer: the same rule on the CPU with as many
//     OpenMP threads as llvmpipe has (every layer from the entry's to the
//     exit's inclusive, so both keep the same voxels; "inside" shows it);
//   - BM_CpuPairingVoxelize: the tests' single-threaded voxelizer (each entry
//     paired with the next exit, as ray parity on closed meshes),
//     which keeps only cells whose centre is inside, one shell fewer than
//     the GPU rule, for reference.
// Needs an X display (xvfb-run) for the GPU part.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "DrawingBenchMain.h"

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

// llvmpipe's rasteriser threads: LP_NUM_THREADS, else one per core.
int rasterThreads() {
    const char* text = std::getenv("LP_NUM_THREADS");
    const int fromEnv = text ? std::atoi(text) : 0;
    return fromEnv > 0 ? fromEnv : std::max(1, int(std::thread::hardware_concurrency()));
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
    state.counters["threads"] = rasterThreads();
}
BENCHMARK(BM_GpuVoxelize)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
#endif

void BM_CpuPairingVoxelize(benchmark::State& state) {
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
    state.counters["threads"] = 1;
}
BENCHMARK(BM_CpuPairingVoxelize)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

// The GPU pass's rule on the CPU: column (x, y) samples the line through
// (x + 1/2, y + 1/2) parallel to z; its sorted crossings with the mesh (scaled
// by n as the pass draws it) pair into entry and exit, and every layer from
// floor(entry) to floor(exit) is inside. Rows run in parallel.
std::vector<uint8_t> cpuLayerVolume(const DeformableMesh& mesh, int n) {
    std::vector<std::vector<int>> rowFaces(static_cast<std::size_t>(n));
    for (int f = 0; f < mesh.faceCount; ++f) {
        double lo = 1e300, hi = -1e300;
        for (int k = 0; k < 3; ++k) {
            const double y = mesh.V(mesh.F(f, k), 1) * n;
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
        for (int y = std::max(0, int(std::ceil(lo - 0.5))); y <= std::min(n - 1, int(std::floor(hi - 0.5))); ++y)
            rowFaces[static_cast<std::size_t>(y)].push_back(f);
    }
    std::vector<uint8_t> volume(std::size_t(n) * n * n, 0);
#pragma omp parallel for schedule(dynamic)
    for (int y = 0; y < n; ++y) {
        std::vector<std::vector<double>> hits(static_cast<std::size_t>(n));
        const double py = y + 0.5;
        for (int f : rowFaces[static_cast<std::size_t>(y)]) {
            double p[3][3];
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c) p[k][c] = mesh.V(mesh.F(f, k), c) * n;
            const double area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
            if (area == 0.0) continue;
            const double xlo = std::min({p[0][0], p[1][0], p[2][0]}), xhi = std::max({p[0][0], p[1][0], p[2][0]});
            for (int x = std::max(0, int(std::ceil(xlo - 0.5))); x <= std::min(n - 1, int(std::floor(xhi - 0.5)));
                 ++x) {
                const double px = x + 0.5;
                double w[3];
                for (int k = 0; k < 3; ++k) {
                    const double* a = p[(k + 1) % 3];
                    const double* b = p[(k + 2) % 3];
                    w[k] = ((b[0] - a[0]) * (py - a[1]) - (px - a[0]) * (b[1] - a[1])) / area;
                }
                if (w[0] < 0 || w[1] < 0 || w[2] < 0) continue;
                hits[static_cast<std::size_t>(x)].push_back(w[0] * p[0][2] + w[1] * p[1][2] + w[2] * p[2][2]);
            }
        }
        for (int x = 0; x < n; ++x) {
            std::vector<double>& h = hits[static_cast<std::size_t>(x)];
            std::sort(h.begin(), h.end());
            h.erase(std::unique(h.begin(), h.end()), h.end());  // an edge shared by two faces counts once
            for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
                const int z0 = std::max(0, int(std::floor(h[i])));
                const int z1 = std::min(n - 1, int(std::floor(h[i + 1])));
                for (int z = z0; z <= z1; ++z) volume[std::size_t(x) + std::size_t(y) * n + std::size_t(z) * n * n] = 1;
            }
        }
    }
    return volume;
}

void BM_CpuLayerVoxelize(benchmark::State& state) {
    const DeformableMesh& mesh = bunny();
    const int n = static_cast<int>(state.range(0));
    const int threads = rasterThreads();
    omp_set_num_threads(threads);
    size_t inside = 0;
    for (auto _ : state) {
        const auto volume = cpuLayerVolume(mesh, n);
        benchmark::DoNotOptimize(volume.data());
        inside = 0;
        for (uint8_t b : volume) inside += b != 0;
    }
    state.counters["inside"] = double(inside);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_CpuLayerVoxelize)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

UPF_DRAWING_BENCHMARK_MAIN();
