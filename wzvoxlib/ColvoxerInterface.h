#pragma once
// The voxelizer's module interface: plain functions over one process-wide
// Colvoxer object and the four static voxelizer programs.
//
// Matrices are 16 floats, row-major (element row * 4 + column). OpenGL thread
// only. Functions marked [object] need a current object (a successful
// colvoxerInit); without one they throw LibWZ::Errors::Fatal
// "colvoxer - no voxelizer instance (colvoxerInit has not succeeded)".
//
// Core voxelization: colvoxerSetResolution(n); colvoxerBegin(null, null, 0, 0);
// draw the triangles scaled into [0, n]^3; colvoxerEnd(); colvoxerReadback(n^3 bytes).
#include <cstdint>

#include "ColvoxerPrograms.h"
#include "GLHelpers/GLHelpers.h"
#include "Math/Tuple.h"

// Builds the four programs (Colvoxer::initShaders), then a new object. On
// success the previous object is released and the new one is current; when
// the construction throws, the exception leaves and the previous object stays.
void colvoxerInit(uint32_t voxRes, uint32_t hRes, bool instrumentation);
// Releases the current object (if any), then terminates the four programs.
void colvoxerRelease();
// True when an object is current.
bool colvoxerReady();
// [object] Colvoxer::changeResolution(res) then Colvoxer::clear. res <= hRes.
void colvoxerSetResolution(uint32_t res);
// [object] Empties the column hash and its side tables.
void colvoxerClear();
// [object] Starts a pass. view null = identity. projection null = the
// orthographic pass over [0, voxRes]^3 (zNear, zFar ignored); else a
// perspective pass with these distances.
void colvoxerBegin(const float* view, const float* projection, float zNear, float zFar);
// u_Model of the voxelizer program; inside a pass only.
void colvoxerSetModel(const float* model);
// [object] Ends the pass.
void colvoxerEnd();
// [object] Converts the hash into voxRes^3 bytes at "destination".
void colvoxerReadback(uint8_t* destination);
// [object] 0 hash, 1 max-age, 2 depth-cull, 3 voxel-data, 4 iteration-count,
// 5 culled-count table; null for any other index. Owned by the object.
LibWZ::GLHelpers::GLBuffer* colvoxerTable(unsigned index);
// [object] count := 256; the object's probe offsets (owned by the object).
const LibWZ::Math::Vec2u* colvoxerOffsets(uint32_t& count);
// Text of "uint32_t computeData()" for the next build of the voxelizer program.
void colvoxerSetComputeData(const char* text);
// The voxelizer program, to bind parameters of a client's computeData text.
hpvx_voxelizer& colvoxerProgram();
// 1 ref64, 2 early-cull-64, other ref; rebuilds the program when built.
// Allowed before any colvoxerInit.
void colvoxerSetInsertMode(int mode);
