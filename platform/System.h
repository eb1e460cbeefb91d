#pragma once
// Thin operating-system services over the C++ standard library and POSIX:
//   [X] millisecond clock (steady, high resolution)
//   [X] file-exists test
//   [X] directory listing (entry names)
//   [X] console colours as ANSI escapes (the Windows console palette numbers)
//   [X] allocator thresholds for a software rasterizer's per-draw memory
#include <cstdio>
#include <string>
#include <vector>

namespace upf_platform {

// Milliseconds since an arbitrary fixed origin, from the steady clock [O(1)].
double milliseconds();

// True when "path" names something that can be opened for reading.
bool fileExists(const std::string& path);

// Names of the entries of "dir" (files and folders, without "." and ".."),
// sorted by name; empty when the folder cannot be read.
std::vector<std::string> listDirectory(const std::string& dir);

// Console text colour by palette number: 7 grey (default), 10 green, 12 red,
// 14 yellow; others map to the nearest ANSI colour. Writes to "stream".
void setConsoleColor(std::FILE* stream, int color);

// Fixes the C library allocator's thresholds so that the blocks a software
// rasterizer (llvmpipe) allocates and frees in every draw stay in the heap
// (see the source for the figures). Process-wide: a program that draws calls
// it once, at its entry, before any window or thread exists. Does nothing
// outside glibc.
void keepFrameMemoryInHeap();

}  // namespace upf_platform
