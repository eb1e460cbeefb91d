#pragma once
// The crystal preview renderer: the translucent view of the scene. Each frame
// the objects are voxelized from the camera into the voxelizer's column hash
// (every fragment keeps its shaded colour and opacity with its depth), then one
// pass over the crystal's square walks every pixel's column front to back and
// composites entering surface, inner medium and leaving surface over the frame.
//
// Plain functions over process-wide state and the one voxelizer of the
// process. Plain types only: callers include GLEW, which clashes with the
// graphics library's loader names. Matrices are 16 floats, row-major
// (element row * 4 + column). OpenGL thread only; not reentrant.
//
// One frame, in this order:
//   1. crystalSetViewportOrigin, crystalSetProjection, crystalSetView, crystalSetLightPos
//   2. crystalSetInnerColor, crystalSetInnerExponent, crystalSetInnerDensity
//   3. crystalBeginVoxelize (background colour)
//   4. per object: [crystalSetModel], crystalSetSurface, then its triangles with
//      positions and normals (generic attribute 1) while the voxelizer's program is current
//   5. crystalDraw
//
// Every function but crystalInit lets the graphics library's exceptions
// (LibWZ::Errors::Fatal and derived) pass to the caller. A function that
// throws leaves OpenGL usable for an opaque fallback: no program current, no
// pending error, and a pass it was in ended (window framebuffer, the viewport
// and the depth-test and face-culling enables of crystalBeginVoxelize's start).
#include <cstdint>

// (Re)builds the render program and a new voxelizer of resolution res (the
// side of the crystal's square, the window height) with hash side 4096.
// Never throws: a failure is printed on standard error, and the state it
// would have replaced stays as it was.
void crystalInit(uint32_t res, float zNear, float zFar);
// Terminates the render program, then releases the voxelizer.
void crystalTerminate();
// True once a crystalInit has fully succeeded.
bool crystalReady();

// Lower-left corner, in window pixels, of the square crystalDraw composites in.
void crystalSetViewportOrigin(int32_t x, int32_t y);
void crystalSetProjection(const float* projection16);
void crystalSetView(const float* view16);
// Light position in world space (the space the view matrix starts from).
void crystalSetLightPos(const float* position3);

// Inner medium of the render program. Call outside a pass: they leave no
// program current.
void crystalSetInnerColor(float red, float green, float blue);
void crystalSetInnerExponent(float exponent);
void crystalSetInnerDensity(float density);

// Starts the frame's voxelization pass. Disables depth test and face culling.
void crystalBeginVoxelize(float red, float green, float blue);
// Model matrix of the next objects drawn into the pass. Inside a pass only.
void crystalSetModel(const float* model16);
// Colour and opacity of the next objects drawn into the pass. Inside a pass only.
void crystalSetSurface(float red, float green, float blue, float opacity);
// Ends the pass and composites over the window. Leaves blending enabled
// (source alpha, one minus source alpha) and the depth mask on; restores the
// depth-test and face-culling enables of its start. Opaque drawing after a
// crystal frame must therefore turn blending off or write alpha 1.
// Throws (nothing composited, the state of the call's start kept) when no
// pass is open or an OpenGL error is pending.
void crystalDraw();
