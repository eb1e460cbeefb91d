// Frames per second while the optimiser runs, one step per frame, as the
// program shows them: the cow at resolution 50 turned so that it tips, with
// its snout and tail as handle points, plane carving, the opaque view with
// shadows in a 1280 x 720 window. In the same run: the optimiser's step alone,
// the frame with the optimiser stopped (the drawing alone), and the empty
// frame (no document: clear, bars, swap). Every frame ends with glFinish;
// times are wall-clock (llvmpipe draws on threads of its own).
// When the optimiser stops by itself the handles go back to rest and it
// starts again, outside the timing. Needs an X display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench/optimiser_frame_bench
#include <benchmark/benchmark.h>

#include "DrawingBenchMain.h"

#ifndef UPF_NO_GL
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "Carving.h"
#include "Crystal.h"
#include "DeformableMesh.h"
#include "GpuVoxelization.h"
#include "ModelConfig.h"
#include "Optimizer.h"
#include "PreviewWindow.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "UPFPlugin.h"
#include "VoxelGrid.h"
#endif

namespace {
#ifndef UPF_NO_GL
constexpr int WIDTH = 1280, HEIGHT = 720;

// Console lines of the optimiser and the preparation go nowhere while timing.
class Quiet {
  public:
    Quiet() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~Quiet() { std::cout.rdbuf(saved_); }

  private:
    std::ostringstream sink_;
    std::streambuf* saved_;
};

// The program's window and viewer, in a working directory of its own with
// resources/ and the data layout. False without a display.
bool windowReady() {
    static const bool ready = [] {
        if (std::getenv("DISPLAY") == nullptr) return false;
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / "upf_optimiser_frame_bench";
        std::filesystem::remove_all(dir);
        for (const char* sub : {"data/configs", "data/meshes", "data/prints"})
            std::filesystem::create_directories(dir / sub);
        std::filesystem::copy(std::string(UPF_SOURCE_DIR) + "/resources", dir / "resources",
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(std::string(UPF_TEST_DATA_DIR) + "/cow.obj", dir / "data/meshes/cow.obj");
        std::filesystem::current_path(dir);
        int argc = 1;
        char name[] = "optimiser_frame_bench";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH | GLUT_MULTISAMPLE);
        glutInitWindowSize(WIDTH, HEIGHT);
        glutCreateWindow(name);
        glewInit();
        installGpuVoxelization();
        Quiet quiet;
        viewer = new PreviewWindow();
        viewer->onReshape(WIDTH, HEIGHT);
        crystalInit(HEIGHT, 1.0f, 40.0f);
        return true;
    }();
    return ready;
}

// "Open/Create" and "Voxelize" of the tipping cow with two handle points,
// once; then 'b' (plane carving) and the crystal view off.
bool documentReady() {
    static const bool ready = [] {
        if (!windowReady()) return false;
        std::ofstream("data/configs/bench.upf") << "mesh cow.obj\nmesh_rotation 0.965926 0 0 -0.258819\n"
                                                   "vertex_handle 0.975 0.651955 0.490237\n"
                                                   "vertex_handle 0.025 0.356601 0.517256\n";
        Quiet quiet;
        pluginInstance.cfgFileIndex = 0;
        pluginInstance.cfgNewFile = "bench.upf";
        openCfgCB(&pluginInstance);
        if (SessionState::config == nullptr || SessionState::config->voxelResolution != 50) return false;
        voxelizeCB(&pluginInstance);
        if (SessionState::balancer == nullptr) return false;
        pluginInstance.crystal = false;
        pluginInstance.shadows = true;
        pluginInstance.keyDown('b', 0, 0, 0);
        return true;
    }();
    return ready;
}

int32_t frameTime = 0;

void frame() {
    frameTime += 16;
    viewer->onDisplay(frameTime);
    glutSwapBuffers();
    glFinish();
}

// Handles back to rest and the optimiser on, when it has stopped.
void restartIfStopped(benchmark::State& state) {
    if (pluginInstance.running) return;
    state.PauseTiming();
    resetHandles();
    SessionState::config->balanceMode = PLANE_CARVING;
    updateBalancing();
    SessionState::iterationCount = 0;
    SessionState::iterationTime = 0.0;
    pluginInstance.running = true;
    state.ResumeTiming();
}

void setFrameCounters(benchmark::State& state) {
    state.counters["frames_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: no document, so the frame is the clear, the bars and the swap.
void BM_EmptyFrame(benchmark::State& state) {
    if (!windowReady()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) frame();
    setFrameCounters(state);
}

// The frame as the program runs it while optimising: one step in the
// per-frame update, then the drawing.
void BM_OptimiserFrame(benchmark::State& state) {
    if (!documentReady()) {
        state.SkipWithError("the cow could not be opened and voxelized");
        return;
    }
    Quiet quiet;
    pluginInstance.running = false;
    for (auto _ : state) {
        restartIfStopped(state);
        frame();
    }
    pluginInstance.running = false;
    setFrameCounters(state);
}

// The step alone, as the per-frame update calls it.
void BM_OptimiserStep(benchmark::State& state) {
    if (!documentReady()) {
        state.SkipWithError("the cow could not be opened and voxelized");
        return;
    }
    Quiet quiet;
    pluginInstance.running = false;
    for (auto _ : state) {
        restartIfStopped(state);
        pluginInstance.running = optimizationStep();
    }
    pluginInstance.running = false;
    setFrameCounters(state);
}

// The drawing alone: the same document with the optimiser stopped; with the
// shadow pass (argument 1) and without (0), to show where the drawing goes.
void BM_StillFrame(benchmark::State& state) {
    if (!documentReady()) {
        state.SkipWithError("the cow could not be opened and voxelized");
        return;
    }
    pluginInstance.running = false;
    pluginInstance.shadows = state.range(0) != 0;
    for (auto _ : state) frame();
    pluginInstance.shadows = true;
    setFrameCounters(state);
}

BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OptimiserFrame)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_OptimiserStep)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_StillFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
}  // namespace

UPF_DRAWING_BENCHMARK_MAIN();
