#pragma once
// Probe offsets of the column hash: 256 positions spread over the H x H torus.
// The key of age a of column (x, y) lives at cell ((x, y) + offsets[a - 1]) mod H.
// This header is the CPU part only (no OpenGL); Colvoxer::prepareOffsets adds
// the cache file around it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace colvoxer_detail {

using OffsetPair = std::array<uint32_t, 2>;  // x, y

constexpr uint32_t NUM_OFFSETS = 256;
constexpr uint32_t CANDIDATE_POOL = 1024;

// Squared distance between two cells on the hRes x hRes torus [O(1)].
// Precondition: both points have coordinates below hRes <= 16384.
uint32_t torusDistance2(const OffsetPair& a, const OffsetPair& b, uint32_t hRes);

// Name of the cache file for a hash side: "%04d.%04d.offsets.raw" of hRes and 256.
std::string offsetFileName(uint32_t hRes);

// Computes the 256 offsets by farthest-point selection from a pool of 1024
// candidates drawn with the C library's rand() (the caller seeds it with
// srand). Element 0 is the first random draw; element k > 0 is the pool
// candidate farthest from elements 0..k-1, the lowest pool index winning ties.
// When the pool holds no candidate at positive distance from every chosen
// element (tiny hash sides only), the step falls back to the farthest cell of
// the whole torus, scanned in row order. Precondition: hRes * hRes >= 256.
// Cost: O(256 * 1024) distance evaluations (plus O(hRes^2) per fallback step).
std::vector<OffsetPair> computeOffsets(uint32_t hRes);

}  // namespace colvoxer_detail
