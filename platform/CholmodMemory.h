#pragma once
// Large blocks of CHOLMOD's memory (a factor's values, mainly) are faulted in
// by several threads when they are allocated.
//
// On this machine's kind the first write of a fresh page is slow: a factor of
// 90 MB (bunny00 at resolution 50) took 0.35 s more to compute the first time
// than the second, on one thread, and the column threads of the weights
// cannot start before it. Several threads fault pages in several times as
// fast. Blocks of at least PREFAULT_BYTES are aligned to large pages, marked
// for them, and written once by up to PREFAULT_THREADS threads of their own
// (not OpenMP's: the factorisation runs with OpenMP teams switched off).
// Smaller blocks, and every free and realloc, stay the C library's: a block
// from either allocator is released by the same free.
#include <cstddef>

inline constexpr std::size_t PREFAULT_BYTES = 16u << 20;
// The system's large page (x86-64).
inline constexpr std::size_t LARGE_PAGE_BYTES = 2u << 20;
inline constexpr int PREFAULT_THREADS = 8;

// Installs the allocator for every later CHOLMOD allocation in the process
// (SuiteSparse's configuration is process-wide). Idempotent, thread-safe.
void useCholmodPrefaultingAllocator();

// Whole large pages (2 MB, aligned) for `bytes`, advised to the system as
// such (advice only: without it, small pages); null when the memory is not
// there. Released by free.
void* allocateLargePages(std::size_t bytes) noexcept;

// Writes zeros over [data, data + bytes) with up to `threads` threads, one
// large page at a time; where no thread can be started, on the caller alone.
void prefaultZeros(void* data, std::size_t bytes, int threads) noexcept;
