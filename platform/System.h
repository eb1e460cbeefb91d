#pragma once
// Thin operating-system services over the C++ standard library and POSIX:
//   [X] millisecond clock (steady, high resolution)
//   [X] file-exists test
//   [X] directory listing (entry names)
//   [X] console colours as ANSI escapes (the Windows console palette numbers)
//   [X] memory available to the process (the kernel's estimate, within the
//       limit of its memory cgroup, version 1 or 2)
//   [X] allocator thresholds for a software rasterizer's per-draw memory
//   [X] cores free now (idle time of the cores this process may run on)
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

// Bytes this process can still allocate without pushing the machine into
// swapping or the kernel's out-of-memory killer: MemAvailable of
// /proc/meminfo, lowered to what the memory cgroup's limit leaves (limit
// minus usage, reclaimable file cache not counted as used) when the process
// sits in a cgroup with a limit. Negative when neither can be read. A figure
// set with setAvailableMemoryOverride is returned instead. [reads /proc and
// /sys, a few small files]
double availableMemoryBytes();

// Makes availableMemoryBytes return "bytes" from now on (process-wide); a
// negative value goes back to the system's reading. For tests that need a
// machine with less memory.
void setAvailableMemoryOverride(double bytes);

// Cores this process may run on (its CPU affinity), at least 1 [one system call].
int usableCores();

// Cores that are free now: the idle share of all cores' time over a short
// interval (about 20 ms, from /proc/stat), times their number, rounded, at
// most usableCores() and at least 1. Time this process's own threads spent
// in the interval counts as idle (it is asked where they only wait). Where
// /proc/stat cannot be read, every usable core counts as free. A figure set
// with setFreeCoresOverride is returned instead. [sleeps about 20 ms]
int freeCores();

// Makes freeCores return "cores" from now on (process-wide); 0 or less goes
// back to the system's reading. For tests of a busy or an idle machine.
void setFreeCoresOverride(int cores);

namespace detail {
// Idle cores between two readings of /proc/stat's text: the idle share
// (idle and iowait) of the time all cores spent in between, times the
// number of cores listed ("cpuN" lines). ownTicks (in the same clock ticks)
// of the busy time were this process's own and count as idle too, at most
// all of the busy time. Negative when either text has no usable "cpu" line
// or no time passed.
double idleCores(const std::string& before, const std::string& after, double ownTicks = 0.0);

// The room the memory cgroups listed in "cgroupFile" (in the form of
// /proc/self/cgroup) leave under their limits and those of their ancestors,
// with the hierarchies mounted in "root" (version 2 there, version 1 in
// root/memory); infinite when none has a limit.
double cgroupMemoryRoom(const std::string& cgroupFile, const std::string& root);
}  // namespace detail

// Fixes the C library allocator's thresholds so that the blocks a software
// rasterizer (llvmpipe) allocates and frees in every draw stay in the heap
// (see the source for the figures). Process-wide: a program that draws calls
// it once, at its entry, before any window or thread exists. Does nothing
// outside glibc.
void keepFrameMemoryInHeap();

}  // namespace upf_platform
