#pragma once
// Bindless global memory for shaders: GL_NV_shader_buffer_load / _store and
// GL_NV_gpu_shader5 where the driver has them, otherwise a stand-in over shader
// storage buffers (Mesa llvmpipe, for instance).
//
//   [X] path chosen once, before the first shader is built: native when the
//       driver advertises all three extensions; UPF_NV_BINDLESS=native or
//       UPF_NV_BINDLESS=emulated forces either path
//   [X] emulated glGetBufferParameterui64vNV: the buffer gets a storage-buffer
//       binding slot; its "address" encodes slot and buffer name
//   [X] emulated glUniformui64NV: sets the slot index into the uint uniform
//   [X] emulated glMakeBufferResidentNV / NonResident / IsBufferResident (no-ops)
//   [ ] the other GL_NV_shader_buffer_load entry points (not used; calling one
//       ends the process with a "not in this driver" line)
//   [X] GLSL text for both paths: same table names and access macros
//
// GLSL interface (text of glslBindlessHeader, placed right after #version):
//   WZ_TABLE(name)               declares a table uniform (a coherent
//                                uint32_t pointer, or a slot index)
//   WZ_TABLE_ARG                 the type of a table as a function parameter
//   WZ_LOAD(t, i), WZ_STORE(t, i, v)             32-bit word i of table t
//   WZ_ATOMIC_ADD / _MIN / _MAX / _AND / _OR / _XOR / _EXCHANGE (t, i, v),
//   WZ_ATOMIC_COMP_SWAP(t, i, compare, v)        32-bit atomics, old value
//   wzLoad64(t, e)               64-bit entry e (words 2e low, 2e+1 high)
//   wzStoreByte(t, b, v)         byte b of table t: a byte store through the
//                                pointer; emulated, atomicAnd/atomicOr on its word
//   bool wzAtomicMax64(t, e, value, out result)  64-bit atomic maximum of
//       entry e; result = the value replaced or the larger value found.
//       Emulated: bit 0 of the high word (the key's reserved lock bit) is the
//       entry's lock, taken and released within one loop iteration; false when
//       WZ_SPIN_LIMIT attempts found it locked (the caller fails the insertion).
//       Native: compare-and-swap loop, always true.
//   WZ_BINDLESS_EMULATED         defined (1) on the emulated path only
//   uint32_t, int32_t, uint64_t  available on both paths
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <string>

namespace glym {

enum class BindlessPath { Native, Emulated };

// The path, decided at the first call (a current context is needed for the
// driver's extension string) and kept for the rest of the run.
BindlessPath bindlessPath();
bool bindlessEmulated();

// Extensions a shader enables on the native path.
enum : unsigned {
    GLSL_NV_SHADER_BUFFER_LOAD = 1u,
    GLSL_NV_SHADER_BUFFER_STORE = 2u,
    GLSL_NV_GPU_SHADER5 = 4u,
    GLSL_NV_ALL = 7u,
};

// Extension lines, declarations and macros of the chosen path (see above);
// "nvExtensions" selects the #extension lines of the native path.
std::string glslBindlessHeader(unsigned nvExtensions = GLSL_NV_ALL);

// Number of storage-buffer slots the emulated path offers (the size of the
// GLSL table array); 0 on the native path.
int bindlessTableCapacity();

namespace nvEmulation {
void APIENTRY makeBufferResident(GLenum target, GLenum access);
void APIENTRY makeBufferNonResident(GLenum target);
GLboolean APIENTRY isBufferResident(GLenum target);
void APIENTRY getBufferParameterui64v(GLenum target, GLenum pname, GLuint64EXT* params);
void APIENTRY uniformui64(GLint location, GLuint64EXT value);
// The slot that an emulated address designates, or -1.
int slotOfAddress(uint64_t address);
}  // namespace nvEmulation

}  // namespace glym
