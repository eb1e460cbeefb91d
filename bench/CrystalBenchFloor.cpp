/*
 * Measures what the crystal renderer costs without its inner work. crystalFloorInit patches the
 * render program's own text, and crystalFloorDraw then composites with it from the voxelizer's
 * live tables, so the voxelizer must be set up and the init must have succeeded first.
 * crystalProbeCount works out on the CPU how many probes the cut loop would have walked, and the
 * last function strips insertion from the voxelizer itself.
 */
#include "CrystalBenchFloor.h"

#include <algorithm>
#include <vector>

#include "ColvoxerInterface.h"
#include "ColvoxerPrograms.h"
#include "GLHelpers/GLHelpers.h"

namespace {

using LibWZ::GLHelpers::GLParameter;

struct FloorProgram {
    LibWZ::GLHelpers::GLShader shader;
    GLParameter u_Model, u_View, u_Projection, Offsets, H, M, V, u_HashTable, u_MaxAgeTable, ZNear, ZFar;
};
FloorProgram s_Floor;

// The walk over the column's probes: the floor keeps everything around it.
const char* const PROBE_LOOP = "while (n < maxage) {";
// No unsigned value is below 0u, so the body stays in the text but never runs.
const char* const NO_LOOP = "while (n < 0u) {";

}  // namespace

bool crystalFloorInit(std::string& error) {
    render text;  // never built: only its texts are read
    std::string fragment = text.fragmentSource();
    // Searching from main onwards leaves an equal loop in an earlier function alone. A failed find
    // yields npos, which carries through to the error below whichever of the three texts is
    // absent.
    const size_t main = fragment.find("void main()", fragment.find("RGBA("));
    const size_t at = main == std::string::npos ? main : fragment.find(PROBE_LOOP, main);
    if (at == std::string::npos) {
        error = "the render program's text has no probe loop to cut";
        return false;
    }
    fragment.replace(at, std::string(PROBE_LOOP).size(), NO_LOOP);
    const std::string vertex = text.vertexSource();
    s_Floor.shader.init(vertex.c_str(), fragment.c_str(), nullptr, "render_floor");
    // With the loop dead, the GLSL compiler may drop uniforms that only its body reads, so a name
    // bound below can lack a location.
    s_Floor.shader.setStrict(false);
    struct {
        GLParameter* parameter;
        const char* name;
    } const bindings[] = {{&s_Floor.u_Model, "u_Model"},
                          {&s_Floor.u_View, "u_View"},
                          {&s_Floor.u_Projection, "u_Projection"},
                          {&s_Floor.Offsets, "Offsets"},
                          {&s_Floor.H, "H"},
                          {&s_Floor.M, "M"},
                          {&s_Floor.V, "V"},
                          {&s_Floor.u_HashTable, "u_HashTable"},
                          {&s_Floor.u_MaxAgeTable, "u_MaxAgeTable"},
                          {&s_Floor.ZNear, "ZNear"},
                          {&s_Floor.ZFar, "ZFar"}};
    for (const auto& b : bindings) b.parameter->init(s_Floor.shader, b.name);
    return true;
}

void crystalFloorDraw(int32_t x, int32_t y, uint32_t res, float zNear, float zFar) {
    colvoxerEnd();
    glViewport(x, y, GLsizei(res), GLsizei(res));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Blending was enabled before this push and so stays on after the pop, while the depth test
    // returns to its former state. The depth mask is not part of GL_ENABLE_BIT and is set back by
    // hand.
    glPushAttrib(GL_ENABLE_BIT);
    glDepthMask(GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    FloorProgram& f = s_Floor;
    f.shader.begin();
    f.u_Projection.setMatrix(LibWZ::Math::orthoMatrix(0, 1, 0, 1, -1, 1));
    f.u_View.setMatrix(LibWZ::Math::identityMatrix());
    f.u_Model.setMatrix(LibWZ::Math::identityMatrix());
    f.V.setUInt(res);
    f.H.setUInt(4096);  // the hash side of the crystal renderer
    // Side of the max-age table; crystalProbeCount must use the same value.
    f.M.setUInt(128);
    f.ZNear.setFloat(zNear);
    f.ZFar.setFloat(zFar);
    uint32_t count = 0;
    const LibWZ::Math::Vec2u* offsets = colvoxerOffsets(count);
    f.Offsets.setArray(offsets, int(count));
    f.u_HashTable.setBuffer(*colvoxerTable(0));
    f.u_MaxAgeTable.setBuffer(*colvoxerTable(1));
    glBegin(GL_QUADS);
    glVertex2i(0, 0);
    glVertex2i(1, 0);
    glVertex2i(1, 1);
    glVertex2i(0, 1);
    glEnd();
    f.shader.end();
    glDepthMask(GL_TRUE);
    glPopAttrib();
}

void crystalFloorTerminate() {
    s_Floor.shader.terminate();
}

uint64_t crystalProbeCount(uint32_t res) {
    LibWZ::GLHelpers::GLBuffer* table = colvoxerTable(1);
    std::vector<uint32_t> ages(table->size() / 4);
    table->readBack(ages.data(), table->size());
    const uint32_t m = 128;
    uint64_t probes = 0;
    for (uint32_t y = 0; y < res; ++y) {
        for (uint32_t x = 0; x < res; ++x) {
            // Scales the pixel to its region: at res 512, pixel (300, 8) falls in region (75, 2),
            // entry 75 + 2 * 128 = 331.
            const uint32_t entry = ages[((x * m / res) & (m - 1)) + ((y * m / res) & (m - 1)) * m];
            // An entry is one more than its probe count: 5 gives 4, and 300 is capped at 255.
            // Raising 0 to 1 first keeps the unsigned subtraction from wrapping.
            probes += std::min(255u, std::max(entry, 1u) - 1u);
        }
    }
    return probes;
}

void crystalFloorVoxelizerWithoutInsertion() {
    // The text has to be set before the rebuild that picks it up.
    colvoxerSetComputeData("uint32_t computeData() { discard; return 0u; }\n");
    colvoxerSetInsertMode(1);  // rebuilds the program with that text
}
