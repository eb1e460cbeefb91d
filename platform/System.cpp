#include "System.h"

#include <dirent.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>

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
