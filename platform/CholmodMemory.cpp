/*
 * Gives CHOLMOD a malloc and a calloc that take blocks of PREFAULT_BYTES or more from
 * allocateLargePages and fill them through prefaultZeros, and leave smaller ones to the C library.
 * Installing them sets two function pointers in SuiteSparse's global configuration, so it must
 * come before the allocations that are to use them. A failed allocation comes back as a null
 * pointer, as C callers expect.
 */
#include "CholmodMemory.h"

#include <SuiteSparse_config.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

void* prefaultedMalloc(std::size_t bytes) {
    if (bytes < PREFAULT_BYTES) return std::malloc(bytes);
    void* p = allocateLargePages(bytes);
    if (!p) return nullptr;
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    prefaultZeros(p, bytes, static_cast<int>(std::min<unsigned>(PREFAULT_THREADS, cores)));
    return p;
}

void* prefaultedCalloc(std::size_t count, std::size_t size) {
    // Tests the product for overflow by dividing; a size of 0 would divide by zero.
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
    const std::size_t bytes = count * size;
    if (bytes < PREFAULT_BYTES) return std::calloc(count, size);
    return prefaultedMalloc(bytes);  // written with zeros already
}

}  // namespace

void* allocateLargePages(std::size_t bytes) noexcept {
    const std::size_t rounded = (bytes + LARGE_PAGE_BYTES - 1) / LARGE_PAGE_BYTES * LARGE_PAGE_BYTES;
    if (rounded < bytes) return nullptr;  // overflow
    void* p = nullptr;
    if (posix_memalign(&p, LARGE_PAGE_BYTES, rounded) != 0) return nullptr;
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void prefaultZeros(void* data, std::size_t bytes, int threads) noexcept {
    char* base = static_cast<char*>(data);
    const std::size_t pages = (bytes + LARGE_PAGE_BYTES - 1) / LARGE_PAGE_BYTES;
    // 16 MB are 8 pages, so at most 8 threads; 0 bytes give one share that writes nothing.
    const int count = static_cast<int>(std::clamp<std::size_t>(pages, 1, std::max(1, threads)));
    // Thread t writes pages t, t + count, ...
    auto write = [=](int t) {
        for (std::size_t page = t; page < pages; page += count) {
            const std::size_t first = page * LARGE_PAGE_BYTES;
            std::memset(base + first, 0, std::min(bytes, first + LARGE_PAGE_BYTES) - first);
        }
    };
    // Called from CHOLMOD (C): nothing may escape. Where no more threads can
    // be started, the caller writes the shares that have none.
    std::vector<std::thread> helpers;
    int started = 1;  // the caller writes share 0
    try {
        helpers.reserve(count - 1);
        // A throwing emplace_back skips the increment, so started counts only running threads.
        for (; started < count; ++started) helpers.emplace_back(write, started);
    } catch (...) {
    }
    write(0);
    for (int t = started; t < count; ++t) write(t);
    for (std::thread& h : helpers) h.join();
}

void useCholmodPrefaultingAllocator() {
    static std::once_flag once;
    std::call_once(once, [] {
        SuiteSparse_config.malloc_func = prefaultedMalloc;
        SuiteSparse_config.calloc_func = prefaultedCalloc;
    });
}
