// Cost of the emulated 64-bit atomic maximum (lock bit, acquire-work-release)
// against its floor, the 32-bit atomicMax on the key word alone, for one
// 256 x 256 fragment pass into few (contended) or many (spread) entries.
// Needs an X display (xvfb-run); without one nothing is measured.
#include <benchmark/benchmark.h>

#include "DrawingBenchMain.h"

#ifndef UPF_NO_GL
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "GLHelpers/GLHelpers.h"
#include "GLTestContext.h"
#include "GPUTex/GPUTex_CompilePolicy_GL.h"
#include "glyM/NvBindless.h"

namespace {

// Draws a full-target quad whose fragment shader does one atomic maximum per pixel on a shared
// table, and times it for two shader bodies. The scene is built once, on first use, and both
// benchmarks then share its context, target and table. SIDE must agree with the literal 256 in the
// shader's index.
constexpr int SIDE = 256;
constexpr uint32_t MAX_CELLS = 65536;

struct Pass {
    LibWZ::GLHelpers::GLShader shader;
    LibWZ::GLHelpers::GLParameter table, cells;
};

struct Scene {
    std::unique_ptr<GLTestContext> context;
    LibWZ::GPUTex::RenderTarget2D_Ptr target;
    LibWZ::GLHelpers::GLBuffer table;
    Pass max32, max64;
};

const char* const VERTEX = "#version 420\nin vec4 mvf_vertex;\nvoid main() { gl_Position = mvf_vertex; }\n";

// The version directive must come first in the source, so the header follows it. For pixel (3, 2),
// i is 2 * 256 + 3 = 515. The key is a scrambled i cut to 24 bits with bit 0 cleared: i = 1 gives
// 10368888.
void build(Pass& pass, const char* body, const char* name) {
    const std::string fragment = std::string("#version 420\n") + glym::glslBindlessHeader() +
                                 "WZ_TABLE(u_Table);\nuniform uint u_Cells;\n"
                                 "void main() {\n"
                                 "  uint i = uint(gl_FragCoord.x) + uint(gl_FragCoord.y) * 256u;\n"
                                 "  uint key = ((i * 2654435761u) >> 8u) & ~1u;\n" +
                                 body + "}\n";
    pass.shader.init(VERTEX, fragment.c_str(), nullptr, name);
    pass.table.init(pass.shader, "u_Table");
    pass.cells.init(pass.shader, "u_Cells");
}

// The static's initializer runs once, so a failure is remembered as null and never retried. The
// context comes first because the later steps make GL objects.
Scene* scene() {
    static Scene* s = [] () -> Scene* {
        if (std::getenv("DISPLAY") == nullptr) return nullptr;
        auto* sc = new Scene;
        sc->context = std::make_unique<GLTestContext>(16, 16);
        if (!sc->context->ok()) return nullptr;
        sc->target = LibWZ::GPUTex::GL_CompilePolicy::createRenderTarget2D(SIDE, SIDE, 0, 1);
        sc->table.init(MAX_CELLS * 8);
        // The key is the high word of an 8-byte entry: with 8 cells, i = 9 picks entry 1, word 3.
        build(sc->max32, "  WZ_ATOMIC_MAX(u_Table, 2u * (i % u_Cells) + 1u, key);\n", "max32");
        build(sc->max64,
              "  uint64_t old;\n"
              "  wzAtomicMax64(u_Table, i % u_Cells, packUint2x32(uvec2(i, key)), old);\n",
              "max64");
        return sc;
    }();
    return s;
}

void runPass(benchmark::State& state, Pass Scene::*which) {
    Scene* s = scene();
    if (s == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    Pass& pass = s->*which;
    // glFinish keeps each iteration from ending before its drawing is complete.
    for (auto _ : state) {
        s->target->bind();
        LibWZ::GLHelpers::setViewport(0, 0, SIDE, SIDE);
        pass.shader.begin();
        pass.table.setBuffer(s->table);
        pass.cells.setUInt(uint32_t(state.range(0)));
        glBegin(GL_QUADS);
        glVertex2f(-1, -1);
        glVertex2f(1, -1);
        glVertex2f(1, 1);
        glVertex2f(-1, 1);
        glEnd();
        pass.shader.end();
        s->target->unbind();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_AtomicMax32KeyWord(benchmark::State& state) { runPass(state, &Scene::max32); }
void BM_AtomicMax64Emulated(benchmark::State& state) { runPass(state, &Scene::max64); }

// With 8 entries, 8192 fragments compete for each; with 65536, every fragment has its own. The
// argument must not exceed MAX_CELLS.
BENCHMARK(BM_AtomicMax32KeyWord)->Arg(8)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AtomicMax64Emulated)->Arg(8)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
#endif

// Outside the guard, so a build without GL still gets its main.
UPF_DRAWING_BENCHMARK_MAIN();
