/*
 * The constructor builds the context in steps; a step that fails stores a message and returns
 * early, leaving ok() false. Callers therefore check ok() before making GL calls and read error()
 * when it is false. The destructor copes with a partly built object by testing each handle.
 */
#pragma once
// A current OpenGL context for GL tests: GLX on a pbuffer of the X display
// named by DISPLAY (Xvfb with Mesa in CI). Header-only; tests that include it
// link X11 (see <name>_test.cmake).
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <string>

class GLTestContext {
public:
    explicit GLTestContext(int width = 64, int height = 64) {
        m_Display = XOpenDisplay(nullptr);
        if (!m_Display) {
            m_Error = "no X display (set DISPLAY or run under xvfb-run)";
            return;
        }
        // Name and value pairs ended by None; the sizes are minimums, so the chosen configuration
        // may have more bits.
        const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                  GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
                                  GLX_DEPTH_SIZE, 24, None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(m_Display, DefaultScreen(m_Display), attributes, &count);
        if (!configs || count == 0) {
            m_Error = "no pbuffer-capable GLX configuration";
            return;
        }
        const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
        m_Pbuffer = glXCreatePbuffer(m_Display, configs[0], pbufferAttributes);
        m_Context = glXCreateNewContext(m_Display, configs[0], GLX_RGBA_TYPE, nullptr, True);
        // Frees only the returned array, so it must come after the last use of configs[0].
        XFree(configs);
        if (!m_Context || !glXMakeContextCurrent(m_Display, m_Pbuffer, m_Pbuffer, m_Context)) {
            m_Error = "cannot make a GLX context current";
            return;
        }
        m_Ok = true;
    }
    ~GLTestContext() {
        if (!m_Display) return;
        // Unbinds first, since GLX defers destroying a context while it is current; the display
        // closes last because the calls before it need it.
        glXMakeContextCurrent(m_Display, None, None, nullptr);
        if (m_Context) glXDestroyContext(m_Display, m_Context);
        if (m_Pbuffer) glXDestroyPbuffer(m_Display, m_Pbuffer);
        XCloseDisplay(m_Display);
    }
    // A copy would destroy the same handles twice.
    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    bool ok() const { return m_Ok; }
    const std::string& error() const { return m_Error; }

private:
    Display* m_Display = nullptr;
    GLXPbuffer m_Pbuffer = 0;
    GLXContext m_Context = nullptr;
    bool m_Ok = false;
    std::string m_Error;
};
