#pragma once
// The crystal benchmark's floor for compositing: the pass of crystalDraw with
// the render program's probe loop cut out (same quad, same uniforms, same
// max-age read and discard, same blending). In a unit of its own because it
// uses the graphics library (its loader names clash with plain GL prototypes).
#include <cstdint>
#include <string>

// Builds the floor program from the render program's current text. Returns
// false with a reason when the text no longer has the loop it cuts.
bool crystalFloorInit(std::string& error);
// Ends the open voxelization pass, then composites with the floor program in
// the square of side res at (x, y).
void crystalFloorDraw(int32_t x, int32_t y, uint32_t res, float zNear, float zFar);
void crystalFloorTerminate();
// Probes the compositing pass walks in the last frame: for every pixel of
// the square the largest age of its max-age region (read back after the frame).
uint64_t crystalProbeCount(uint32_t res);
// Voxelization floor: rebuilds the voxelizer program with a computeData that
// discards every fragment (rasterization and shading of the pass, no
// insertion). The crystal renderer's surface parameters no longer match the
// program until the next crystalInit, which restores everything.
void crystalFloorVoxelizerWithoutInsertion();
