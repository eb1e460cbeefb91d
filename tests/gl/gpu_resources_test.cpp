// Bindless buffers (emulated over storage buffers on Mesa), render targets,
// timers and occlusion queries on a real context (Mesa under Xvfb).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GLHelpers/GLHelpers.h"
#include "FatalMessage.h"
#include "GLTestContext.h"
#include "GPUHelpers/GPUHelpers.h"
#include "GPUTex/GPUTex_CompilePolicy_GL.h"
#include "glyM/NvBindless.h"

using namespace LibWZ;
using testing::StartsWith;

namespace {

// Positions pass through unchanged. glVertex2f supplies z = 0 and w = 1, so the corners given to
// drawQuad are already normalised device coordinates.
const char* const PASS_VERTEX = R"(#version 420
in vec4 mvf_vertex;
void main() { gl_Position = mvf_vertex; }
)";

// Draws the quad [x0, x1] x [y0, y1] in normalised device coordinates.
void drawQuad(float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1) {
    // The corners go round the perimeter, as GL_QUADS requires; swapping the last two would give a
    // crossed shape. The default arguments cover the whole viewport.
    glBegin(GL_QUADS);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

// GLSL wants the version line first and extension directives ahead of ordinary code, hence this
// order. Keep the returned string in a named variable while its c_str() is in use.
std::string fragmentWith(const char* body) {
    return std::string("#version 420\n") + glym::glslBindlessHeader() + body;
}

// The tests share one context, created before the first and destroyed after the last, so OpenGL
// state left by one test is seen by the next. SetUp checks the context and switches the depth test
// off again each time; otherwise leftover state could reject fragments that the tests count on.
class GPUResourcesTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_Context = std::make_unique<GLTestContext>(64, 64); }
    // Destroys the context at the end of the suite instead of leaving it to static destruction at
    // process exit.
    static void TearDownTestSuite() { s_Context.reset(); }
    void SetUp() override {
        // No context is a broken set-up, never a reason to skip.
        ASSERT_TRUE(s_Context->ok()) << s_Context->error();
        glDisable(GL_DEPTH_TEST);
    }
    static std::unique_ptr<GLTestContext> s_Context;
};
std::unique_ptr<GLTestContext> GPUResourcesTest::s_Context;

}  // namespace

TEST_F(GPUResourcesTest, BufferLifecycleAndReadBackChecks) {
    GLHelpers::GLBuffer buffer;
    buffer.terminate();  // never allocated: no OpenGL call, harmless
    buffer.terminate();
    buffer.init(1024);
    EXPECT_NE(buffer.glId(), 0u);
    EXPECT_NE(buffer.gpuAddress(), 0u);
    EXPECT_EQ(buffer.size(), 1024u);

    // The fill pattern shows whether a refused read touched the destination: the size must match
    // exactly, and one byte less is rejected before anything is written.
    std::vector<uint8_t> out(1024, 0xAB);
    EXPECT_THAT(fatalMessage([&] { buffer.readBack(out.data(), 1023); }),
                StartsWith("**ASSERT FAILED** nBytes == m_Sz, file "));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAB; }));

    buffer.terminate();
    EXPECT_EQ(buffer.glId(), 0u);
    EXPECT_EQ(buffer.gpuAddress(), 0u);
    EXPECT_EQ(buffer.size(), 0u);
    // After terminate the size is 0, so asking for 0 bytes would satisfy the size check. Only the
    // check on the handle can refuse this call.
    EXPECT_THAT(fatalMessage([&] { buffer.readBack(out.data(), 0); }), StartsWith("**ASSERT FAILED** m_glId != 0"));
}

TEST_F(GPUResourcesTest, DoubleInitAndUnallocatedSetBufferEndTheProcess) {
    // The driver runs threads and holds an X connection: the child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A buffer must be terminated before it is initialised again; the second init finds a non-zero
    // handle and ends the process.
    EXPECT_EXIT(
        {
            GLHelpers::GLBuffer b;
            b.init(16);
            b.init(16);
        },
        testing::ExitedWithCode(255), testing::HasSubstr("**ASSERT FAILED** m_glId == 0, file LibWZ/GLHelpers/GLHelpers"));
    // The parameter has not been initialised either, but the expected message names m_glId, the
    // same condition that readBack reports for an unallocated buffer.
    EXPECT_EXIT(
        {
            GLHelpers::GLBuffer b;
            GLHelpers::GLParameter p;
            p.setBuffer(b);
        },
        testing::ExitedWithCode(255), testing::HasSubstr("**ASSERT FAILED** m_glId != 0, file LibWZ/GLHelpers/GLHelpers"));
}

TEST_F(GPUResourcesTest, FragmentShaderWritesReadBackThroughBindlessAddresses) {
    ASSERT_TRUE(glym::bindlessEmulated()) << "Mesa has no GL_NV_shader_buffer_load";
    // Each pixel owns one table entry, i = x + y * 32, running from 0 to 31 + 31 * 32 = 1023. At 4
    // bytes an entry, each written table takes 4096 bytes.
    const int side = 32;
    GPUTex::RenderTarget2D_Ptr target = GPUTex::GL_CompilePolicy::createRenderTarget2D(side, side, 0, 1);

    // Three tables: the unused one must not share a slot with the two written.
    GLHelpers::GLBuffer first, unused, second;
    first.init(side * side * 4);
    unused.init(64);
    second.init(side * side * 4);
    EXPECT_NE(first.gpuAddress(), second.gpuAddress());
    EXPECT_NE(first.gpuAddress(), unused.gpuAddress());

    GLHelpers::GLShader shader;
    // The first table is stored to and the second is added to, so both kinds of write are covered.
    // Pixel (10, 0) has i = 10 and should leave 31 in the first table and 15 in the second. The
    // uint conversion drops the half-pixel offset of gl_FragCoord.
    const std::string fragment = fragmentWith(R"(
WZ_TABLE(u_First);
WZ_TABLE(u_Second);
uniform uint u_Side;
void main() {
  uint i = uint(gl_FragCoord.x) + uint(gl_FragCoord.y) * u_Side;
  WZ_STORE(u_First, i, i * 3u + 1u);
  WZ_ATOMIC_ADD(u_Second, i, i + 5u);
}
)");
    shader.init(PASS_VERTEX, fragment.c_str(), nullptr, "bindless_write");
    GLHelpers::GLParameter pFirst, pSecond, pSide;
    pFirst.init(shader, "u_First");
    pSecond.init(shader, "u_Second");
    pSide.init(shader, "u_Side");

    // Zero the second table through the ordinary buffer path first.
    std::vector<uint32_t> zeros(side * side, 0);
    // Only the second table needs clearing: the shader adds to it, while each entry of the first
    // is overwritten.
    glBindBufferARB(GL_UNIFORM_BUFFER, second.glId());
    glBufferSubDataARB(GL_UNIFORM_BUFFER, 0, GLsizeiptrARB(zeros.size() * 4), zeros.data());

    target->bind();
    // The viewport must match the table's side, so that the full quad yields one fragment for each
    // entry and no index beyond the end.
    GLHelpers::setViewport(0, 0, side, side);
    shader.begin();
    // The parameters are set between begin and end, while the shader is in use.
    pFirst.setBuffer(first);
    pSecond.setBuffer(second);
    pSide.setUInt(side);
    drawQuad();
    shader.end();
    target->unbind();

    std::vector<uint32_t> a(side * side), b(side * side);
    // The byte counts repeat the sizes given to init, because readBack refuses any other size.
    first.readBack(a.data(), side * side * 4);
    second.readBack(b.data(), side * side * 4);
    // The added value also proves that each pixel was shaded once: a second pass over a pixel
    // would leave 2 * (i + 5).
    for (uint32_t i = 0; i < uint32_t(side * side); ++i) {
        ASSERT_EQ(a[i], i * 3 + 1) << i;
        ASSERT_EQ(b[i], i + 5) << i;
    }
    shader.terminate();
    LIBWZ_CHECK_GL();
}

TEST_F(GPUResourcesTest, AtomicMax64UnderContentionKeepsExactMaxima) {
    // 128 x 128 fragments fight over 8 entries. Mode 0: one key and data
    // falling with the fragment index, so that the maximum comes first and any
    // later write over it shows. Mode 1: pseudo-random keys that repeat often.
    const int side = 128;
    // The 16384 fragments spread over 8 cells by i % 8, so 2048 compete for each cell. A cell is a
    // 64-bit value held in two 32-bit words. The failure table has 1024 words: a counter followed
    // by up to 1023 fragment indices.
    const uint32_t cells = 8;
    GPUTex::RenderTarget2D_Ptr target = GPUTex::GL_CompilePolicy::createRenderTarget2D(side, side, 0, 1);
    GLHelpers::GLBuffer table, failures;
    table.init(cells * 8);
    failures.init(1024 * 4);

    GLHelpers::GLShader shader;
    // The key becomes the high word and the data the low word, so keys decide first and data
    // breaks ties. Bit 0 of the key must stay clear because it serves as the lock bit. For i = 1
    // in mode 1 the product's top byte is 0x9E, masked to 0x9C and shifted to 0x138, with data 10.
    // A failed insertion takes the old counter value n and records its index at n + 1; the bound
    // 1023 keeps that inside the table, while the counter goes on counting.
    const std::string fragment = fragmentWith(R"(
WZ_TABLE(u_Table);
WZ_TABLE(u_Failures);
uniform uint u_Side;
uniform uint u_Cells;
uniform uint u_Mode;
uint keyOf(uint i) { return u_Mode == 0u ? 0x100u : (((i * 2654435761u) >> 24u) & 0xFCu) << 1u; }
uint dataOf(uint i) { return u_Mode == 0u ? 0x10000u - i : i * 7u + 3u; }
void main() {
  uint i = uint(gl_FragCoord.x) + uint(gl_FragCoord.y) * u_Side;
  uint64_t value = packUint2x32(uvec2(dataOf(i), keyOf(i)));
  uint64_t old;
  if (!wzAtomicMax64(u_Table, i % u_Cells, value, old)) {
    uint n = WZ_ATOMIC_ADD(u_Failures, 0u, 1u);
    if (n < 1023u) WZ_STORE(u_Failures, n + 1u, i);
  }
}
)");
    shader.init(PASS_VERTEX, fragment.c_str(), nullptr, "max64");
    GLHelpers::GLParameter pTable, pFailures, pSide, pCells, pMode;
    pTable.init(shader, "u_Table");
    pFailures.init(shader, "u_Failures");
    pSide.init(shader, "u_Side");
    pCells.init(shader, "u_Cells");
    pMode.init(shader, "u_Mode");

    // Running each mode twice, alternately, also checks that a round does not depend on what the
    // previous one left in the tables.
    for (uint32_t mode : {0u, 1u, 0u, 1u}) {
        SCOPED_TRACE(mode);
        std::vector<uint32_t> zeros(cells * 2, 0);
        glBindBufferARB(GL_UNIFORM_BUFFER, table.glId());
        glBufferSubDataARB(GL_UNIFORM_BUFFER, 0, GLsizeiptrARB(zeros.size() * 4), zeros.data());
        glBindBufferARB(GL_UNIFORM_BUFFER, failures.glId());
        // Clearing the counter word is enough, since list entries beyond the count are not read
        // back into the result.
        glBufferSubDataARB(GL_UNIFORM_BUFFER, 0, 4, zeros.data());
        // Once something has failed, the remaining rounds are skipped so that the first report
        // stays easy to find.
        if (::testing::Test::HasFailure()) break;

        target->bind();
        GLHelpers::setViewport(0, 0, side, side);
        shader.begin();
        pTable.setBuffer(table);
        pFailures.setBuffer(failures);
        pSide.setUInt(side);
        pCells.setUInt(cells);
        pMode.setUInt(mode);
        drawQuad();
        shader.end();
        target->unbind();

        std::vector<uint32_t> words(cells * 2), failedList(1024);
        table.readBack(words.data(), cells * 8);
        failures.readBack(failedList.data(), 1024 * 4);
        // An insertion may fail only when a lock holder's thread was preempted
        // for the whole spin bound; then its value is dropped, never stored
        // half. Such failures stay rare.
        const uint32_t failed = failedList[0];
        // The bound is 16384 / 100 = 163 failures in a round.
        EXPECT_LT(failed, uint32_t(side * side / 100));
        std::vector<bool> dropped(side * side, false);
        // The counter can exceed the list's length, so the loop stops at the 1023 indices that the
        // shader could store.
        for (uint32_t f = 0; f < std::min(failed, 1023u); ++f) dropped[failedList[f + 1]] = true;

        std::vector<uint64_t> expected(cells, 0);
        // Repeats the shader's work on the CPU, leaving out dropped fragments. The formulas must
        // stay identical to keyOf and dataOf; unsigned 32-bit multiplication wraps the same way in
        // both languages. In mode 0 with nothing dropped, cell c ends with key 0x100 and data
        // 0x10000 - c.
        for (uint32_t i = 0; i < uint32_t(side * side); ++i) {
            if (dropped[i]) continue;
            const uint32_t key = mode == 0 ? 0x100u : (((i * 2654435761u) >> 24u) & 0xFCu) << 1u;
            const uint32_t data = mode == 0 ? 0x10000u - i : i * 7u + 3u;
            const uint64_t v = (uint64_t(key) << 32) | uint64_t(data);
            expected[i % cells] = std::max(expected[i % cells], v);
        }
        for (uint32_t c = 0; c < cells; ++c) {
            // The low word comes first in memory, matching packUint2x32, which puts its first
            // component in the low bits.
            const uint64_t got = (uint64_t(words[2 * c + 1]) << 32) | words[2 * c];
            EXPECT_EQ(got, expected[c]) << "cell " << c;
            // A set bit would mean that an insertion took the cell's lock and never released it,
            // which would block later insertions.
            EXPECT_EQ(words[2 * c + 1] & 1u, 0u) << "lock left set in cell " << c;
        }
    }
    shader.terminate();
}

TEST_F(GPUResourcesTest, RenderTargetShapeAndLimits) {
    GLint maxAttachments = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS_EXT, &maxAttachments);
    // Both ends of the range are refused: zero, and the driver's maximum itself, since the count
    // must be strictly below it.
    for (uint32_t num : {0u, uint32_t(maxAttachments)}) {
        SCOPED_TRACE(num);
        EXPECT_THAT(fatalMessage([&] { GPUTex::GL_CompilePolicy::createRenderTarget2D(8, 8, 0, num); }),
                    StartsWith("**ASSERT FAILED** num <uint(maxRenterTargets) && num > 0, file "));
    }
    // With a maximum above 5, a count of 5 passes the first check and reaches the separate limit
    // of 4. On a driver with a lower maximum the first check would fire instead.
    if (maxAttachments > 5) {
        EXPECT_THAT(fatalMessage([&] { GPUTex::GL_CompilePolicy::createRenderTarget2D(8, 8, 0, 5); }),
                    StartsWith("**ASSERT FAILED** num <= 4"));
    }

    // Unequal sides would reveal a swap of width and height.
    GPUTex::RenderTarget2D_Ptr target = GPUTex::GL_CompilePolicy::createRenderTarget2D(24, 16, 0, 1);
    EXPECT_EQ(target->count(), 1u);
    EXPECT_FALSE(target->mipmapped());
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, target->texture(0));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &value);
    EXPECT_EQ(value, GL_LUMINANCE);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &value);
    EXPECT_EQ(value, 24);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, target->depth());
    // This 24 is the number of depth bits; that it equals the target's width is a coincidence.
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_DEPTH_SIZE_EXT, &value);
    EXPECT_EQ(value, 24);
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_HEIGHT_EXT, &value);
    EXPECT_EQ(value, 16);

    // Creating a target must leave the default framebuffer bound; only bind switches to it.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &value);
    EXPECT_EQ(value, 0);
    target->bind();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &value);
    EXPECT_EQ(GLuint(value), target->framebuffer());
    glGetIntegerv(GL_DRAW_BUFFER0, &value);
    EXPECT_EQ(value, GL_COLOR_ATTACHMENT0_EXT);
    // With a single colour attachment, the second draw buffer has to be off.
    glGetIntegerv(GL_DRAW_BUFFER1, &value);
    EXPECT_EQ(value, GL_NONE);

    // clearScreen with colour only still sets the depth and stencil clear values.
    GLHelpers::setViewport(0, 0, 24, 16);
    // The first clear writes depth 0.25. The second names colour only but passes depth 0.75 and
    // stencil 3, so the stored pixel and the clear values should now differ: the pixel keeps 0.25
    // while the state reads 0.75 and 3.
    GLHelpers::clearScreen(GLHelpers::CLEAR_COLOR | GLHelpers::CLEAR_DEPTH, 0, 0, 0, 0, 0.25f, 0);
    GLHelpers::clearScreen(GLHelpers::CLEAR_COLOR, 1, 1, 1, 1, 0.75f, 3);
    GLfloat depthClear = 0, depth = 0;
    GLint stencilClear = 0;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depthClear);
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &stencilClear);
    glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    GLubyte luminance = 0;
    // A luminance texture returns its value in the red channel, so white reads as 255.
    glReadPixels(3, 3, 1, 1, GL_RED, GL_UNSIGNED_BYTE, &luminance);
    EXPECT_FLOAT_EQ(depthClear, 0.75f);
    EXPECT_EQ(stencilClear, 3);
    // The tolerance allows for rounding, because 0.25 has no exact value in a 24-bit normalised
    // depth buffer.
    EXPECT_NEAR(depth, 0.25f, 1e-6);
    EXPECT_EQ(luminance, 255);
    target->unbind();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &value);
    EXPECT_EQ(value, 0);
    LIBWZ_CHECK_GL();
}

TEST_F(GPUResourcesTest, OcclusionQueryCountsSamplesAndTimerMeasures) {
    GPUTex::RenderTarget2D_Ptr target = GPUTex::GL_CompilePolicy::createRenderTarget2D(64, 64, 0, 1);
    GPUHelpers::OcclusionQuery_Ptr query(new GPUHelpers::OcclusionQuery);
    // Before any result has been fetched, lastResult gives -1, which cannot be mistaken for a
    // count of zero samples.
    EXPECT_EQ(query->lastResult(), -1);
    GLHelpers::GLTimer timer;
    // Start, stop and waitResult are refused until init has created the handle, and a second init
    // is refused while one exists.
    EXPECT_THAT(fatalMessage([&] { timer.start(); }), StartsWith("**ASSERT FAILED** m_Handle != 0"));
    EXPECT_THAT(fatalMessage([&] { timer.stop(); }), StartsWith("**ASSERT FAILED** m_Handle != 0"));
    EXPECT_THAT(fatalMessage([&] { timer.waitResult(); }), StartsWith("**ASSERT FAILED** m_Handle != 0"));
    timer.init();
    EXPECT_THAT(fatalMessage([&] { timer.init(); }), StartsWith("**ASSERT FAILED** m_Handle == 0"));
    // A timer that never ran reports an OpenGL error instead of hanging.
    EXPECT_THAT(fatalMessage([&] { timer.waitResult(); }), StartsWith("LibWZ::GLHelpers - OpenGL error"));

    target->bind();
    GLHelpers::setViewport(0, 0, 64, 64);
    GLHelpers::clearScreen(GLHelpers::CLEAR_COLOR | GLHelpers::CLEAR_DEPTH, 0, 0, 0, 0, 1, 0);
    // The query is nested inside the timer, so this also checks that the two can be active
    // together.
    timer.start();
    query->begin();
    // Half of the 64-pixel viewport in each direction gives 32 x 32 = 1024 samples. SetUp switched
    // the depth test off, so none is rejected.
    drawQuad(-0.5f, -0.5f, 0.5f, 0.5f);  // 32 x 32 pixels
    query->end();
    timer.stop();
    target->unbind();
    EXPECT_EQ(query->waitResult(), 32 * 32);
    // lastResult returns the count that waitResult has just obtained.
    EXPECT_EQ(query->lastResult(), 32 * 32);
    (void)timer.waitResult();
    // The measured time varies from run to run, so its value is ignored; what counts is that
    // waiting ends and leaves no OpenGL error.
    LIBWZ_CHECK_GL();
}
