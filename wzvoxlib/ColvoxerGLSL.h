#pragma once
// GLSL text of the four voxelizer programs and of the crystal renderer's
// compositing program, as pieces that the program classes assemble according
// to their options:
//
//   vertex stages        voxelizer, transform (slice, convert), clear, render
//   headers              one per program: version, extensions, inputs
//   library              constants, packing, address functions, uniforms, tables
//   insertion routines   ref (32-bit), ref64, early_cull_64 (+ two lock variants)
//   lookup routines      findNext, isInsideObject, isInHash
//   mains                voxelizer, slice, convert, clear, render
//
// Tables are reached through the graphics library's bindless access macros
// (native NV pointers or emulated storage buffers), so every piece is the
// same text on both paths.
#include <functional>
#include <string>

namespace colvoxer_detail {

enum class ProgramKind { Voxelizer, Slice, Convert, Clear, Render };

// Options of one program, in their declaration order.
struct ProgramOptions {
    bool earlyCull64 = false;
    bool ref = false;
    bool instrumentation = false;
    bool depthCull = false;
    bool ref64 = false;
};

// Extensions that a program's header asks of the native bindless path
// (the values of glym's GLSL_NV_* flags).
namespace glym_flags {
constexpr unsigned LOAD = 1u, STORE = 2u, SHADER5 = 4u;
}
// Text placed right after "#version": the bindless extension lines, table
// declaration and access macros (glym::glslBindlessHeader in the program).
using BindlessHeader = std::function<std::string(unsigned nvExtensions)>;

// Default data function: the 32-bit routine never stores it.
extern const char* const DEFAULT_COMPUTE_DATA;  // "uint32_t computeData() { return 0; }\n"

// The insertion define line chosen by the options (ref wins, then ref64,
// then early-cull-64; ref when none is on).
std::string insertionDefine(const ProgramOptions& options);

// Vertex text of a program [fixed per program].
std::string vertexText(ProgramKind kind);

// Fragment text of a program: header, computeData text (voxelizer only),
// library, insertion define, insertion routines, lookup routines, main.
// On the emulated path ("emulated" true) every program is compiled as GLSL
// 4.30: the storage-buffer stand-in needs its memory barriers, which GLSL 4.20
// lacks.
std::string fragmentText(ProgramKind kind, const ProgramOptions& options, const std::string& computeData,
                         const BindlessHeader& bindlessHeader, bool emulated);

}  // namespace colvoxer_detail
