// Start-up of the program: launch to the first frame that shows the bar
// "Uprightify" (from then on the bars take the user's clicks), against the
// floor in the same run: a bare GLUT program (StartupFloor.cpp) that opens the
// same window with the same visual and draws a dark rectangle where the bar
// is. Counters: window_s, launch to the window being mapped.
//
// Each iteration launches the program in a working directory of its own (the
// data layout and a copy of resources/; a launch before the timed ones leaves
// the voxelizer's probe-offset cache there, as after a user's first start),
// watches the window through Xlib and ends the program once the frame shows.
// Needs an X display with a 1920x1080x24 screen:
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench/startup_bench
#include <benchmark/benchmark.h>

#ifndef UPF_NO_GL
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#endif

namespace {
#ifndef UPF_NO_GL
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const TITLE = "QBX Viewer : Uprightify Project";
// The bar "Uprightify" (position='3 3' size='300 397', colour 40 40 40) and a
// patch of the scene area, white while no document is open.
constexpr int BAR_X = 3, BAR_Y = 3, BAR_W = 300, BAR_H = 397;
constexpr int SCENE_X = 1100, SCENE_Y = 600, SCENE_W = 100, SCENE_H = 60;
constexpr auto TIMEOUT = std::chrono::seconds(120);

Display* display() {
    static Display* const d = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    return d;
}

// The working directory of the launches, prepared once.
const std::string& workDir() {
    static const std::string dir = [] {
        const fs::path d = fs::temp_directory_path() / ("upf_startup_bench_" + std::to_string(getpid()));
        fs::remove_all(d);
        for (const char* sub : {"data/configs", "data/meshes", "data/prints"})
            fs::create_directories(d / sub);
        fs::copy(std::string(UPF_SOURCE_DIR) + "/resources", d / "resources", fs::copy_options::recursive);
        return d.string();
    }();
    return dir;
}

pid_t launch(const std::string& program) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir().c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("UPF_NO_MESSAGEBOX", "1", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The top-level window with the program's title, 0 when there is none.
Window findWindow() {
    Display* d = display();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (std::string(name) == TITLE) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

bool viewable(Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display(), w, &attributes) && attributes.map_state == IsViewable;
}

// Pixels of the rectangle within "tolerance" of the grey "level" in every channel.
long countNear(Window w, int x, int y, int width, int height, int level, int tolerance) {
    XImage* image = XGetImage(display(), w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
        return static_cast<int>((pixel >> shift) & mask);
    };
    long near = 0;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const unsigned long p = XGetPixel(image, i, j);
            if (std::abs(channel(p, image->red_mask) - level) <= tolerance &&
                std::abs(channel(p, image->green_mask) - level) <= tolerance &&
                std::abs(channel(p, image->blue_mask) - level) <= tolerance)
                ++near;
        }
    XDestroyImage(image);
    return near;
}

// The first frame: the scene white and the bar's area mostly its dark grey.
// The small scene patch first: until a frame shows it is all the poll reads,
// so that the watching takes little from the program watched.
bool barDrawn(Window w) {
    return countNear(w, SCENE_X, SCENE_Y, SCENE_W, SCENE_H, 255, 8) == SCENE_W * SCENE_H &&
           countNear(w, BAR_X, BAR_Y, BAR_W, BAR_H, 40, 8) > BAR_W * BAR_H / 3;
}

struct Startup {
    double windowSeconds = 0.0;
    double frameSeconds = 0.0;
    std::string error;
};

void endProgram(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The next launch must not find this window.
    const auto deadline = Clock::now() + TIMEOUT;
    while (findWindow() != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

Startup measure(const std::string& program) {
    Startup result;
    const auto start = Clock::now();
    const pid_t pid = launch(program);
    if (pid < 0) {
        result.error = "fork failed";
        return result;
    }
    const auto deadline = start + TIMEOUT;
    Window w = 0;
    while (Clock::now() < deadline && (w == 0 || !viewable(w))) {
        w = findWindow();
        if (w == 0 || !viewable(w)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto mapped = Clock::now();
    while (w != 0 && Clock::now() < deadline && !barDrawn(w))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto drawn = Clock::now();
    if (drawn >= deadline) result.error = "no first frame within the timeout: " + program;
    result.windowSeconds = std::chrono::duration<double>(mapped - start).count();
    result.frameSeconds = std::chrono::duration<double>(drawn - start).count();
    endProgram(pid);
    return result;
}

void BM_LaunchToFirstFrame(benchmark::State& state, const std::string& program) {
    if (display() == nullptr) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    if (findWindow() != 0) {
        state.SkipWithError("a window with the program's title is already open on this display");
        return;
    }
    // Leaves the probe-offset cache in the working directory.
    static const bool warm = measure(UPF_PROGRAM).error.empty();
    if (!warm) {
        state.SkipWithError("the program never showed its first frame");
        return;
    }
    double windowSeconds = 0.0;
    for (auto _ : state) {
        const Startup s = measure(program);
        if (!s.error.empty()) {
            state.SkipWithError(s.error.c_str());
            return;
        }
        state.SetIterationTime(s.frameSeconds);
        windowSeconds += s.windowSeconds;
    }
    state.counters["window_s"] = benchmark::Counter(windowSeconds, benchmark::Counter::kAvgIterations);
}
#endif
}  // namespace

#ifndef UPF_NO_GL
BENCHMARK_CAPTURE(BM_LaunchToFirstFrame, floor_bare_glut_window, std::string(UPF_STARTUP_FLOOR))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_LaunchToFirstFrame, uprightify, std::string(UPF_PROGRAM))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
#endif

BENCHMARK_MAIN();
