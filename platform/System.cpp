#include "System.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace upf_platform {

double milliseconds() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point origin = clock::now();
    return std::chrono::duration<double, std::milli>(clock::now() - origin).count();
}

bool fileExists(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

std::vector<std::string> listDirectory(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void setConsoleColor(std::FILE* stream, int color) {
    // Palette numbers of the classic console: 8 + n is the bright form of n.
    static const int ansi[8] = {30, 34, 32, 36, 31, 35, 33, 37};
    if (color == 7) {
        std::fputs("\033[0m", stream);
        return;
    }
    const int base = ansi[color & 7];
    if (color & 8)
        std::fprintf(stream, "\033[1;%dm", base);
    else
        std::fprintf(stream, "\033[0;%dm", base);
}

// === Available memory

namespace {

std::atomic<double> memoryOverride{-1.0};

// The first number of a file, or -1 (also for "max", cgroup v2's "no limit").
double readNumber(const std::string& path) {
    std::ifstream in(path);
    double value = -1.0;
    if (!(in >> value)) return -1.0;
    return value;
}

// The number after "key" (or "key:") in a file of such lines (/proc/meminfo,
// memory.stat), or -1.
double readKeyed(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string name;
    while (in >> name) {
        if (name == key || name == key + ":") {
            double value = -1.0;
            return in >> value ? value : -1.0;
        }
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1.0;
}

// What the limits of a memory cgroup and of its ancestors leave, up to the
// root of the mounted hierarchy; infinite without a limit. A level whose
// folder does not exist below the mount point is passed over: a container
// sees its own group as the root of the hierarchy.
double cgroupRoom(const std::string& mount, std::string group, const char* limitFile, const char* usageFile,
                  const char* inactiveKey) {
    double room = std::numeric_limits<double>::infinity();
    for (;;) {
        const std::string dir = mount + group;
        const double limit = readNumber(dir + "/" + limitFile);
        // Limits of 2^60 bytes and more are the kernel's way of saying none.
        if (limit >= 0.0 && limit < 1e18) {
            const double usage = readNumber(dir + "/" + usageFile);
            double inactive = readKeyed(dir + "/memory.stat", inactiveKey);
            if (inactive < 0.0) inactive = 0.0;
            if (usage >= 0.0) room = std::min(room, std::max(0.0, limit - std::max(0.0, usage - inactive)));
        }
        if (group.empty() || group == "/") break;
        const std::string::size_type slash = group.find_last_of('/');
        group = slash == std::string::npos ? std::string() : group.substr(0, slash);
    }
    return room;
}

}  // namespace

namespace detail {

double cgroupMemoryRoom(const std::string& cgroupFile, const std::string& root) {
    double room = std::numeric_limits<double>::infinity();
    // Lines "hierarchy-ID:controllers:path"; version 2 has the ID 0 and no
    // controllers.
    std::ifstream groups(cgroupFile);
    std::string line;
    while (std::getline(groups, line)) {
        const std::string::size_type a = line.find(':');
        const std::string::size_type b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (controllers.empty()) {
            room = std::min(room, cgroupRoom(root, path, "memory.max", "memory.current", "inactive_file"));
            continue;
        }
        std::istringstream list(controllers);
        std::string name;
        while (std::getline(list, name, ','))
            if (name == "memory")
                room = std::min(room, cgroupRoom(root + "/memory", path, "memory.limit_in_bytes",
                                                 "memory.usage_in_bytes", "total_inactive_file"));
    }
    return room;
}

}  // namespace detail

double availableMemoryBytes() {
    const double forced = memoryOverride.load();
    if (forced >= 0.0) return forced;
    const double kB = readKeyed("/proc/meminfo", "MemAvailable");
    double available = kB >= 0.0 ? kB * 1024.0 : std::numeric_limits<double>::infinity();
    available = std::min(available, detail::cgroupMemoryRoom("/proc/self/cgroup", "/sys/fs/cgroup"));
    return std::isfinite(available) ? available : -1.0;
}

void setAvailableMemoryOverride(double bytes) {
    memoryOverride.store(bytes);
}

// === Cores

namespace {

std::atomic<int> coresOverride{0};

std::string readWhole(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Busy and idle jiffies of the aggregate "cpu" line, and the number of
// "cpuN" lines; false without a usable "cpu" line.
bool cpuTimes(const std::string& text, double& busy, double& idle, int& cores) {
    std::istringstream lines(text);
    std::string line;
    bool found = false;
    cores = 0;
    while (std::getline(lines, line)) {
        if (line.compare(0, 3, "cpu") != 0) continue;
        if (line.size() > 3 && std::isdigit(static_cast<unsigned char>(line[3]))) {
            ++cores;
            continue;
        }
        std::istringstream fields(line.substr(3));
        double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int count = 0;
        while (count < 8 && fields >> v[count]) ++count;
        if (count < 4) return false;
        // user nice system idle iowait irq softirq steal
        idle = v[3] + v[4];
        busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        found = true;
    }
    return found && cores > 0;
}

}  // namespace

double detail::idleCores(const std::string& before, const std::string& after, double ownTicks) {
    double busy0 = 0, idle0 = 0, busy1 = 0, idle1 = 0;
    int cores0 = 0, cores1 = 0;
    if (!cpuTimes(before, busy0, idle0, cores0) || !cpuTimes(after, busy1, idle1, cores1)) return -1.0;
    const double idle = idle1 - idle0, busy = busy1 - busy0, total = idle + busy;
    if (!(total > 0.0) || idle < 0.0) return -1.0;
    // The two clocks round apart: never more of our own than was busy.
    const double own = std::clamp(ownTicks, 0.0, std::max(0.0, busy));
    return (idle + own) / total * cores1;
}

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int freeCores() {
    const int forced = coresOverride.load();
    if (forced > 0) return forced;
    const int usable = usableCores();
    // Our own threads' time counts as free: when this is asked, they are the
    // BLAS library's idle workers, spinning a while after a parallel call
    // before they sleep, and giving way to any thread that wants the core.
    const auto ownSeconds = [] {
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
    };
    const double own0 = ownSeconds();
    const std::string before = readWhole("/proc/stat");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string after = readWhole("/proc/stat");
    const double ownTicks = (ownSeconds() - own0) * static_cast<double>(sysconf(_SC_CLK_TCK));
    const double idle = detail::idleCores(before, after, ownTicks);
    if (idle < 0.0) return usable;
    return std::max(1, std::min(usable, static_cast<int>(std::lround(idle))));
}

void setFreeCoresOverride(int cores) {
    coresOverride.store(cores);
}

// A software rasterizer (llvmpipe) allocates megabytes of vertex and bin
// memory for every draw and frees it after. glibc serves such blocks with
// mmap once its adaptive threshold has been pushed past them (a 64 MB table
// freed, say), so each frame pays page faults and zeroing for them again:
// several times the cost of the draw itself with a 75k-triangle mesh. The
// limits below are the ones glibc adapts to itself, fixed: blocks under
// 32 MB come from the heap, and up to 64 MB of freed heap stays mapped.
void keepFrameMemoryInHeap() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace upf_platform
