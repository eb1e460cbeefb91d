#pragma once
// Colvoxer: the GPU rasterization voxelizer.
//
// A pass (begin .. end) binds the voxelizer program; every fragment the client
// rasterizes meanwhile inserts a key (depth, facing, data) for its pixel
// column into a GPU column hash of hRes x hRes cells. clear() empties the
// hash; readback() converts it into a dense voxRes^3 byte volume. The four
// programs are static and shared by every object (initShaders /
// terminateShaders). Console lines go to standard error, prefixed "[colvoxer] ".
//
// OpenGL thread only. Failures throw LibWZ::Errors::Fatal (assertions,
// missing timers or queries, render targets, offset file) or
// LibWZ::GLHelpers::GLException (OpenGL errors found at the checks of a pass).
#include <cstdint>

#include "ColvoxerPrograms.h"
#include "GLHelpers/GLHelpers.h"
#include "GPUHelpers/GPUHelpers.h"
#include "GPUTex/GPUTex_CompilePolicy_GL.h"
#include "Math/Tuple.h"
#include "Memory/Array.h"
#include "Memory/Pointer.h"

class Colvoxer {
public:
    // Builds the tables, targets, query and timers, prepares the probe offsets
    // (from "<hRes>.0256.offsets.raw" in the working directory, or computed
    // and saved) and clears. Throws "voxRes <= hRes" / "isPowerOf2(hRes)".
    // Precondition: the programs are built (initShaders).
    Colvoxer(uint32_t voxRes, uint32_t hRes);
    ~Colvoxer();
    Colvoxer(const Colvoxer&) = delete;
    Colvoxer& operator=(const Colvoxer&) = delete;

    // Fills m_Offsets from the cache file or by computation (then saved).
    void prepareOffsets(uint32_t hRes);
    // Sets voxRes and replaces the pass target by a res x res one. A res
    // above the per-pixel tables' size reallocates them. Precondition: res <= hRes.
    void changeResolution(uint32_t res);
    // Empties the hash (key 0, data 0xFF00001F), sets every max-age entry to 1
    // and zeroes the depth-cull table (and the counters with instrumentation).
    // Leaves depth testing and face culling disabled, the viewport over the
    // hash and no render target bound, on the native and the emulated path.
    void clear();
    // Opens an orthographic pass over [0, voxRes]^3 with the given view.
    // Depth testing and face culling are disabled for the pass. A throw
    // releases what was bound (program, query, target) before it leaves.
    void begin(const LibWZ::Math::Mat4x4f& view);
    // Opens a perspective pass (linear depth from zNear to zFar).
    void beginPerspective(const LibWZ::Math::Mat4x4f& projection, const LibWZ::Math::Mat4x4f& view, float zNear,
                          float zFar);
    // u_Model of the voxelizer program; only inside a pass.
    void setModel(const LibWZ::Math::Mat4x4f& model);
    // Closes the pass; with instrumentation prints the failed insertions. An
    // OpenGL error pending at the start throws after the pass is closed.
    void end();
    // Converts the hash of an orthographic pass into voxRes^3 bytes at
    // "destination" (byte x + y V + z V^2; 0 outside, 1..255 inside). Relies
    // on the voxRes x voxRes viewport of the pass before it. Waits for the GPU.
    void readback(uint8_t* destination);

    // Insert mode of the voxelizer program: 1 ref64, 2 early-cull-64, other
    // ref; rebuilds the program when it is built. Touches no object state, so
    // it also works before any object exists.
    static void setInsertMode(int mode);
    static void initShaders(bool instrumentation);
    static void setComputeData(const char* text);
    static void terminateShaders();

    uint32_t voxRes = 0;
    uint32_t hRes = 0;
    uint32_t mRes = 0;
    LibWZ::GLHelpers::GLBuffer m_HashTable;
    LibWZ::GLHelpers::GLBuffer m_VoxelDataTable;
    LibWZ::GLHelpers::GLBuffer m_MaxAgeTable;
    LibWZ::GLHelpers::GLBuffer m_DepthCullTable;
    LibWZ::GLHelpers::GLBuffer m_NumCulledTable;
    LibWZ::GLHelpers::GLBuffer m_NumIterTable;
    LibWZ::GLHelpers::GLTimer m_Timers[4];
    LibWZ::Memory::Array<LibWZ::Math::Vec2u> m_Offsets;
    LibWZ::GPUHelpers::OcclusionQuery_Ptr m_Query;
    LibWZ::GPUTex::RenderTarget2D_Ptr m_RenderTarget;
    // Made only where the clear program runs (not over the storage-buffer
    // stand-in, which clears by uploads).
    LibWZ::GPUTex::RenderTarget2D_Ptr m_ClearTarget;

    static bool s_Instrumentation;
    static hpvx_voxelizer s_Voxelizer;
    static hpvx_slice s_Slice;
    static hpvx_convert s_Convert;
    static hpvx_clear s_Clear;

private:
    template <typename Program>
    void setCommonParameters(Program& program);
    void beginPass(const LibWZ::Math::Mat4x4f& projection, const LibWZ::Math::Mat4x4f& view, float zNear, float zFar);
    // Releases what a failed pass bound: program, query (when started), target.
    void abandonPass(bool queryStarted);
    void allocatePixelTables(uint32_t res);
    // clear() on the emulated bindless path: the same words, uploaded.
    void clearByUpload();

    uint32_t m_PixelTableRes = 0;  // side the three per-pixel tables were made for
};
