#pragma once
// One run of the real program for a window test, on an X server of its own:
//   - starts Xvfb (1920x1080x24, no TCP, no reset) on a free display it picks
//     itself, so window tests run in parallel without sharing a display;
//   - prepares a temporary working directory with data/configs, data/meshes,
//     data/prints and a copy of the repository's resources/;
//   - starts the program there with UPF_NO_MESSAGEBOX=1, LP_NUM_THREADS and
//     OMP_NUM_THREADS set, its standard output and error captured together;
//   - drives it with xdotool and takes screenshots with ImageMagick.
// Every wait has a timeout and no wait is a fixed sleep: waits are for console
// lines, windows, pictures or the process's end. The destructor kills the
// program and the server and removes the directory.
//
// Window coordinates: the program's 1280x720 window sits centred at (320, 180)
// on the 1920x1080 screen; every coordinate below is relative to the window.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

// An RGB image read from a screenshot.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // row-major from the top-left corner, 3 bytes a pixel
    std::string path;

    struct Pixel {
        int r = 0, g = 0, b = 0;
    };
    Pixel at(int x, int y) const;
    // Pixels in the rectangle whose channels all differ from "colour" by at
    // most "tolerance" (0..255).
    int64_t countNear(int x0, int y0, int x1, int y1, Pixel colour, int tolerance) const;
    // Pixels of the rectangle that differ from "other" in some channel by more
    // than "tolerance".
    int64_t countDifferent(const Screenshot& other, int x0, int y0, int x1, int y1, int tolerance) const;
};

class WindowSession {
  public:
    static constexpr int WINDOW_WIDTH = 1280;
    static constexpr int WINDOW_HEIGHT = 720;
    static constexpr int DEFAULT_TIMEOUT_MS = 60000;

    // "program": absolute path of the executable. Starts the X server and
    // prepares the working directory; the program itself starts with start().
    explicit WindowSession(std::string program
#ifdef UPF_PROGRAM
                           = UPF_PROGRAM
#endif
    );
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    // Set-up failures (no Xvfb, no directory) are reported here; a test
    // asserts ok() first.
    bool ok() const {
        return error_.empty();
    }
    const std::string& error() const {
        return error_;
    }
    const std::string& display() const {
        return display_;
    }
    // The working directory of the program.
    const std::string& workDir() const {
        return dir_.path();
    }
    std::string pathIn(const std::string& relative) const {
        return workDir() + "/" + relative;
    }

    // --- Working directory, before start()
    // Copies fixture (tests/data) to data/meshes/<as, or the fixture's name>.
    void addMesh(const std::string& fixture, const std::string& as = "");
    void writeFile(const std::string& relative, const std::string& text);
    void removeFile(const std::string& relative);

    // --- The program
    // Starts it in workDir() with the given arguments; threads: LP_NUM_THREADS
    // and OMP_NUM_THREADS.
    bool start(const std::vector<std::string>& args = {}, int threads = 2);
    // start(), then waits for the console line "readyLine" and the window:
    // the usual opening of a test. False (the test failed) when one fails.
    bool launch(const std::string& readyLine, const std::vector<std::string>& args = {}, int threads = 2);
    // Everything printed so far (standard output and error interleaved).
    std::string output() const;
    // Waits until the output holds "text" on one line (as a substring); with
    // "after" set, only lines after that many bytes of output count. Fails the
    // current test with the output so far on timeout.
    bool waitForLine(const std::string& text, int timeoutMs = DEFAULT_TIMEOUT_MS, size_t after = 0);
    size_t outputSize() const;
    // Waits for the process to end; its exit code (128 + signal when killed by
    // one), or nothing on timeout (the test is failed).
    std::optional<int> waitForExit(int timeoutMs = DEFAULT_TIMEOUT_MS);
    bool running();

    // --- The window
    // Waits for the window titled "QBX Viewer ..." and remembers its id.
    bool findWindow(int timeoutMs = DEFAULT_TIMEOUT_MS);
    const std::string& windowId() const {
        return windowId_;
    }
    // Window geometry as xdotool reports it: x, y, width, height.
    bool windowGeometry(int& x, int& y, int& width, int& height);

    // --- Input (xdotool). Coordinates relative to the window.
    void mouseMove(int x, int y);
    // button: 1 left, 2 middle, 3 right. A press, motions in "steps" steps and
    // a release.
    void drag(int button, int x0, int y0, int x1, int y1, int steps = 8);
    void click(int button, int x, int y);
    // Keys by X keysym names, blank-separated ("Escape", "F1 F1", "ctrl+e"),
    // pressed and released one after the other; the pointer is moved
    // into the window first (keys only arrive while it is inside).
    void key(const std::string& keys);
    void type(const std::string& text);

    // --- Pictures
    // Screenshot of the window into workDir()/<name>.png, read back.
    std::optional<Screenshot> screenshot(const std::string& name);
    // Takes screenshots until "done" holds for one (then returns it) or the
    // timeout passes (test failed, the last screenshot returned).
    std::optional<Screenshot> waitForPicture(const std::string& name,
                                             const std::function<bool(const Screenshot&)>& done,
                                             int timeoutMs = DEFAULT_TIMEOUT_MS);
    // ImageMagick's absolute-error count: pixels that differ by more than fuzz
    // percent; -1 when the comparison itself failed.
    static int64_t compareAE(const std::string& a, const std::string& b, double fuzzPercent);
    static std::optional<Screenshot> readImage(const std::string& path);

    // Runs a command with DISPLAY set to this session's server; its exit code,
    // standard output in "out" when given.
    int runTool(const std::vector<std::string>& argv, std::string* out = nullptr, int timeoutMs = 30000);

  private:
    void startServer();
    void readOutput(int fd);

    std::string program_;
    TempDir dir_;
    std::string error_;
    std::string display_;
    pid_t serverPid_ = -1;
    pid_t programPid_ = -1;
    std::optional<int> exitCode_;
    std::string windowId_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool outputClosed_ = false;
};
