#include "Colvoxer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Memory/ArrayTools.h"
#include "ProbeOffsets.h"
#include "System/System.h"
#include "glyM/NvBindless.h"

using LibWZ::GLHelpers::GLBuffer;
using LibWZ::Math::Mat4x4f;
using LibWZ::Math::Vec2u;
using LibWZ::System::ByteSize;

bool Colvoxer::s_Instrumentation = false;
hpvx_voxelizer Colvoxer::s_Voxelizer;
hpvx_slice Colvoxer::s_Slice;
hpvx_convert Colvoxer::s_Convert;
hpvx_clear Colvoxer::s_Clear;

namespace {

// Source name reported by the OpenGL checks of a pass.
const char* const PASS_SOURCE = "hpvx_voxelizer/wzvoxlib/Colvoxer";
const uint32_t MAX_AGE_TABLE_BYTES = 65536;
const uint32_t RATE_LINE_THRESHOLD = 2097152;

void printInstrumentationState() {
    using namespace LibWZ::System;
    if (Colvoxer::s_Instrumentation) {
        std::cerr << consoleYellow << "[colvoxer] instrumentation ON (expect lower perfs.)\n";
    } else {
        std::cerr << consoleGreen << "[colvoxer] instrumentation OFF\n";
    }
    std::cerr << std::endl << consoleDefault;
}

LibWZ::GPUTex::RenderTarget2D_Ptr createTarget(uint32_t side) {
    return LibWZ::GPUTex::GL_CompilePolicy::createRenderTarget2D(int(side), int(side), 0, 1);
}

// Writes "pattern" (period 1 or 2 words) repeatedly over the first "words"
// 32-bit words of a buffer (all of it when 0), in uploads of 1 MB at most.
void fillBuffer(const GLBuffer& buffer, const uint32_t* pattern, size_t period, size_t words = 0) {
    const size_t bytes = (words == 0 ? buffer.size() / 4 : words) * 4;
    const size_t chunkBytes = std::min<size_t>(bytes, size_t(1) << 20);
    std::vector<uint32_t> chunk(chunkBytes / 4);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = pattern[i % period];
    glBindBufferARB(GL_UNIFORM_BUFFER, buffer.glId());
    for (size_t offset = 0; offset < bytes; offset += chunkBytes) {
        glBufferSubDataARB(GL_UNIFORM_BUFFER, GLintptrARB(offset), GLsizeiptrARB(std::min(chunkBytes, bytes - offset)),
                           chunk.data());
    }
}

void drawQuad(int side) {
    glBegin(GL_QUADS);
    glVertex3i(0, 0, 0);
    glVertex3i(side, 0, 0);
    glVertex3i(side, side, 0);
    glVertex3i(0, side, 0);
    glEnd();
}

}  // namespace

// === Construction

Colvoxer::Colvoxer(uint32_t voxRes_, uint32_t hRes_) {
    std::cerr << LibWZ::Errors::formatString("[colvoxer] voxRes: %d hRes: %d\n", int(voxRes_), int(hRes_))
              << std::endl;
    printInstrumentationState();
    LibWZ::Errors::assertFatal(voxRes_ <= hRes_, "voxRes <= hRes", __FILE__, __LINE__);
    LibWZ::Errors::assertFatal(hRes_ != 0 && (hRes_ & (hRes_ - 1)) == 0, "isPowerOf2(hRes)", __FILE__, __LINE__);
    hRes = hRes_;
    prepareOffsets(hRes);
    voxRes = voxRes_;
    m_RenderTarget = createTarget(voxRes);
    // Only the clear program draws into the clear target. Over the storage
    // buffer stand-in the hash is cleared by uploads instead, and a target of
    // hRes x hRes (80 MB at 4096, zeroed by the driver) would cost every
    // start-up and every window resize a good part of a second for nothing.
    if (!glym::bindlessEmulated()) m_ClearTarget = createTarget(hRes);
    m_Query = LibWZ::GPUHelpers::OcclusionQuery_Ptr(new LibWZ::GPUHelpers::OcclusionQuery());
    mRes = 128;

    std::cerr << "[colvoxer] max age table size: " << ByteSize(MAX_AGE_TABLE_BYTES) << std::endl;
    m_MaxAgeTable.init(MAX_AGE_TABLE_BYTES);
    std::cerr << "[colvoxer] hash table size   : " << ByteSize(hRes * hRes * 8) << std::endl;
    m_HashTable.init(hRes * hRes * 8);
    std::cerr << "[colvoxer] voxel data size   : " << ByteSize(hRes * hRes * 4) << std::endl;
    m_VoxelDataTable.init(hRes * hRes * 4);
    std::cerr << "[colvoxer] depth table size  : " << ByteSize(voxRes * voxRes * 4) << std::endl;
    allocatePixelTables(voxRes);

    for (auto& timer : m_Timers) timer.init();
    clear();
}

Colvoxer::~Colvoxer() = default;

void Colvoxer::allocatePixelTables(uint32_t res) {
    for (GLBuffer* table : {&m_DepthCullTable, &m_NumCulledTable, &m_NumIterTable}) {
        table->terminate();
        table->init(res * res * 4);
    }
    m_PixelTableRes = res;
}

void Colvoxer::prepareOffsets(uint32_t hRes_) {
    std::cerr << "[colvoxer] preparing offsets ... ";
    const std::string fileName = LibWZ::Errors::formatString("%04d.%04d.offsets.raw", int(hRes_), 256);
    if (LibWZ::System::fileExists(fileName.c_str())) {
        LibWZ::Memory::loadArray(m_Offsets, fileName.c_str());
        // Every pass uploads 256 offsets: a shorter table would be read past
        // its end, so such a file is replaced by a fresh computation.
        if (m_Offsets.size() >= colvoxer_detail::NUM_OFFSETS) {
            std::cerr << " (loaded)\n";
            return;
        }
        std::cerr << "(file holds " << m_Offsets.size() << " offsets, 256 needed: recomputing) ";
    }
    std::srand(uint32_t(LibWZ::System::milliseconds()));
    const auto offsets = colvoxer_detail::computeOffsets(hRes_);
    m_Offsets.allocate(uint32_t(offsets.size()));
    for (size_t i = 0; i < offsets.size(); ++i) {
        LibWZ::Errors::assertFatal(i < m_Offsets.size(), "next < m_Offsets.size()", __FILE__, __LINE__);
        m_Offsets[int(i)] = Vec2u(offsets[i][0], offsets[i][1]);
    }
    LibWZ::Memory::saveArray(m_Offsets, fileName.c_str());
    std::cerr << " (saved)\n";
}

void Colvoxer::changeResolution(uint32_t res) {
    std::cerr << "[colvoxer] changing resolution to " << res << std::endl;
    voxRes = res;
    m_RenderTarget = createTarget(res);
    // clear() writes res^2 entries of the per-pixel tables: grow them first.
    if (res > m_PixelTableRes) allocatePixelTables(res);
}

// === Passes

template <typename Program>
void Colvoxer::setCommonParameters(Program& program) {
    program.H.setUInt(hRes);
    program.M.setUInt(mRes);
    program.V.setUInt(voxRes);
    program.Offsets.setArray(m_Offsets.raw(), int(colvoxer_detail::NUM_OFFSETS));
    program.u_HashTable.setBuffer(m_HashTable);
    program.u_MaxAgeTable.setBuffer(m_MaxAgeTable);
    program.u_DepthCullTable.setBuffer(m_DepthCullTable);
    program.u_VoxelDataTable.setBuffer(m_VoxelDataTable);
}

void Colvoxer::clear() {
    if (s_Voxelizer.options.instrumentation != s_Instrumentation) {
        s_Instrumentation = s_Voxelizer.options.instrumentation;
        s_Clear.options.instrumentation = s_Instrumentation;
        s_Clear.init(0, 0, 0);
        printInstrumentationState();
    }
    // Both paths leave the same state: the clear target unbound, the viewport
    // over the hash, depth testing and face culling disabled (the passes rely
    // on it: an entry into the surface is a back face).
    if (glym::bindlessEmulated()) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        LibWZ::GLHelpers::setViewport(0, 0, int(hRes), int(hRes));
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        clearByUpload();
        // The uploads land before any later pass reads the tables.
        glFinish();
        return;
    }
    s_Clear.begin();
    m_ClearTarget->bind();
    try {
        LibWZ::GLHelpers::setViewport(0, 0, int(hRes), int(hRes));
        s_Clear.u_Projection.setMatrix(LibWZ::Math::orthoMatrix(0, 1, 0, 1, -1, 1));
        s_Clear.u_HashTable.setBuffer(m_HashTable);
        s_Clear.u_MaxAgeTable.setBuffer(m_MaxAgeTable);
        s_Clear.u_DepthCullTable.setBuffer(m_DepthCullTable);
        s_Clear.u_NumCulledTable.setBuffer(m_NumCulledTable);
        s_Clear.u_NumIterTable.setBuffer(m_NumIterTable);
        s_Clear.H.setUInt(hRes);
        s_Clear.M.setUInt(mRes);
        s_Clear.V.setUInt(voxRes);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        drawQuad(1);
    } catch (...) {
        s_Clear.end();
        m_ClearTarget->unbind();
        throw;
    }
    s_Clear.end();
    m_ClearTarget->unbind();
}

void Colvoxer::clearByUpload() {
    // The shader-storage stand-in runs the clear program's stores at a few
    // nanoseconds each (16M cells at hRes 4096): uploading the same words is
    // an order of magnitude faster. llvmpipe does not order buffer updates
    // after shader-storage writes by itself, hence the finish first.
    glFinish();
    const uint32_t cleared[2] = {0xFF00001Fu, 0u};  // data word, key word
    const uint32_t one = 1u, zero = 0u;
    fillBuffer(m_HashTable, cleared, 2);
    fillBuffer(m_MaxAgeTable, &one, 1);
    fillBuffer(m_DepthCullTable, &zero, 1, voxRes * voxRes);
    if (s_Clear.options.instrumentation) {
        fillBuffer(m_NumCulledTable, &zero, 1, voxRes * voxRes);
        fillBuffer(m_NumIterTable, &zero, 1, voxRes * voxRes);
    }
    LibWZ::GLHelpers::checkGLError(__FILE__, __LINE__);
}

void Colvoxer::beginPass(const Mat4x4f& projection, const Mat4x4f& view, float zNear, float zFar) {
    LibWZ::GLHelpers::checkGLError(PASS_SOURCE, __LINE__);
    bool queryStarted = false;
    try {
        m_RenderTarget->bind();
        m_Query->begin();
        queryStarted = true;
        LibWZ::GLHelpers::setViewport(0, 0, int(voxRes), int(voxRes));
        LibWZ::GLHelpers::clearScreen(LibWZ::GLHelpers::CLEAR_COLOR, 0, 0, 0, 0, 1, 0);
        // clear() left both disabled; a caller that enabled them since (the
        // viewer culls back faces) would lose the entries into the surface.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        s_Voxelizer.begin();
        s_Voxelizer.u_Projection.setMatrix(projection);
        s_Voxelizer.u_View.setMatrix(view);
        s_Voxelizer.u_Model.setMatrix(LibWZ::Math::identityMatrix());
        s_Voxelizer.u_ZNear.setFloat(zNear);
        s_Voxelizer.u_ZFar.setFloat(zFar);
        setCommonParameters(s_Voxelizer);
        s_Voxelizer.u_NumCulledTable.setBuffer(m_NumCulledTable);
        s_Voxelizer.u_NumIterTable.setBuffer(m_NumIterTable);
        LibWZ::GLHelpers::checkGLError(PASS_SOURCE, __LINE__);
    } catch (...) {
        abandonPass(queryStarted);
        throw;
    }
}

void Colvoxer::abandonPass(bool queryStarted) {
    s_Voxelizer.end();
    if (queryStarted) m_Query->end();
    m_RenderTarget->unbind();
    // The error that failed the pass was reported by the exception; what the
    // release itself raised (a query that never started) must not fail the
    // next pass's first check. Bounded: a lost context reports forever.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

void Colvoxer::begin(const Mat4x4f& view) {
    const float far = float(voxRes) + 0.001f;
    beginPass(LibWZ::Math::orthoMatrix(-0.001f, far, -0.001f, far, 0.001f, -far), view, 1.0f, 1.0f);
}

void Colvoxer::beginPerspective(const Mat4x4f& projection, const Mat4x4f& view, float zNear, float zFar) {
    beginPass(projection, view, zNear, zFar);
}

void Colvoxer::setModel(const Mat4x4f& model) { s_Voxelizer.u_Model.setMatrix(model); }

void Colvoxer::end() {
    try {
        LibWZ::GLHelpers::checkGLError(PASS_SOURCE, __LINE__);
    } catch (...) {
        // An error raised while the client drew: the pass is closed all the same.
        abandonPass(true);
        throw;
    }
    s_Voxelizer.end();
    m_Query->end();
    if (s_Instrumentation) {
        const int32_t failed = m_Query->waitResult();
        if (failed > 0) {
            std::cerr << LibWZ::System::consoleRed << failed << " error(s)" << LibWZ::System::consoleDefault
                      << std::endl;
        }
    }
    m_RenderTarget->unbind();
    LibWZ::GLHelpers::checkGLError(PASS_SOURCE, __LINE__);
}

void Colvoxer::readback(uint8_t* destination) {
    const uint32_t bytes = voxRes * voxRes * voxRes;
    GLBuffer volume;
    volume.init(bytes);
    if (glym::bindlessEmulated()) {
        // The emulated conversion expects a zeroed volume (see hpvx_convert):
        // one upload replaces a byte-by-byte zeroing with atomics.
        const std::vector<uint8_t> zeros(bytes, 0);
        glBindBufferARB(GL_UNIFORM_BUFFER, volume.glId());
        glBufferSubDataARB(GL_UNIFORM_BUFFER, 0, GLsizeiptrARB(bytes), zeros.data());
        LibWZ::GLHelpers::checkGLError(__FILE__, __LINE__);
    }
    m_RenderTarget->bind();
    s_Convert.begin();
    m_Timers[1].start();
    const float far = float(voxRes) + 0.001f;
    s_Convert.u_Projection.setMatrix(LibWZ::Math::orthoMatrix(-0.001f, far, -0.001f, far, -far, 0.001f));
    s_Convert.u_View.setMatrix(LibWZ::Math::identityMatrix());
    s_Convert.u_Model.setMatrix(LibWZ::Math::identityMatrix());
    setCommonParameters(s_Convert);
    s_Convert.u_Volume.setBuffer(volume);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // One fragment per column of the volume, whatever viewport was left by
    // the work before: a larger one would write past the volume's end.
    LibWZ::GLHelpers::setViewport(0, 0, int(voxRes), int(voxRes));
    drawQuad(int(voxRes));
    s_Convert.end();
    m_RenderTarget->unbind();
    m_Timers[1].stop();

    m_Timers[2].start();
    volume.readBack(destination, bytes);
    m_Timers[2].stop();

    const double conversion = double(m_Timers[1].waitResult());
    std::cerr << "[colvoxer] conversion  : " << conversion / 1e6 << " ms." << std::endl;
    const double copy = double(m_Timers[2].waitResult());
    const char* const readbackLabel = "[colvoxer] readback    : ";
    std::cerr << readbackLabel << copy / 1e6 << " ms." << std::endl;
    if (bytes > RATE_LINE_THRESHOLD) {
        std::cerr << std::string(std::strlen(readbackLabel), ' ') << double(bytes >> 20) / (copy / 1e9)
                  << " MB/sec" << std::endl;
    }
}

// === Programs

void Colvoxer::setInsertMode(int mode) {
    colvoxer_detail::ProgramOptions& o = s_Voxelizer.options;
    o.ref64 = mode == 1;
    o.earlyCull64 = mode == 2;
    o.ref = mode != 1 && mode != 2;
    if (s_Voxelizer.isReady()) s_Voxelizer.init(0, 0, 0);
}

void Colvoxer::initShaders(bool instrumentation) {
    s_Instrumentation = instrumentation;
    if (instrumentation) {
        s_Voxelizer.options.instrumentation = true;
        s_Clear.options.instrumentation = true;
    }
    if (s_Voxelizer.computeData.empty()) s_Voxelizer.computeData = colvoxer_detail::DEFAULT_COMPUTE_DATA;
    colvoxer_detail::ProgramOptions& o = s_Voxelizer.options;
    if (!o.earlyCull64 && !o.ref && !o.ref64) o.ref = true;
    s_Voxelizer.sourceDump = true;
    s_Voxelizer.init(0, 0, 0);
    s_Slice.init(0, 0, 0);
    s_Convert.init(0, 0, 0);
    s_Clear.init(0, 0, 0);
}

void Colvoxer::setComputeData(const char* text) { s_Voxelizer.computeData = text ? text : ""; }

void Colvoxer::terminateShaders() {
    s_Voxelizer.terminate();
    s_Slice.terminate();
    s_Convert.terminate();
    s_Clear.terminate();
}
