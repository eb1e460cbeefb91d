// The crystal preview renderer.
//
//   state            process-wide, private to this file
//   surface shading  the voxelizer's computeData text
//   initialisation   crystalInit, crystalTerminate
//   settings         matrices, light, origin, inner medium
//   the frame        crystalBeginVoxelize .. crystalDraw
#include "Crystal.h"

#include <iostream>

#include "ColvoxerInterface.h"
#include "ColvoxerPrograms.h"
#include "GLHelpers/GLHelpers.h"
#include "Math/Tuple.h"
#include "System/Errors.h"

using LibWZ::GLHelpers::GLParameter;
using LibWZ::Math::Mat4x4f;
using LibWZ::Math::Vec3f;

namespace {

// === State

uint32_t s_Res = 1024;
const uint32_t s_HRes = 4096;
float s_ZNear = 0.01f;
float s_ZFar = 20.0f;
int32_t s_ViewportOrigin[2] = {0, 0};
Vec3f s_LightPos(0.0f, 0.0f, 0.0f);
Mat4x4f s_Projection(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
Mat4x4f s_View(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
GLParameter s_ColorParam;
GLParameter s_OpacityParam;
GLParameter s_LightPosParam;
render s_Render;

// Whether the last crystalInit left a complete renderer (programs, voxelizer
// and bound surface parameters that match each other).
bool s_Ready = false;

// The open voxelization pass and what it changed, so that a failure inside it
// can give the caller back a usable GL state.
struct PassState {
    bool open = false;
    GLint viewport[4] = {0, 0, 0, 0};
    bool depthTest = false;
    bool cullFace = false;
};
PassState s_Pass;

const char* const SOURCE = "wzcrystal";

// === Surface shading: colour and opacity of a fragment, packed red in the
// top byte, opacity in the bottom byte (the order render unpacks).
const char* const SURFACE_SHADING = R"(
uniform vec3 Color = vec3(1.0, 0.0, 0.0);
uniform float Opacity = 0.3;
uniform vec3 LightPos = vec3(0.0, 0.0, 1.0);
uint32_t computeData()
{
  vec3 n = normalize(v_Normal);
  vec3 v = normalize(v_View);
  vec3 l = normalize(LightPos - v_View);
  vec3 r = reflect(l, n);
  float spec = pow(max(0.0, dot(v, r)), 100.0);
  float diff = max(0.0, dot(n, l));
  vec3 color = clamp(Color * diff + vec3(spec), 0.0, 1.0);
  float opacity = min(1.0, Opacity + spec);
  return (uint(color.r * 255.0) << 24u) + (uint(color.g * 255.0) << 16u) + (uint(color.b * 255.0) << 8u) +
         uint(opacity * 255.0);
}
)";

Mat4x4f matrixOf(const float* m) {
    Mat4x4f r;
    for (unsigned i = 0; i < 16; ++i) r[i] = m[i];
    return r;
}

void bindSurfaceParameters() {
    hpvx_voxelizer& program = colvoxerProgram();
    s_ColorParam.init(program, "Color");
    s_OpacityParam.init(program, "Opacity");
    s_LightPosParam.init(program, "LightPos");
}

// Reads and drops the pending OpenGL errors: they have been reported by the
// exception that is on its way to the caller.
void dropGLErrors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Gives the caller back the state it had before crystalBeginVoxelize: the
// pass is ended (window framebuffer, no program current), the viewport and
// the depth-test and face-culling enables restored. Never throws.
void abandonPass() {
    if (!s_Pass.open) return;
    s_Pass.open = false;
    dropGLErrors();
    try {
        colvoxerEnd();
    } catch (const LibWZ::Errors::Fatal&) {
        colvoxerProgram().end();
    }
    dropGLErrors();
    glViewport(s_Pass.viewport[0], s_Pass.viewport[1], s_Pass.viewport[2], s_Pass.viewport[3]);
    if (s_Pass.depthTest) glEnable(GL_DEPTH_TEST);
    if (s_Pass.cullFace) glEnable(GL_CULL_FACE);
}

// Runs one setter of the render program between begin and end; a failure
// leaves no program current.
template <typename F>
void withRender(F&& set) {
    s_Render.begin();
    try {
        set();
    } catch (const LibWZ::Errors::Fatal&) {
        s_Render.end();
        throw;
    }
    s_Render.end();
}

// Runs f inside the pass; a failure abandons the pass before it goes on to
// the caller.
template <typename F>
void inPass(F&& f) {
    try {
        f();
    } catch (const LibWZ::Errors::Fatal&) {
        abandonPass();
        throw;
    }
}

}  // namespace

// === Initialisation

void crystalInit(uint32_t res, float zNear, float zFar) {
    try {
        s_Render.init(0, 0, 0);
        colvoxerSetComputeData(SURFACE_SHADING);
        colvoxerSetInsertMode(1);
        colvoxerInit(res, s_HRes, false);
        bindSurfaceParameters();
        // The sizes change only with the voxelizer that they describe.
        s_Res = res;
        s_ZNear = zNear;
        s_ZFar = zFar;
        s_Ready = true;
    } catch (const LibWZ::Errors::Fatal& e) {
        std::cerr << e.message() << std::endl;
        // A failure after the voxelizer's programs were rebuilt leaves the
        // previous object current with new programs: the surface parameters
        // follow the new voxelizer program, or the next frame's colours
        // would go to a deleted one.
        bool bound = false;
        if (colvoxerProgram().isReady()) {
            try {
                bindSurfaceParameters();
                bound = true;
            } catch (const LibWZ::Errors::Fatal&) {
            }
        }
        s_Ready = s_Ready && bound && s_Render.isReady() && colvoxerReady();
        dropGLErrors();
    }
}

void crystalTerminate() {
    s_Ready = false;
    s_Pass.open = false;
    s_Render.terminate();
    colvoxerRelease();
}

bool crystalReady() {
    return s_Ready;
}

// === Settings

void crystalSetViewportOrigin(int32_t x, int32_t y) {
    s_ViewportOrigin[0] = x;
    s_ViewportOrigin[1] = y;
}

void crystalSetProjection(const float* projection16) {
    s_Projection = matrixOf(projection16);
}

void crystalSetView(const float* view16) {
    s_View = matrixOf(view16);
}

void crystalSetLightPos(const float* position3) {
    s_LightPos = Vec3f(position3[0], position3[1], position3[2]);
}

void crystalSetInnerColor(float red, float green, float blue) {
    withRender([&] { s_Render.InnerColor.setVector(Vec3f(red, green, blue)); });
}

void crystalSetInnerExponent(float exponent) {
    withRender([&] { s_Render.InnerExponent.setFloat(exponent); });
}

void crystalSetInnerDensity(float density) {
    withRender([&] { s_Render.InnerDensity.setFloat(density); });
}

// === The frame

void crystalBeginVoxelize(float red, float green, float blue) {
    s_Pass = PassState();
    glGetIntegerv(GL_VIEWPORT, s_Pass.viewport);
    s_Pass.depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    s_Pass.cullFace = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    s_Pass.open = true;
    inPass([&] {
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        withRender([&] { s_Render.BkgColor.setVector(Vec3f(red, green, blue)); });
        colvoxerClear();
        colvoxerBegin(s_View.raw(), s_Projection.raw(), s_ZNear, s_ZFar);
    });
}

void crystalSetModel(const float* model16) {
    if (!s_Pass.open) {
        colvoxerSetModel(model16);  // throws the parameter guard's message
        return;
    }
    inPass([&] { colvoxerSetModel(model16); });
}

void crystalSetSurface(float red, float green, float blue, float opacity) {
    auto set = [&] {
        s_LightPosParam.setVector(s_View * s_LightPos);
        s_OpacityParam.setFloat(opacity);
        s_ColorParam.setVector(Vec3f(red, green, blue));
    };
    if (!s_Pass.open) {
        set();  // throws the parameter guard's message
        return;
    }
    inPass(set);
}

void crystalDraw() {
    if (!s_Pass.open)
        throw LibWZ::Errors::Fatal("crystalDraw - no voxelization pass (crystalBeginVoxelize first)");
    inPass([] { colvoxerEnd(); });
    s_Pass.open = false;

    const GLboolean blendWas = glIsEnabled(GL_BLEND);
    glViewport(s_ViewportOrigin[0], s_ViewportOrigin[1], GLsizei(s_Res), GLsizei(s_Res));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPushAttrib(GL_ENABLE_BIT);
    glDepthMask(GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    try {
        s_Render.begin();
        s_Render.u_Projection.setMatrix(LibWZ::Math::orthoMatrix(0, 1, 0, 1, -1, 1));
        s_Render.u_View.setMatrix(LibWZ::Math::identityMatrix());
        s_Render.u_Model.setMatrix(LibWZ::Math::identityMatrix());
        s_Render.V.setUInt(s_Res);
        s_Render.H.setUInt(s_HRes);
        s_Render.M.setUInt(128);
        s_Render.ZNear.setFloat(s_ZNear);
        s_Render.ZFar.setFloat(s_ZFar);
        uint32_t count = 0;
        const LibWZ::Math::Vec2u* offsets = colvoxerOffsets(count);
        s_Render.Offsets.setArray(offsets, int(count));
        LibWZ::GLHelpers::checkGLError(SOURCE, __LINE__);
        s_Render.u_HashTable.setBuffer(*colvoxerTable(0));
        s_Render.u_MaxAgeTable.setBuffer(*colvoxerTable(1));
        glBegin(GL_QUADS);
        glVertex2i(0, 0);
        glVertex2i(1, 0);
        glVertex2i(1, 1);
        glVertex2i(0, 1);
        glEnd();
    } catch (const LibWZ::Errors::Fatal&) {
        // Nothing was composited: the frame keeps the blending it had.
        s_Render.end();
        glDepthMask(GL_TRUE);
        glPopAttrib();
        if (!blendWas) glDisable(GL_BLEND);
        dropGLErrors();
        throw;
    }
    s_Render.end();
    glDepthMask(GL_TRUE);
    glPopAttrib();
}
