// Storage-buffer stand-in for the NVIDIA bindless buffer extensions.
//
//   path decision      once, from the environment or the extension string
//   slots              one storage-buffer binding slot per live buffer
//   entry points       what glyM binds in place of the driver's
//   GLSL text          both paths, one interface
#include "NvBindless.h"

#include <GL/glx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "glyM.h"

namespace glym {

namespace {

// === Path decision

bool s_Decided = false;
BindlessPath s_Path = BindlessPath::Emulated;

// === Core entry points the emulation needs (GL 3.0 / 4.3), looked up from
// the driver directly: the loader's replaceable lookup is for its own records.
template <typename PFN>
PFN driverEntry(const char* name) {
    return reinterpret_cast<PFN>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

struct CoreGL {
    PFNGLBINDBUFFERBASEPROC bindBufferBase = nullptr;
    PFNGLUNIFORM1UIPROC uniform1ui = nullptr;
    PFNGLGETINTEGERI_VPROC getIntegeri = nullptr;
    bool ready = false;
};

const CoreGL& core() {
    static CoreGL gl;
    if (!gl.ready) {
        gl.bindBufferBase = driverEntry<PFNGLBINDBUFFERBASEPROC>("glBindBufferBase");
        gl.uniform1ui = driverEntry<PFNGLUNIFORM1UIPROC>("glUniform1ui");
        gl.getIntegeri = driverEntry<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v");
        gl.ready = true;
    }
    return gl;
}

void report(const char* text) {
    std::fprintf(stderr, "glyM - GL_NV_shader_buffer_load emulation - %s\n", text);
    std::fflush(stderr);
}

// === Slots
// Slot s holds buffer s_SlotBuffer[s] while the indexed storage-buffer binding
// s still designates it (deleting a buffer clears its bindings, which frees
// the slot).

constexpr int MAX_SLOTS = 16;
int s_Capacity = 0;
GLuint s_SlotBuffer[MAX_SLOTS] = {};

int capacity() {
    if (s_Capacity == 0) {
        GLint fragmentBlocks = 0, bindings = 0;
        glGetIntegerv(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &fragmentBlocks);
        glGetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &bindings);
        int c = std::min<int>(MAX_SLOTS, std::min(fragmentBlocks, bindings));
        s_Capacity = c > 0 ? c : 8;
    }
    return s_Capacity;
}

GLuint boundToSlot(int slot) {
    GLint name = 0;
    if (core().getIntegeri) core().getIntegeri(GL_SHADER_STORAGE_BUFFER_BINDING, GLuint(slot), &name);
    return GLuint(name);
}

int slotFor(GLuint buffer) {
    const int n = capacity();
    for (int s = 0; s < n; ++s)
        if (s_SlotBuffer[s] == buffer) return s;
    for (int s = 0; s < n; ++s) {
        if (s_SlotBuffer[s] == 0 || boundToSlot(s) != s_SlotBuffer[s]) {
            s_SlotBuffer[s] = buffer;
            return s;
        }
    }
    return -1;
}

GLenum bindingQueryOf(GLenum target) {
    switch (target) {
        case GL_ARRAY_BUFFER: return GL_ARRAY_BUFFER_BINDING;
        case GL_ELEMENT_ARRAY_BUFFER: return GL_ELEMENT_ARRAY_BUFFER_BINDING;
        case GL_UNIFORM_BUFFER: return GL_UNIFORM_BUFFER_BINDING;
        case GL_SHADER_STORAGE_BUFFER: return GL_SHADER_STORAGE_BUFFER_BINDING;
        case GL_COPY_READ_BUFFER: return GL_COPY_READ_BUFFER_BINDING;
        case GL_COPY_WRITE_BUFFER: return GL_COPY_WRITE_BUFFER_BINDING;
        case GL_TEXTURE_BUFFER: return GL_TEXTURE_BUFFER_BINDING;
        default: return 0;
    }
}

// === GLSL text

const char* const NATIVE_TEXT = R"(#define WZ_TABLE(name) uniform coherent uint32_t* name
#define WZ_TABLE_ARG coherent uint32_t*
#define WZ_LOAD(t, i) ((t)[i])
#define WZ_STORE(t, i, v) ((t)[i] = (v))
#define WZ_ATOMIC_ADD(t, i, v) atomicAdd((t) + (i), (v))
#define WZ_ATOMIC_MIN(t, i, v) atomicMin((t) + (i), (v))
#define WZ_ATOMIC_MAX(t, i, v) atomicMax((t) + (i), (v))
#define WZ_ATOMIC_AND(t, i, v) atomicAnd((t) + (i), (v))
#define WZ_ATOMIC_OR(t, i, v) atomicOr((t) + (i), (v))
#define WZ_ATOMIC_XOR(t, i, v) atomicXor((t) + (i), (v))
#define WZ_ATOMIC_EXCHANGE(t, i, v) atomicExchange((t) + (i), (v))
#define WZ_ATOMIC_COMP_SWAP(t, i, c, v) atomicCompSwap((t) + (i), (c), (v))
uint64_t wzLoad64(WZ_TABLE_ARG t, uint e) { uint64_t* p = (uint64_t*)(t); return p[e]; }
void wzStoreByte(WZ_TABLE_ARG t, uint b, uint v) { uint8_t* p = (uint8_t*)(t); p[b] = uint8_t(v); }
bool wzAtomicMax64(WZ_TABLE_ARG t, uint e, uint64_t value, out uint64_t result) {
  uint64_t* p = (uint64_t*)(t) + e;
  uint64_t cur = p[0];
  while (value > cur) {
    uint64_t prev = atomicCompSwap(p, cur, value);
    if (prev == cur) { result = prev; return true; }
    cur = prev;
  }
  result = cur;
  return true;
}
)";

// The emulated maximum takes the entry's lock (bit 0 of the high word), does
// its work and releases it within one iteration: a lane never waits for a
// lock outside the work, so lanes of one SIMD group cannot starve each other.
// The holder releases within a few instructions; the spin bound only matters
// when the holder's thread was preempted, and it ends the loop if a lock is
// never released.
// llvmpipe ends a shader's loops after 65535 iterations, which a preempted
// holder can outlast on a busy machine: each iteration makes eight attempts
// (straight-line code, not a loop) to stretch the wait within that cap.
const char* const EMULATED_TEXT = R"(#define WZ_TABLE(name) uniform uint name
#define WZ_TABLE_ARG uint
#define WZ_LOAD(t, i) (wzTables[t].wzWords[i])
#define WZ_STORE(t, i, v) (wzTables[t].wzWords[i] = (v))
#define WZ_ATOMIC_ADD(t, i, v) atomicAdd(wzTables[t].wzWords[i], (v))
#define WZ_ATOMIC_MIN(t, i, v) atomicMin(wzTables[t].wzWords[i], (v))
#define WZ_ATOMIC_MAX(t, i, v) atomicMax(wzTables[t].wzWords[i], (v))
#define WZ_ATOMIC_AND(t, i, v) atomicAnd(wzTables[t].wzWords[i], (v))
#define WZ_ATOMIC_OR(t, i, v) atomicOr(wzTables[t].wzWords[i], (v))
#define WZ_ATOMIC_XOR(t, i, v) atomicXor(wzTables[t].wzWords[i], (v))
#define WZ_ATOMIC_EXCHANGE(t, i, v) atomicExchange(wzTables[t].wzWords[i], (v))
#define WZ_ATOMIC_COMP_SWAP(t, i, c, v) atomicCompSwap(wzTables[t].wzWords[i], (c), (v))
#ifndef WZ_SPIN_LIMIT
#define WZ_SPIN_LIMIT 60000
#endif
uint64_t wzLoad64(uint t, uint e) {
  return packUint2x32(uvec2(wzTables[t].wzWords[2u * e], wzTables[t].wzWords[2u * e + 1u]));
}
void wzStoreByte(uint t, uint b, uint v) {
  uint shift = (b & 3u) * 8u;
  atomicAnd(wzTables[t].wzWords[b >> 2u], ~(0xFFu << shift));
  atomicOr(wzTables[t].wzWords[b >> 2u], (v & 0xFFu) << shift);
}
// One attempt: take the lock, do the work, release; false when it was taken.
bool wzTryMax64(uint t, uint lo, uint hi, uint64_t value, inout uint64_t result) {
  uint k = atomicOr(wzTables[t].wzWords[hi], 1u);
  if ((k & 1u) != 0u) return false;
  uint d = atomicAdd(wzTables[t].wzWords[lo], 0u);
  result = packUint2x32(uvec2(d, k));
  if (value > result) {
    atomicExchange(wzTables[t].wzWords[lo], unpackUint2x32(value).x);
    memoryBarrier();
    atomicExchange(wzTables[t].wzWords[hi], unpackUint2x32(value).y & ~1u);
  } else {
    atomicAnd(wzTables[t].wzWords[hi], ~1u);
  }
  return true;
}
bool wzAtomicMax64(uint t, uint e, uint64_t value, out uint64_t result) {
  uint lo = 2u * e;
  uint hi = lo + 1u;
  bool done = false;
  result = uint64_t(0);
  for (int spin = 0; spin < WZ_SPIN_LIMIT && !done; ++spin) {
    done = wzTryMax64(t, lo, hi, value, result);
    if (!done) done = wzTryMax64(t, lo, hi, value, result);
    if (!done) done = wzTryMax64(t, lo, hi, value, result);
    if (!done) done = wzTryMax64(t, lo, hi, value, result);
    if (!done) done = wzTryMax64(t, lo, hi, value, result);
    if (!done) done = wzTryMax64(t, lo, hi, value, result);
    if (!done) done = wzTryMax64(t, lo, hi, value, result);
    if (!done) done = wzTryMax64(t, lo, hi, value, result);
  }
  return done;
}
)";

}  // namespace

BindlessPath bindlessPath() {
    if (!s_Decided) {
        s_Decided = true;
        const char* forced = std::getenv("UPF_NV_BINDLESS");
        if (forced != nullptr && std::strcmp(forced, "native") == 0) {
            s_Path = BindlessPath::Native;
        } else if (forced != nullptr && std::strcmp(forced, "emulated") == 0) {
            s_Path = BindlessPath::Emulated;
        } else {
            const bool all = glymIsAdvertised("GL_NV_shader_buffer_load") &&
                             glymIsAdvertised("GL_NV_shader_buffer_store") &&
                             glymIsAdvertised("GL_NV_gpu_shader5");
            s_Path = all ? BindlessPath::Native : BindlessPath::Emulated;
        }
    }
    return s_Path;
}

bool bindlessEmulated() { return bindlessPath() == BindlessPath::Emulated; }

int bindlessTableCapacity() { return bindlessEmulated() ? capacity() : 0; }

std::string glslBindlessHeader(unsigned nvExtensions) {
    std::string text;
    if (!bindlessEmulated()) {
        if (nvExtensions & GLSL_NV_SHADER_BUFFER_LOAD) text += "#extension GL_NV_shader_buffer_load : enable\n";
        if (nvExtensions & GLSL_NV_SHADER_BUFFER_STORE) text += "#extension GL_NV_shader_buffer_store : enable\n";
        if (nvExtensions & GLSL_NV_GPU_SHADER5) text += "#extension GL_NV_gpu_shader5 : enable\n";
        return text + NATIVE_TEXT;
    }
    text += "#extension GL_ARB_shader_storage_buffer_object : require\n";
    text += "#extension GL_ARB_gpu_shader_int64 : require\n";
    text += "#define WZ_BINDLESS_EMULATED 1\n";
    text += "#define uint32_t uint\n#define int32_t int\n";
    text += "layout(std430, binding = 0) coherent buffer wzTableBlock { uint wzWords[]; } wzTables[" +
            std::to_string(capacity()) + "];\n";
    return text + EMULATED_TEXT;
}

namespace nvEmulation {

void APIENTRY makeBufferResident(GLenum, GLenum) {}
void APIENTRY makeBufferNonResident(GLenum) {}
GLboolean APIENTRY isBufferResident(GLenum) { return GL_TRUE; }

void APIENTRY getBufferParameterui64v(GLenum target, GLenum pname, GLuint64EXT* params) {
    if (params == nullptr) return;
    *params = 0;
    const GLenum query = bindingQueryOf(target);
    if (pname != GL_BUFFER_GPU_ADDRESS_NV || query == 0) {
        report("unsupported buffer query");
        return;
    }
    GLint buffer = 0;
    glGetIntegerv(query, &buffer);
    if (buffer == 0) {
        report("no buffer bound to the queried target");
        return;
    }
    const int slot = slotFor(GLuint(buffer));
    if (slot < 0) {
        report("no free storage-buffer slot");
        return;
    }
    if (core().bindBufferBase) core().bindBufferBase(GL_SHADER_STORAGE_BUFFER, GLuint(slot), GLuint(buffer));
    *params = (uint64_t(slot + 1) << 32) | uint64_t(GLuint(buffer));
}

int slotOfAddress(uint64_t address) {
    const int64_t slot = int64_t(address >> 32) - 1;
    return (slot >= 0 && slot < capacity()) ? int(slot) : -1;
}

void APIENTRY uniformui64(GLint location, GLuint64EXT value) {
    const int slot = slotOfAddress(value);
    if (slot < 0) {
        report("address that no buffer of this run produced");
        return;
    }
    // Rebinding here keeps the slot right even if other code rebound it.
    const GLuint buffer = GLuint(value & 0xFFFFFFFFu);
    s_SlotBuffer[slot] = buffer;
    if (core().bindBufferBase) core().bindBufferBase(GL_SHADER_STORAGE_BUFFER, GLuint(slot), buffer);
    if (core().uniform1ui) core().uniform1ui(location, GLuint(slot));
}

}  // namespace nvEmulation

}  // namespace glym
