#pragma once
// The entry of a benchmark that draws: memory is set up as the program sets
// it up at its entry (the allocator keeps the software rasterizer's per-draw
// blocks in the heap, see upf_platform::keepFrameMemoryInHeap), before any
// window or thread exists, so that the frames measured are the program's.
// Use it in place of BENCHMARK_MAIN():
//
//   UPF_DRAWING_BENCHMARK_MAIN();
#include <benchmark/benchmark.h>

#include "System.h"

#define UPF_DRAWING_BENCHMARK_MAIN()                                      \
    int main(int argc, char** argv) {                                     \
        upf_platform::keepFrameMemoryInHeap();                            \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        benchmark::RunSpecifiedBenchmarks();                              \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }                                                                     \
    int main(int, char**)
