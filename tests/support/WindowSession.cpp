/*
 * Runs a program on its own virtual X server inside a temporary folder, drives it with xdotool and
 * takes pictures of it with ImageMagick. The constructor fills the folder and starts the server; a
 * failure there is kept in error_ and start() refuses to go on. start() forks the program and a
 * thread that gathers its output under mutex_, which the waiting methods watch. Input and
 * screenshots need windowId_, so findWindow(), or launch(), has to succeed first. exitCode_ is set
 * once the program has been reaped, and its process id is not used after that.
 */
#include "WindowSession.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;

// Environment of a child: ours with "overrides" (NAME=value) replacing or adding.
std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // The name is compared together with its "=", so an override of DISPLAY does not drop a
        // variable whose name merely starts with DISPLAY.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& o : overrides)
            if (o.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// Builds the null-terminated array that the exec calls expect. The pointers lead into the strings'
// own buffers, so the vector passed in must outlive the result and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Clamped at 0 because poll takes a negative timeout as "wait for ever"; with 0 it only checks
// once.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Follows the shell's convention: a normal exit gives its own code, a death by signal 128 plus the
// signal number, so SIGKILL (9) gives 137.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void killAndReap(pid_t pid, int signal) {
    // kill treats 0 and negative ids as groups of processes, so an id that was never set, or a
    // failed fork's -1, must not reach it.
    if (pid <= 0) return;
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
}
}  // namespace

// === Screenshots

Screenshot::Pixel Screenshot::at(int x, int y) const {
    Pixel p;
    // Outside the picture the result is a default Pixel, so callers may probe any coordinate
    // without a range check.
    if (x < 0 || y < 0 || x >= width || y >= height) return p;
    // Three bytes per pixel, rows without padding: in a picture 10 wide, (2, 1) starts at byte (1
    // * 10 + 2) * 3 = 36.
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    p.r = rgb[i];
    p.g = rgb[i + 1];
    p.b = rgb[i + 2];
    return p;
}

// The rectangle is half-open, x1 and y1 excluded, and is clipped to the picture; an empty or
// reversed one counts 0. The tolerance applies to each channel separately, so a single channel too
// far off rules the pixel out.
int64_t Screenshot::countNear(int x0, int y0, int x1, int y1, Pixel colour, int tolerance) const {
    int64_t count = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
            const Pixel p = at(x, y);
            if (std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
                std::abs(p.b - colour.b) <= tolerance)
                ++count;
        }
    return count;
}

// Looks only at the part of the rectangle that both pictures cover. A difference in size therefore
// adds nothing to the count, and a caller that cares has to compare width and height itself.
int64_t Screenshot::countDifferent(const Screenshot& other, int x0, int y0, int x1, int y1,
                                   int tolerance) const {
    int64_t count = 0;
    for (int y = std::max(0, y0); y < std::min(std::min(height, other.height), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(std::min(width, other.width), x1); ++x) {
            const Pixel a = at(x, y), b = other.at(x, y);
            if (std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance ||
                std::abs(a.b - b.b) > tolerance)
                ++count;
        }
    return count;
}

// === Server and working directory

WindowSession::WindowSession(std::string program) : program_(std::move(program)) {
    dir_.makeDataLayout();
    std::error_code ec;
    fs::copy(fs::path(UPF_SOURCE_DIR) / "resources", fs::path(dir_.path()) / "resources",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) error_ = "cannot copy resources/: " + ec.message();
    if (!fs::exists(program_)) error_ = "program not built: " + program_;
    if (ok()) startServer();
}

void WindowSession::startServer() {
    int fds[2];
    if (::pipe(fds) != 0) {
        error_ = "pipe failed";
        return;
    }
    // -noreset: a server that resets when its last client leaves closes the
    // connections still being set up at that moment (a tool starting just as
    // the program ends, say).
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "1920x1080x24",
                                     "-nolisten", "tcp",        "-noreset"};
    // Prepared before the fork, so that the child has only system calls left to make before it
    // becomes the server.
    std::vector<char*> args = pointers(argv);
    serverPid_ = ::fork();
    if (serverPid_ == 0) {
        ::close(fds[0]);
        // Its output would only clutter the test's.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execvp("Xvfb", args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (serverPid_ < 0) {
        ::close(fds[0]);
        error_ = "fork failed";
        return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    // One deadline for the whole wait: a number that arrives in several pieces does not start the
    // 30 seconds again.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) break;
        char buffer[64];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // End of file means that the server ended, or could not be executed, without completing
        // the line; the check below the loop reports it.
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not report a display (is it installed?)";
        return;
    }
    // The newline is cut off: "99\n" becomes the display name ":99".
    display_ = ":" + number.substr(0, number.find('\n'));
}

WindowSession::~WindowSession() {
    // With exitCode_ set the program has been reaped and the system may have given its id to
    // another process, so no signal is sent. Killing comes before the join because the reader
    // leaves its loop only when the pipe's write end is closed. The server goes last, after its
    // client.
    if (programPid_ > 0 && !exitCode_) killAndReap(programPid_, SIGKILL);
    if (reader_.joinable()) reader_.join();
    killAndReap(serverPid_, SIGTERM);
}

void WindowSession::addMesh(const std::string& fixture, const std::string& as) {
    copyTestFile(fixture, pathIn("data/meshes/" + (as.empty() ? fixture : as)));
}

void WindowSession::writeFile(const std::string& relative, const std::string& text) {
    std::ofstream(pathIn(relative), std::ios::binary) << text;
}

void WindowSession::removeFile(const std::string& relative) {
    // The error is dropped on purpose of the overload: a file that does not exist is no failure
    // here.
    std::error_code ec;
    fs::remove(pathIn(relative), ec);
}

// === The program

bool WindowSession::start(const std::vector<std::string>& args, int threads) {
    if (!ok()) {
        ADD_FAILURE() << "window session not ready: " << error_;
        return false;
    }
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::vector<std::string> argv = {program_};
    argv.insert(argv.end(), args.begin(), args.end());
    // The same thread count goes to the software renderer and to OpenMP, so one argument bounds
    // both.
    std::vector<std::string> env = childEnvironment(
        {"DISPLAY=" + display_, "UPF_NO_MESSAGEBOX=1", "LP_NUM_THREADS=" + std::to_string(threads),
         "OMP_NUM_THREADS=" + std::to_string(threads), "OMP_WAIT_POLICY=PASSIVE"});
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    const std::string cwd = workDir();
    programPid_ = ::fork();
    if (programPid_ == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        // Failures in the child show up as exit codes: 126 when the folder cannot be entered, 127
        // when the program cannot be executed.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (programPid_ < 0) {
        ::close(fds[0]);
        return false;
    }
    // The pipe has to be drained all the time, or the program would block in a write once it is
    // full. The thread takes over the descriptor and closes it at the end.
    reader_ = std::thread([this, fd = fds[0]] { readOutput(fd); });
    return true;
}

// The steps run in this order and stop at the first that fails, so the window is searched for only
// after the ready line has been printed.
bool WindowSession::launch(const std::string& readyLine, const std::vector<std::string>& args, int threads) {
    return start(args, threads) && waitForLine(readyLine) && findWindow();
}

void WindowSession::readOutput(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Locked only after the read has returned; holding the mutex during a blocking read would
        // stop output() and the waiting methods until the program printed again.
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes waitForLine at once when nothing more can come, instead of letting it run into its
    // timeout.
    outputClosed_ = true;
    changed_.notify_all();
}

std::string WindowSession::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

// Taken before an action and passed to waitForLine as "after", this makes the wait ignore what was
// printed earlier.
size_t WindowSession::outputSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.size();
}

bool WindowSession::waitForLine(const std::string& text, int timeoutMs, size_t after) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool found = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return output_.find(text, std::min(after, output_.size())) != std::string::npos || outputClosed_;
    });
    // The wait also ends when the output closes, so the text has to be looked for again to tell
    // the two cases apart.
    if (found && output_.find(text, std::min(after, output_.size())) != std::string::npos) return true;
    // The message reads output_ directly because the lock is still held; output() would lock the
    // same mutex again and hang.
    ADD_FAILURE() << "no line with \"" << text << "\" within " << timeoutMs << " ms"
                  << (outputClosed_ ? " (the program's output closed)" : "") << "; output so far:\n"
                  << output_;
    return false;
}

bool WindowSession::running() {
    if (programPid_ <= 0 || exitCode_) return false;
    int status = 0;
    // WNOHANG makes this a check without waiting. It also reaps an ended program, which can be
    // done only once, so the code is stored here for later calls.
    if (::waitpid(programPid_, &status, WNOHANG) == programPid_) {
        exitCode_ = exitCodeOf(status);
        return false;
    }
    return true;
}

// Polls running() every 20 ms. On a timeout the program is left alive and the result is empty; the
// destructor kills it later. The result is also empty when no program was started.
std::optional<int> WindowSession::waitForExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "the program did not end within " << timeoutMs << " ms; output:\n" << output();
            return std::nullopt;
        }
        // Poll the process state; the output pipe may outlive it in a grandchild.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After the join, output() holds the complete text, including what was still in the pipe when
    // the program ended.
    if (reader_.joinable()) reader_.join();
    return exitCode_;
}

// === The window

int WindowSession::runTool(const std::vector<std::string>& argvIn, std::string* out, int timeoutMs) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    std::vector<std::string> argv = argvIn;
    std::vector<std::string> env = childEnvironment({"DISPLAY=" + display_});
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string text;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r == 0) {
            timedOut = true;
            break;
        }
        if (r < 0 && errno == EINTR) continue;
        char buffer[65536];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Without the kill, the waitpid below would block for as long as the stuck tool runs.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Handed over after a timeout or a failing exit code too, so that callers can show what the
    // tool said.
    if (out) *out = std::move(text);
    return timedOut ? -1 : exitCodeOf(status);
}

bool WindowSession::findWindow(int timeoutMs) {
    std::string out;
    // With --sync xdotool itself waits for the window to appear; the timeout of runTool is what
    // bounds that wait.
    const int rc = runTool({"xdotool", "search", "--sync", "--name", "QBX Viewer"}, &out, timeoutMs);
    std::istringstream lines(out);
    std::string id;
    // Takes the first id if several windows match. The digit check is needed because the text also
    // contains standard error, where a warning could come first.
    if (rc == 0 && (lines >> id) && id.find_first_not_of("0123456789") == std::string::npos) {
        windowId_ = id;
        return true;
    }
    ADD_FAILURE() << "no window \"QBX Viewer\" within " << timeoutMs << " ms (xdotool: " << out
                  << "); program output:\n"
                  << output();
    return false;
}

// Parses the NAME=value lines that --shell prints and skips names it does not need. True only when
// all four values were found; on false some of the arguments may already have been overwritten.
bool WindowSession::windowGeometry(int& x, int& y, int& width, int& height) {
    std::string out;
    if (runTool({"xdotool", "getwindowgeometry", "--shell", windowId_}, &out) != 0) return false;
    std::istringstream lines(out);
    std::string line;
    int found = 0;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (name == "X") x = value, ++found;
        if (name == "Y") y = value, ++found;
        if (name == "WIDTH") width = value, ++found;
        if (name == "HEIGHT") height = value, ++found;
    }
    return found == 4;
}

void WindowSession::mouseMove(int x, int y) {
    runTool({"xdotool", "mousemove", "--window", windowId_, std::to_string(x), std::to_string(y)});
}

// Move and click go into one xdotool call, so no other call of the session can move the pointer
// between them. Coordinates count from the window's corner.
void WindowSession::click(int button, int x, int y) {
    runTool({"xdotool", "mousemove", "--window", windowId_, std::to_string(x), std::to_string(y), "click",
             std::to_string(button)});
}

// The whole drag is one xdotool command, with the button held over "steps" evenly spaced moves.
// Integer division rounds the points between but the last is exact: from 10 to 20 in 4 steps gives
// 12, 15, 17, 20. With 0 steps the button is pressed and released in place.
void WindowSession::drag(int button, int x0, int y0, int x1, int y1, int steps) {
    std::vector<std::string> argv = {"xdotool",   "mousemove",           "--window",
                                     windowId_,   std::to_string(x0),    std::to_string(y0),
                                     "mousedown", std::to_string(button)};
    for (int i = 1; i <= steps; ++i) {
        const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
        argv.insert(argv.end(), {"mousemove", "--window", windowId_, std::to_string(x), std::to_string(y)});
    }
    argv.insert(argv.end(), {"mouseup", std::to_string(button)});
    runTool(argv);
}

void WindowSession::key(const std::string& keys) {
    // Without a window manager keys reach only the window under the pointer.
    std::vector<std::string> argv = {"xdotool", "mousemove", "--window", windowId_, "1000", "600", "key"};
    // Names are split at white space and pressed one after the other: "ctrl+a Return" is two
    // strokes.
    std::istringstream names(keys);
    for (std::string name; names >> name;) argv.push_back(name);
    runTool(argv);
}

void WindowSession::type(const std::string& text) {
    runTool({"xdotool", "mousemove", "--window", windowId_, "1000", "600", "type", "--delay", "20", text});
}

// === Pictures

std::optional<Screenshot> WindowSession::readImage(const std::string& path) {
    // A pipe-free reader: convert to a binary PPM file beside the image.
    const std::string ppm = path + ".ppm";
    // The single quotes protect spaces in the path, but a path with a single quote in it would
    // break the command.
    const std::string command = "convert '" + path + "' -depth 8 'ppm:" + ppm + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    // Exactly one white-space byte separates the header from the pixels, and >> leaves it unread.
    // Skipping more could swallow a first pixel whose value looks like a space.
    in.get();
    // A maximum of 255 means one byte per channel, which the size of rgb below relies on.
    if (magic != "P6" || width <= 0 || height <= 0 || maxValue != 255) return std::nullopt;
    Screenshot s;
    s.width = width;
    s.height = height;
    s.path = path;
    s.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
    // A file shorter than its header promises fails here, so a partly written picture is not
    // returned.
    if (!in) return std::nullopt;
    return s;
}

// A second picture with the same name replaces the first file, so pictures to be compared later
// need different names.
std::optional<Screenshot> WindowSession::screenshot(const std::string& name) {
    const std::string path = pathIn(name + ".png");
    if (runTool({"import", "-window", windowId_, "png:" + path}) != 0) return std::nullopt;
    return readImage(path);
}

std::optional<Screenshot> WindowSession::waitForPicture(const std::string& name,
                                                        const std::function<bool(const Screenshot&)>& done,
                                                        int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::optional<Screenshot> last;
    // At least one picture is taken, even with a timeout of 0, and the loop ends early once the
    // program has gone. On failure the last picture is still returned, so a result with a value
    // does not mean that "done" accepted it.
    do {
        last = screenshot(name);
        if (last && done(*last)) return last;
    } while (Clock::now() < deadline && running());
    ADD_FAILURE() << "the picture \"" << name << "\" did not appear within " << timeoutMs
                  << " ms; program output:\n"
                  << output();
    return last;
}

// Gives the number of pixels that differ by more than the fuzz, or -1 when the comparison fails.
// Pictures that differ are a normal result, not an error.
int64_t WindowSession::compareAE(const std::string& a, const std::string& b, double fuzzPercent) {
    // compare prints the metric on standard error.
    char fuzz[32];
    std::snprintf(fuzz, sizeof fuzz, "%g%%", fuzzPercent);
    const std::string command =
        "compare -metric AE -fuzz " + std::string(fuzz) + " '" + a + "' '" + b + "' null: 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[256] = {0};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    const int status = ::pclose(pipe);
    buffer[n] = '\0';
    // Exit 0: similar, 1: dissimilar, 2: error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
    char* end = nullptr;
    // Read as a floating-point number because large counts can be printed with an exponent:
    // "1.5e+06" gives 1500000, where an integer parser would stop at 1.
    const double value = std::strtod(buffer, &end);
    // Nothing was parsed, so the text is a message and not a count; without this check it would
    // pass as 0 differences.
    if (end == buffer) return -1;
    return static_cast<int64_t>(value);
}
