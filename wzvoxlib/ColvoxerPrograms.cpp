/*
 * Assembles, compiles and binds the GLSL programs declared in the header. Each init lists its own
 * uniforms in a table that pairs a parameter member with its GLSL name, and hands it to the shared
 * build. That step generates both texts from the program kind and the current options, replaces
 * any earlier GL program and binds the parameters by name. Changes to the options or to the
 * computeData text therefore take effect at the next init, not at once.
 */
#include "ColvoxerPrograms.h"

#include <fstream>

#include "glyM/NvBindless.h"

namespace colvoxer_detail {

namespace {

// Translates this module's extension bits into glym's own flags, so the GLSL text code does not
// depend on glym. For example, LOAD | SHADER5 (1 | 4 = 5) sets the shader-buffer-load and
// gpu-shader5 flags and leaves store out.
std::string bindlessHeader(unsigned nvExtensions) {
    unsigned flags = 0;
    if (nvExtensions & glym_flags::LOAD) flags |= glym::GLSL_NV_SHADER_BUFFER_LOAD;
    if (nvExtensions & glym_flags::STORE) flags |= glym::GLSL_NV_SHADER_BUFFER_STORE;
    if (nvExtensions & glym_flags::SHADER5) flags |= glym::GLSL_NV_GPU_SHADER5;
    return glym::glslBindlessHeader(flags);
}

void dumpText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (out) out << text;  // a dump that cannot be written is skipped
}

}  // namespace

std::string HpvxProgram::vertexSource() const { return vertexText(m_Kind); }

std::string HpvxProgram::fragmentSource() const {
    // m_ComputeData points at the voxelizer's public string, so the text is read afresh at each
    // build; the other programs have a null pointer and pass an empty string.
    return fragmentText(m_Kind, options, m_ComputeData ? *m_ComputeData : std::string(), bindlessHeader,
                        glym::bindlessEmulated());
}

void HpvxProgram::build(int a, int b, int c, const Binding* bindings, int count) {
    // The arguments are recorded on the first build only; a rebuild keeps the recorded values
    // whatever it is passed.
    if (firstBuild) {
        buildArgs[0] = a;
        buildArgs[1] = b;
        buildArgs[2] = c;
    }
    // Both texts are made before the old program is terminated, so an exception during assembly
    // leaves that program in place.
    const std::string vertex = vertexSource();
    const std::string fragment = fragmentSource();
    if (!firstBuild) terminate();
    GLShader::init(vertex.c_str(), fragment.c_str(), nullptr, m_ProgramName);
    // Reached after a successful compile and link, since a failure leaves through an exception.
    // The names are relative, so the files land in the working directory and each build overwrites
    // the last.
    if (sourceDump) {
        dumpText(std::string(m_ProgramName) + "_auto.vp", vertex);
        dumpText(std::string(m_ProgramName) + "_auto.fp", fragment);
    }
    // Must precede the binding loop: the programs share one uniform library but use different
    // parts of it, so some names in a table may have been removed by the compiler.
    setStrict(false);
    for (int i = 0; i < count; ++i) bindings[i].parameter->init(*this, bindings[i].name);
    if (firstBuild) {
        // The GLSL defaults, written once so that a queried value is defined
        // whatever the driver did with the initialisers.
        begin();
        // Matching by name lets one list of defaults serve all the programs; a name missing from a
        // table is simply not written. On a rebuild this block is skipped and uniforms start from
        // the text's initialisers, so values set earlier must be set again.
        for (int i = 0; i < count; ++i) {
            const std::string name = bindings[i].name;
            if (name == "H") bindings[i].parameter->setUInt(1024);
            if (name == "M") bindings[i].parameter->setUInt(256);
            if (name == "V") bindings[i].parameter->setUInt(256);
            if (name == "OpacityThreshold") bindings[i].parameter->setFloat(0.99f);
            if (name == "InnerDensity" || name == "InnerOpacity") bindings[i].parameter->setFloat(1.0f);
            if (name == "InnerExponent") bindings[i].parameter->setFloat(1.5f);
            if (name == "InnerColor") bindings[i].parameter->setVector(LibWZ::Math::Vec3f(0.5f, 0.5f, 0.5f));
            if (name == "BkgColor") bindings[i].parameter->setVector(LibWZ::Math::Vec3f(1.0f, 1.0f, 1.0f));
        }
        end();
    }
    // Cleared last, so a first build that throws is repeated in full by the next init, without a
    // terminate.
    firstBuild = false;
}

}  // namespace colvoxer_detail

void hpvx_voxelizer::init(int a, int b, int c) {
    const Binding bindings[] = {
        {&u_Model, "u_Model"}, {&u_View, "u_View"}, {&u_Projection, "u_Projection"}, {&u_ZNear, "u_ZNear"},
        {&u_ZFar, "u_ZFar"}, {&Offsets, "Offsets"}, {&H, "H"}, {&M, "M"}, {&V, "V"},
        {&OpacityThreshold, "OpacityThreshold"}, {&u_HashTable, "u_HashTable"},
        {&u_VoxelDataTable, "u_VoxelDataTable"}, {&u_MaxAgeTable, "u_MaxAgeTable"},
        {&u_DepthCullTable, "u_DepthCullTable"}, {&u_NumCulledTable, "u_NumCulledTable"},
        {&u_NumIterTable, "u_NumIterTable"}};
    // The count comes from the array itself, 16 entries here, so a new uniform needs a Param
    // member and a table row but no change to this call. The table can live on the stack because
    // build uses it before returning, and the names are string literals.
    build(a, b, c, bindings, int(sizeof bindings / sizeof bindings[0]));
}

void hpvx_slice::init(int a, int b, int c) {
    const Binding bindings[] = {
        {&u_Model, "u_Model"}, {&u_View, "u_View"}, {&u_Projection, "u_Projection"}, {&Offsets, "Offsets"},
        {&H, "H"}, {&M, "M"}, {&V, "V"}, {&OpacityThreshold, "OpacityThreshold"},
        {&u_HashTable, "u_HashTable"}, {&u_VoxelDataTable, "u_VoxelDataTable"},
        {&u_MaxAgeTable, "u_MaxAgeTable"}, {&u_DepthCullTable, "u_DepthCullTable"},
        {&u_NumCulledTable, "u_NumCulledTable"}, {&u_NumIterTable, "u_NumIterTable"}};
    build(a, b, c, bindings, int(sizeof bindings / sizeof bindings[0]));
}

void hpvx_convert::init(int a, int b, int c) {
    const Binding bindings[] = {
        {&u_Model, "u_Model"}, {&u_View, "u_View"}, {&u_Projection, "u_Projection"}, {&Offsets, "Offsets"},
        {&H, "H"}, {&M, "M"}, {&V, "V"}, {&OpacityThreshold, "OpacityThreshold"},
        {&u_HashTable, "u_HashTable"}, {&u_VoxelDataTable, "u_VoxelDataTable"},
        {&u_MaxAgeTable, "u_MaxAgeTable"}, {&u_DepthCullTable, "u_DepthCullTable"},
        {&u_NumCulledTable, "u_NumCulledTable"}, {&u_NumIterTable, "u_NumIterTable"}, {&u_Volume, "u_Volume"}};
    build(a, b, c, bindings, int(sizeof bindings / sizeof bindings[0]));
}

// This program has no u_Model or u_View parameter, so its table starts at u_Projection.
void hpvx_clear::init(int a, int b, int c) {
    const Binding bindings[] = {
        {&u_Projection, "u_Projection"}, {&Offsets, "Offsets"}, {&H, "H"}, {&M, "M"}, {&V, "V"},
        {&OpacityThreshold, "OpacityThreshold"}, {&u_HashTable, "u_HashTable"},
        {&u_VoxelDataTable, "u_VoxelDataTable"}, {&u_MaxAgeTable, "u_MaxAgeTable"},
        {&u_DepthCullTable, "u_DepthCullTable"}, {&u_NumCulledTable, "u_NumCulledTable"},
        {&u_NumIterTable, "u_NumIterTable"}};
    build(a, b, c, bindings, int(sizeof bindings / sizeof bindings[0]));
}

// ZNear and ZFar get no default in build, unlike the Inner and BkgColor parameters, so the caller
// has to supply them.
void render::init(int a, int b, int c) {
    const Binding bindings[] = {
        {&u_Model, "u_Model"}, {&u_View, "u_View"}, {&u_Projection, "u_Projection"}, {&Offsets, "Offsets"},
        {&H, "H"}, {&M, "M"}, {&V, "V"}, {&OpacityThreshold, "OpacityThreshold"},
        {&u_HashTable, "u_HashTable"}, {&u_VoxelDataTable, "u_VoxelDataTable"},
        {&u_MaxAgeTable, "u_MaxAgeTable"}, {&u_DepthCullTable, "u_DepthCullTable"},
        {&u_NumCulledTable, "u_NumCulledTable"}, {&u_NumIterTable, "u_NumIterTable"},
        {&InnerDensity, "InnerDensity"}, {&InnerOpacity, "InnerOpacity"}, {&InnerExponent, "InnerExponent"},
        {&InnerColor, "InnerColor"}, {&BkgColor, "BkgColor"}, {&ZNear, "ZNear"}, {&ZFar, "ZFar"}};
    build(a, b, c, bindings, int(sizeof bindings / sizeof bindings[0]));
}
