// Tweak bars: the GL state guard around their drawing.
#include "TweakBarGLState.h"

#include <GL/glext.h>

#include <initializer_list>

// The GL 1.3+ entry points used here are exported by libGL; declare them
// without pulling in a loader (the callers use GLEW, which must not meet
// another loader's names in one file).
extern "C" {
// With C linkage these names match the unmangled symbols that libGL exports; without it the linker
// would look for C++ names.
void glUseProgram(GLuint program);
void glActiveTexture(GLenum texture);
void glClientActiveTexture(GLenum texture);
void glBindVertexArray(GLuint array);
void glBindBuffer(GLenum target, GLuint buffer);
void glBindSampler(GLuint unit, GLuint sampler);
}

namespace twdetail {

// Saves first, then neutralises. The order matters because several queries depend on the active
// texture unit or the bound vertex array, which this constructor changes as it goes.
GLStateGuard::GLStateGuard() {
    glGetIntegerv(GL_CURRENT_PROGRAM, &m_Program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &m_ActiveTexture);
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &m_ClientActiveTexture);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_VertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_ArrayBuffer);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &m_UnpackBuffer);
    glGetIntegerv(GL_VIEWPORT, m_Viewport);
    glGetIntegerv(GL_SCISSOR_BOX, m_Scissor);
    // Texture bindings belong to the active unit, so each unit is selected before it is queried:
    // unit 0 goes to slot 0, unit 7 to slot 1.
    for (int unit : {0, 7}) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_Texture[unit == 0 ? 0 : 1]);
    }
    // The loop leaves unit 7 active, so this reads the sampler of unit 7; unit 0 must be selected
    // before the next query.
    glGetIntegerv(GL_SAMPLER_BINDING, &m_Sampler7);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_SAMPLER_BINDING, &m_Sampler0);

    // The element buffer binding is part of the vertex array object. Array 0 is bound first, so
    // that its own binding is saved and the caller's array is left untouched by the unbinding
    // below.
    glBindVertexArray(0);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &m_ElementBuffer0);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glClientActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // With an unpack buffer bound, GL would take a texture upload's pointer as an offset into that
    // buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindSampler(0, 0);
    // The attribute push above holds these enables, so the pop in the destructor brings back the
    // caller's.
    for (GLenum cap : {GL_TEXTURE_1D,         GL_TEXTURE_3D,
                       GL_TEXTURE_CUBE_MAP,   GL_TEXTURE_RECTANGLE,
                       GL_TEXTURE_GEN_S,      GL_TEXTURE_GEN_T,
                       GL_TEXTURE_GEN_R,      GL_TEXTURE_GEN_Q,
                       GL_LIGHTING,           GL_FOG,
                       GL_ALPHA_TEST,         GL_STENCIL_TEST,
                       GL_DEPTH_TEST,         GL_CULL_FACE,
                       GL_COLOR_LOGIC_OP,     GL_FRAMEBUFFER_SRGB,
                       GL_RASTERIZER_DISCARD, GL_CLIP_DISTANCE0,
                       GL_CLIP_DISTANCE1,     GL_CLIP_DISTANCE2,
                       GL_CLIP_DISTANCE3,     GL_CLIP_DISTANCE4,
                       GL_CLIP_DISTANCE5,     GL_COLOR_MATERIAL,
                       GL_POLYGON_STIPPLE})
        glDisable(cap);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Fixed-function texture coordinates pass through this matrix, so a caller's scaling would
    // distort them.
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

GLStateGuard::~GLStateGuard() {
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glPopClientAttrib();
    // Also restores the caller's matrix mode, so it comes after the texture matrix pop.
    glPopAttrib();
    glBindVertexArray(0);
    // Must happen while array 0 is bound; after the next line it would overwrite the element
    // buffer of the caller's array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(m_ElementBuffer0));
    glBindVertexArray(GLuint(m_VertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_ArrayBuffer));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(m_UnpackBuffer));
    glUseProgram(GLuint(m_Program));
    glActiveTexture(GL_TEXTURE7);
    glBindTexture(GL_TEXTURE_2D, GLuint(m_Texture[1]));
    glBindSampler(7, GLuint(m_Sampler7));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(m_Texture[0]));
    glBindSampler(0, GLuint(m_Sampler0));
    // Comes after the texture binds, which had to switch units themselves.
    glActiveTexture(GLenum(m_ActiveTexture));
    glClientActiveTexture(GLenum(m_ClientActiveTexture));
    glViewport(m_Viewport[0], m_Viewport[1], m_Viewport[2], m_Viewport[3]);
    glScissor(m_Scissor[0], m_Scissor[1], m_Scissor[2], m_Scissor[3]);
}

}  // namespace twdetail
