/*
 * Builds off-screen framebuffers and switches drawing into and out of them. The factory fills a
 * counted target step by step, recording each OpenGL name in it at once, so the target's
 * destructor cleans up after a failure at any step. Users then draw between bind() and unbind()
 * and sample the textures afterwards. Creation and unbind() both change the current framebuffer
 * and can change the current 2D texture, so callers must not count on earlier bindings.
 */
#include "GPUTex_CompilePolicy_GL.h"

#include "../glyM/NvBindless.h"

GLYM_DECLARE_COMMON_SET()

namespace LibWZ {
namespace GPUTex {

RenderTarget2D::~RenderTarget2D() {
    if (m_Count > 0) glDeleteTextures(GLsizei(m_Count), m_Textures);
    if (m_Framebuffer != 0) glDeleteFramebuffersEXT(1, &m_Framebuffer);
    if (m_Depth != 0) glDeleteRenderbuffersEXT(1, &m_Depth);
}

GLuint RenderTarget2D::texture(uint32_t i) const {
    Errors::assertFatal(i < m_Count, "i < count", __FILE__, __LINE__);
    return m_Textures[i];
}

void RenderTarget2D::bind() {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffer);
    // Entry i sends fragment output i to colour attachment i; a target of 2 textures uses the
    // first two entries.
    if (m_Count > 0) {
        static const GLenum ATTACHMENTS[MAX_TEXTURES] = {GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT,
                                                          GL_COLOR_ATTACHMENT2_EXT, GL_COLOR_ATTACHMENT3_EXT};
        glDrawBuffersARB(GLsizei(m_Count), ATTACHMENTS);
    }
}

void RenderTarget2D::unbind(GLenum target) {
    // Drawing writes level 0 only, so the smaller levels are stale until rebuilt here.
    if (m_Mipmapped) {
        for (uint32_t i = 0; i < m_Count; ++i) {
            glBindTexture(GL_TEXTURE_2D, m_Textures[i]);
            glGenerateMipmapEXT(GL_TEXTURE_2D);
        }
    }
    // llvmpipe lets two dependent passes into one framebuffer race: the
    // storage-buffer writes of this pass must land before the next one reads.
    if (glym::bindlessEmulated()) glFinish();
    glBindFramebufferEXT(target, 0);
}

RenderTarget2D_Ptr GL_CompilePolicy::createRenderTarget2D(int width, int height, uint32_t flags, uint32_t num) {
    GLint maxRenterTargets = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS_EXT, &maxRenterTargets);
    // The limit itself is excluded: with a maximum of 8 this lets 1 to 7 through, and the next
    // check cuts that to 4.
    Errors::assertFatal(num < uint32_t(maxRenterTargets) && num > 0, "num <uint(maxRenterTargets) && num > 0",
                        __FILE__, __LINE__);
    // The target has four texture slots; a driver allowing more attachments
    // must not let a caller write past them.
    Errors::assertFatal(num <= RenderTarget2D::MAX_TEXTURES, "num <= 4", __FILE__, __LINE__);

    // Held from the start so that a failure below releases every name made.
    RenderTarget2D_Ptr target(new RenderTarget2D);
    RenderTarget2D& rt = *target;
    rt.width = width;
    rt.height = height;
    glGenFramebuffersEXT(1, &rt.m_Framebuffer);
    glGenRenderbuffersEXT(1, &rt.m_Depth);
    rt.m_Mipmapped = (flags & GPUTEX_MIPMAP) != 0;

    glGenTextures(GLsizei(num), rt.m_Textures);
    // The destructor deletes m_Count textures, so the count is set as soon as the names exist.
    rt.m_Count = num;
    const bool integer = (flags & GPUTEX_UNSIGNED_BYTE_INTEGER) != 0;
    for (uint32_t i = 0; i < num; ++i) {
        glBindTexture(GL_TEXTURE_2D, rt.m_Textures[i]);
        if (integer)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8UI_EXT, width, height, 0, GL_LUMINANCE_INTEGER_EXT,
                         GL_UNSIGNED_BYTE, nullptr);
        else
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
        // The default minifying filter needs mipmaps and would leave a texture without them
        // incomplete. Integer textures also cannot be filtered linearly.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }

    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, rt.m_Depth);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, width, height);

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rt.m_Framebuffer);
    // The attachment constants are consecutive, so adding i selects the same slot that bind()
    // draws to.
    for (uint32_t i = 0; i < num; ++i)
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT + i, GL_TEXTURE_2D, rt.m_Textures[i], 0);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, rt.m_Depth);

    try {
        GLHelpers::checkGLError(__FILE__, __LINE__);
    } catch (...) {
        // The framebuffer is unbound before the exception releases the target that owns it.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        throw;
    }

    try {
        // The status is that of the bound framebuffer, so it is read after everything is attached
        // and before unbinding.
        const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
        if (status == GL_FRAMEBUFFER_UNSUPPORTED_EXT)
            throw Errors::Fatal(
                "GL_CompilePolicy::createRenderTarget2D - cannot create FBO - format not supported (WARNING: check "
                "driver version!!)");
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT)
            throw Errors::Fatal("GL_CompilePolicy::createRenderTarget2D - cannot create FBO (unknow reason)");
    } catch (const Errors::Fatal& e) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        Errors::rethrowWithCaller(e, __FILE__, __LINE__);
    }

    // Creates the smaller levels up front, so the mipmap chain exists before the first unbind().
    if (rt.m_Mipmapped) {
        for (uint32_t i = 0; i < num; ++i) {
            glBindTexture(GL_TEXTURE_2D, rt.m_Textures[i]);
            glGenerateMipmapEXT(GL_TEXTURE_2D);
        }
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return target;
}

}  // namespace GPUTex
}  // namespace LibWZ
