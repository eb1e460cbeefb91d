#pragma once
// The voxel cache (".vox") and the weight cache (".bbw") of a configuration and
// resolution: text files beside the configuration, without header.
//
//   .vox  n^3 integers, one line per (x, y) (x outer, y inner) holding the n
//         values of z = 0 .. n-1, each followed by one blank: the voxel index
//         of cell (x, y, z), or -1 for a cell that is no voxel.
//   .bbw  one line per grid vertex (index order) holding its H weights in
//         handle order, "%g" format (six significant digits), each followed by
//         one blank.
// Readers accept any white-space layout but check the contents in full before
// anything is changed (VoxelGrid::readVox is declared with the grid). Writers
// go through a temporary file beside the target that replaces it only once
// completely written, so an existing cache is never left half-written.
#include <cstdint>
#include <string>

class VoxelGrid;

// Gives every grid vertex of SessionState::voxelGrid exactly the H weights
// stored for it (replacing any it had), normalised to sum 1, weightSum 1.
// The file must hold exactly vertexCount * H finite numbers in [0, 1], and the
// stored weights of every vertex must have a positive sum. A file that cannot
// be opened prints "I/O error"; one that does not match prints
// "Error : weight cache does not match the grid and handles, it is ignored".
// In both cases nothing is changed and false is returned: the caller computes
// the weights instead. [O(vertexCount * H)]
bool readBBW(const std::string& path, int32_t H);

// Writes both caches of SessionState::voxelGrid (the weight cache with the
// first H weights of every grid vertex), the voxel cache first. The weight
// cache is written only once its voxel cache was written whole: otherwise
// "Error : the voxel cache is not written, so neither is the weight cache"
// follows the voxel cache's message and any existing weight cache is left as
// it was. A file that cannot be written prints "I/O error"; a cell numbering
// that is not 0 .. voxelCount-1 each once prints "Error : the voxel numbering
// is inconsistent, the voxel cache is not written". Weights that cannot be
// stored faithfully (a failed weight problem, fewer than H weights, values not
// finite or outside [0, 1] beyond rounding, a vertex whose weights sum to
// zero) print "Error : the weights are not valid, the weight cache is not
// written" and leave any existing weight cache untouched. Weights within 1e-9 of the bounds
// are stored clamped to [0, 1]. True when both files were written.
// A session configuration without a path (hasConfigPath, SessionDriver.h) is
// refused with its message and nothing is written.
bool writeVoxAndBBW(const std::string& voxPath, const std::string& bbwPath, int32_t H);

// The same, for an explicit grid (tests, tools).
bool readBBW(VoxelGrid& grid, const std::string& path, int32_t H);
bool writeVoxAndBBW(const VoxelGrid& grid, const std::string& voxPath, const std::string& bbwPath, int32_t H);
