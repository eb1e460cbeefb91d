#pragma once
// OpenGL helpers of the graphics library.
//
//   GLException, checkGLError     OpenGL errors and misuse of the objects below
//   GLShader, GLParameter         one linked GLSL program and its uniforms
//   GLBuffer                      raw GPU memory addressed by shaders (bindless)
//   GLTimer                       GL_TIME_ELAPSED query
//   clearScreen, setViewport      state helpers
//
// Every OpenGL extension entry point is reached through the glyM loader.
// OpenGL thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "../Math/Tuple.h"
#include "../System/Errors.h"
#include "../glyM/glyM_bindings.h"

namespace LibWZ {
namespace GLHelpers {

// OpenGL errors and misuse of program and parameter objects. A handler for
// Errors::Fatal catches it too.
class GLException : public Errors::Fatal {
public:
    // Empties the message, then formats printf-style.
    explicit GLException(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Reads the pending OpenGL error once; a non-zero code throws GLException
// "LibWZ::GLHelpers - OpenGL error (<code>), line <line>, file <file>".
void checkGLError(const char* file, int line);

// Geometry stage of a program (never requested by the system).
struct GLGeometryShader {
    const char* source;
    int maxOutputVertices;
    GLenum inputType;
    GLenum outputType;
};

class GLBaseShader {
public:
    virtual bool isReady() const = 0;
    virtual bool isActive() const = 0;
    virtual bool isStrict() const = 0;
    virtual const char* name() const = 0;
    virtual GLuint handle() const = 0;

protected:
    ~GLBaseShader() = default;
};

// Compiles one stage. On failure: the driver's log in yellow on standard
// error, the complete source in "lasterror.glsl.txt" (working directory), and
// GLException "\n\n**** GLSL shader failed to compile: saved to lasterror.glsl.txt ****\n\n".
GLhandleARB loadGLSLShader(const char* source, GLenum stage);

class GLShader : public GLBaseShader {
public:
    GLShader() = default;
    ~GLShader() = default;
    GLShader(const GLShader&) = delete;
    GLShader& operator=(const GLShader&) = delete;

    // Compiles, links and installs the program (vertex and fragment sources
    // may be null). A compile failure arrives as Fatal with a "[caller]" line;
    // a link failure as GLException "\n\n**** GLSL program failed to link (<name>) ****\n<log>".
    // Binds the vertex attributes mvf_position/mvf_vertex 0, mvf_normal 1,
    // mvf_color0 2, mvf_color1 3, mvf_texcoord0..7 4..11 before linking.
    // After a failure the program is deleted and the handle is 0 again
    // (isReady() false). The first call also fixes the bindless path (see
    // glyM/NvBindless.h).
    void init(const char* vertexSource, const char* fragmentSource, const GLGeometryShader* geometry,
              const char* name);
    // Deletes the program (when built) and sets the handle back to 0.
    void terminate();
    // Throws "GLShader::authorize - shader used without having been initialized !" when unbuilt.
    void authorize() const;
    void begin();
    // Makes no program current; harmless on an unbuilt program.
    void end();

    void setStrict(bool strict) { m_Strict = strict; }

    bool isReady() const override { return m_Handle != 0; }
    bool isActive() const override { return m_Active; }
    bool isStrict() const override { return m_Strict; }
    const char* name() const override { return m_Name.c_str(); }
    GLuint handle() const override { return m_Handle; }

private:
    void abandon(const std::vector<GLhandleARB>& stages);

    std::string m_Name = "[null]";
    GLuint m_Handle = 0;
    bool m_Strict = true;
    bool m_Active = false;
};

class GLBuffer;

// One uniform of one program. A parameter that is not strict and whose
// location is -1 is silent: its setters do nothing (while the program is active).
class GLParameter {
public:
    GLParameter() = default;
    GLParameter(const GLParameter&) = delete;
    GLParameter& operator=(const GLParameter&) = delete;

    // Binds to the uniform "name" of "shader". Throws when the program is not
    // built, or when it is strict and has no such active uniform.
    void init(GLShader& shader, const char* name);
    // The guard of every setter: pending GL error, unbound parameter, inactive program.
    void authorize() const;

    void setFloat(float value);
    void setUInt(uint32_t value);
    void setArray(const Math::Vec2u* elements, int count);
    // Ends the process ("m_glId != 0") when the buffer is not allocated.
    void setBuffer(const GLBuffer& buffer);
    // Sent with transpose = true: the shader sees the row-major matrix as written.
    void setMatrix(const Math::Mat4x4f& matrix);
    void setVector(const Math::Vec3f& vector);

    GLint location() const { return m_Location; }
    const char* name() const { return m_Name.c_str(); }
    bool isStrict() const { return m_Strict; }

private:
    bool isSilent() const { return !m_Strict && m_Location == -1; }

    GLShader* m_Shader = nullptr;
    GLint m_Location = -1;
    std::string m_Name = "[null]";
    bool m_Strict = true;
};

// One OpenGL buffer object used as raw GPU memory through its GPU address.
class GLBuffer {
public:
    GLBuffer() = default;
    ~GLBuffer() { terminate(); }
    GLBuffer(const GLBuffer&) = delete;
    GLBuffer& operator=(const GLBuffer&) = delete;

    // Allocates "size" bytes (content undefined), reads the GPU address and
    // makes the buffer resident for reading and writing. Ends the process
    // ("m_glId == 0") on an allocated buffer. Throws Fatal when the driver
    // gives no GPU address.
    void init(uint32_t size);
    // Copies the whole buffer into "destination" after the GPU has finished
    // every pending write. Throws ("m_glId != 0", "nBytes == m_Sz") before
    // touching the destination.
    void readBack(void* destination, uint32_t nBytes);
    // Deletes the buffer; no OpenGL call when unallocated.
    void terminate();

    GLuint glId() const { return m_glId; }
    uint64_t gpuAddress() const { return m_GPUAddress; }
    uint32_t size() const { return m_Sz; }

private:
    friend class GLParameter;
    GLuint m_glId = 0;
    uint64_t m_GPUAddress = 0;
    uint32_t m_Sz = 0;
};

// A GL_TIME_ELAPSED query.
class GLTimer {
public:
    GLTimer() = default;
    ~GLTimer();
    GLTimer(const GLTimer&) = delete;
    GLTimer& operator=(const GLTimer&) = delete;

    // Once, with a context: "m_Handle == 0", then Fatal
    // "LibWZ::GLHelpers::GLTimer - hardware does not support timers" when the
    // counter has 0 bits, else a new query name.
    void init();
    void start();
    void stop();
    // Busy-waits for the result (nanoseconds). An OpenGL error while polling
    // (a timer never started) throws GLException instead of waiting forever.
    uint64_t waitResult();

    GLuint handle() const { return m_Handle; }

private:
    GLuint m_Handle = 0;
};

enum : uint32_t { CLEAR_COLOR = 1u, CLEAR_DEPTH = 2u, CLEAR_STENCIL = 4u };

// Sets clear colour, depth and stencil (all three), then clears the buffers
// selected by "buffers" (CLEAR_COLOR | CLEAR_DEPTH | CLEAR_STENCIL).
void clearScreen(uint32_t buffers, float r, float g, float b, float a, float depth, int stencil);
void setViewport(int x, int y, int width, int height);

}  // namespace GLHelpers
}  // namespace LibWZ

#define LIBWZ_CHECK_GL() ::LibWZ::GLHelpers::checkGLError(__FILE__, __LINE__)
