#pragma once
// Saves the GL state the fixed-function drawing of the bars touches and puts
// a neutral one in place; the destructor restores everything.
#include <GL/gl.h>

namespace twdetail {

class GLStateGuard {
  public:
    GLStateGuard();
    ~GLStateGuard();
    GLStateGuard(const GLStateGuard&) = delete;
    GLStateGuard& operator=(const GLStateGuard&) = delete;

  private:
    GLint m_Program = 0, m_ActiveTexture = GL_TEXTURE0, m_ClientActiveTexture = GL_TEXTURE0;
    GLint m_VertexArray = 0, m_ArrayBuffer = 0, m_ElementBuffer0 = 0, m_UnpackBuffer = 0;
    GLint m_Texture[2] = {0, 0};
    GLint m_Sampler0 = 0, m_Sampler7 = 0;
    GLint m_Viewport[4] = {0, 0, 0, 0};
    GLint m_Scissor[4] = {0, 0, 0, 0};
};

}  // namespace twdetail
