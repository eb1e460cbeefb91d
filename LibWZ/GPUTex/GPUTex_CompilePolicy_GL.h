#pragma once
// Off-screen render targets.
//
//   RenderTarget2D                      framebuffer + depth renderbuffer + 1..4 colour textures
//   GL_CompilePolicy::createRenderTarget2D
#include <cstdint>

#include "../GLHelpers/GLHelpers.h"
#include "../Memory/Pointer.h"

namespace LibWZ {
namespace GPUTex {

enum : uint32_t {
    GPUTEX_MIPMAP = 1u,                  // colour textures carry mipmaps, regenerated at unbind
    GPUTEX_UNSIGNED_BYTE_INTEGER = 0x40u  // 8-bit unsigned integer luminance (GLSL usampler)
};

class RenderTarget2D {
public:
    static constexpr uint32_t MAX_TEXTURES = 4;

    RenderTarget2D() = default;
    // Deletes the colour textures, the framebuffer and the depth renderbuffer.
    ~RenderTarget2D();
    RenderTarget2D(const RenderTarget2D&) = delete;
    RenderTarget2D& operator=(const RenderTarget2D&) = delete;

    // Makes the framebuffer current and directs fragment output to colour
    // attachments 0 .. count-1.
    void bind();
    // Regenerates mipmaps when mipmapped, then makes the window framebuffer
    // current ("target" is the framebuffer binding point). On the emulated
    // bindless path the passes drawn into the target are finished first, so
    // that a dependent pass sees their writes.
    void unbind(GLenum target = GL_FRAMEBUFFER_EXT);

    GLuint framebuffer() const { return m_Framebuffer; }
    GLuint depth() const { return m_Depth; }
    GLuint texture(uint32_t i) const;
    uint32_t count() const { return m_Count; }
    bool mipmapped() const { return m_Mipmapped; }

    int width = 0;
    int height = 0;

private:
    friend class GL_CompilePolicy;
    GLuint m_Framebuffer = 0;
    GLuint m_Depth = 0;
    GLuint m_Textures[MAX_TEXTURES] = {0, 0, 0, 0};
    uint32_t m_Count = 0;
    bool m_Mipmapped = false;
};

using RenderTarget2D_Ptr = Memory::CountedPointer<RenderTarget2D>;

class GL_CompilePolicy {
public:
    // Creates a target of "num" colour textures of width x height (flags:
    // GPUTEX_MIPMAP, GPUTEX_UNSIGNED_BYTE_INTEGER) with a 24-bit depth buffer.
    // Throws Fatal "**ASSERT FAILED** num <uint(maxRenterTargets) && num > 0"
    // before creating anything when num is 0 or not below the driver's maximum
    // (and "num <= 4" beyond the target's four texture slots); an incomplete
    // framebuffer throws the completeness Fatal with a "[caller]" line. Nothing
    // is left allocated after a throw. The window framebuffer is current after.
    static RenderTarget2D_Ptr createRenderTarget2D(int width, int height, uint32_t flags, uint32_t num);
};

}  // namespace GPUTex
}  // namespace LibWZ
