#pragma once
// The four voxelizer programs and the crystal renderer's compositing program:
// generated classes over GLShader with one GLParameter per uniform, option
// flags that choose pieces of the GLSL text (ColvoxerGLSL.h) and a build
// operation.
//
//   hpvx_voxelizer   inserts the fragments of a pass into the column hash
//   hpvx_slice       inside test of a drawn surface (built, never drawn)
//   hpvx_convert     column hash -> dense byte volume
//   hpvx_clear       empties the hash and its side tables
//   render           composites the columns of the hash over the frame
//                    (the crystal preview; wzcrystal owns the one object)
//
// Build (init): assembles the texts, terminates the previous program when
// rebuilding, compiles and links (a compile error arrives as Fatal with a
// "[caller]" line, a link error as GLException), writes "<name>_auto.vp" and
// "<name>_auto.fp" when the source dump is on, turns strict off (uniforms the
// compiler removed become silent parameters) and binds every parameter. The
// first build also sets H = 1024, M = 256, V = 256 and OpacityThreshold = 0.99
// (render: also InnerDensity 1, InnerOpacity 1, InnerExponent 1.5, InnerColor
// (0.5, 0.5, 0.5) and BkgColor (1, 1, 1), the values its text starts from).
// Every rebuild replaces the GL program, so parameters that other clients
// bound to it must be bound again afterwards.
#include <string>

#include "ColvoxerGLSL.h"
#include "GLHelpers/GLHelpers.h"

namespace colvoxer_detail {

class HpvxProgram : public LibWZ::GLHelpers::GLShader {
public:
    bool firstBuild = true;
    bool sourceDump = false;
    int buildArgs[3] = {0, 0, 0};
    ProgramOptions options;  // early-cull-64, ref, instrumentation, depth cull, ref64

    // The two texts the next build compiles.
    std::string vertexSource() const;
    std::string fragmentSource() const;

protected:
    using Param = LibWZ::GLHelpers::GLParameter;
    struct Binding {
        Param* parameter;
        const char* name;
    };

    HpvxProgram(ProgramKind kind, const char* programName) : m_Kind(kind), m_ProgramName(programName) {}
    // Steps of the build shared by the four classes; "bindings" in table order.
    void build(int a, int b, int c, const Binding* bindings, int count);

    ProgramKind m_Kind;
    const char* m_ProgramName;
    const std::string* m_ComputeData = nullptr;  // the voxelizer's text, else none
};

}  // namespace colvoxer_detail

class hpvx_voxelizer : public colvoxer_detail::HpvxProgram {
public:
    hpvx_voxelizer() : HpvxProgram(colvoxer_detail::ProgramKind::Voxelizer, "hpvx_voxelizer") {
        m_ComputeData = &computeData;
    }
    hpvx_voxelizer(const hpvx_voxelizer&) = delete;
    hpvx_voxelizer& operator=(const hpvx_voxelizer&) = delete;
    void init(int a, int b, int c);

    Param u_Model, u_View, u_Projection, u_ZNear, u_ZFar, Offsets, H, M, V, OpacityThreshold, u_HashTable,
        u_VoxelDataTable, u_MaxAgeTable, u_DepthCullTable, u_NumCulledTable, u_NumIterTable;
    std::string computeData;  // GLSL of "uint32_t computeData()", placed after the header
};

class hpvx_slice : public colvoxer_detail::HpvxProgram {
public:
    hpvx_slice() : HpvxProgram(colvoxer_detail::ProgramKind::Slice, "hpvx_slice") {}
    void init(int a, int b, int c);

    Param u_Model, u_View, u_Projection, Offsets, H, M, V, OpacityThreshold, u_HashTable, u_VoxelDataTable,
        u_MaxAgeTable, u_DepthCullTable, u_NumCulledTable, u_NumIterTable;
};

class hpvx_convert : public colvoxer_detail::HpvxProgram {
public:
    hpvx_convert() : HpvxProgram(colvoxer_detail::ProgramKind::Convert, "hpvx_convert") {}
    void init(int a, int b, int c);

    Param u_Model, u_View, u_Projection, Offsets, H, M, V, OpacityThreshold, u_HashTable, u_VoxelDataTable,
        u_MaxAgeTable, u_DepthCullTable, u_NumCulledTable, u_NumIterTable, u_Volume;
};

class hpvx_clear : public colvoxer_detail::HpvxProgram {
public:
    hpvx_clear() : HpvxProgram(colvoxer_detail::ProgramKind::Clear, "hpvx_clear") {}
    void init(int a, int b, int c);

    Param u_Projection, Offsets, H, M, V, OpacityThreshold, u_HashTable, u_VoxelDataTable, u_MaxAgeTable,
        u_DepthCullTable, u_NumCulledTable, u_NumIterTable;
};

class render : public colvoxer_detail::HpvxProgram {
public:
    render() : HpvxProgram(colvoxer_detail::ProgramKind::Render, "render") {}
    render(const render&) = delete;
    render& operator=(const render&) = delete;
    void init(int a, int b, int c);

    Param u_Model, u_View, u_Projection, Offsets, H, M, V, OpacityThreshold, u_HashTable, u_VoxelDataTable,
        u_MaxAgeTable, u_DepthCullTable, u_NumCulledTable, u_NumIterTable, InnerDensity, InnerOpacity,
        InnerExponent, InnerColor, BkgColor, ZNear, ZFar;
};
