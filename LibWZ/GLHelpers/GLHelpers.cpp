// GLSL programs and parameters, bindless buffers, timers and state helpers.
//
//   errors       GLException, checkGLError
//   programs     loadGLSLShader, GLShader
//   parameters   GLParameter
//   buffers      GLBuffer
//   timers       GLTimer
#include "GLHelpers.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <vector>

#include "../System/System.h"
#include "../glyM/NvBindless.h"

GLYM_DECLARE_COMMON_SET()
GLYM_DECLARE_GLHELPERS_SET()

namespace LibWZ {
namespace GLHelpers {

namespace {
const char* const THIS_FILE = "LibWZ/GLHelpers/GLHelpers";
}  // namespace

// === errors

GLException::GLException(const char* format, ...) {
    // The variable arguments are handed on as a va_list, and va_end must run before the
    // constructor returns.
    va_list args;
    va_start(args, format);
    setMessage(format, args);
    va_end(args);
}

void checkGLError(const char* file, int line) {
    // glGetError returns one recorded error and clears it, so the file and line reported are those
    // of the first check after the failing call, not of the call itself. The code prints in
    // decimal: GL_INVALID_OPERATION, 0x0502, appears as 1282.
    const GLenum code = glGetError();
    if (code != GL_NO_ERROR) throw GLException("LibWZ::GLHelpers - OpenGL error (%d), line %d, file %s", int(code), line, file);
}

// === programs

GLhandleARB loadGLSLShader(const char* source, GLenum stage) {
    GLhandleARB shader = glCreateShaderObjectARB(stage);
    const GLcharARB* text = source;
    // With null lengths the driver reads up to the terminating zero, so the source must be
    // zero-terminated.
    glShaderSourceARB(shader, 1, &text, nullptr);
    glCompileShaderARB(shader);
    GLint compiled = 0;
    glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    // On success the caller owns the shader object and has to delete it.
    if (compiled) return shader;

    GLint length = 0;
    glGetObjectParameterivARB(shader, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    // The extra character keeps the log a valid string even when the driver reports a length of 0:
    // the vector then holds one zero and prints as empty.
    std::vector<GLcharARB> log(size_t(length > 0 ? length : 0) + 1, '\0');
    glGetInfoLogARB(shader, GLsizei(log.size()), nullptr, log.data());
    // The log has to be read before this, since it goes away with the object.
    glDeleteObjectARB(shader);
    std::cerr << System::consoleYellow << log.data() << System::consoleDefault << std::endl;
    // Each failure overwrites the previous file. If it cannot be opened, the dump is skipped and
    // the exception is still thrown.
    if (std::FILE* f = std::fopen("lasterror.glsl.txt", "w")) {
        std::fputs(source, f);
        std::fclose(f);
    }
    throw GLException("\n\n**** GLSL shader failed to compile: saved to lasterror.glsl.txt ****\n\n");
}

void GLShader::init(const char* vertexSource, const char* fragmentSource, const GLGeometryShader* geometry,
                    const char* name) {
    // The bindless path must be fixed before the first shader text is built.
    glym::bindlessPath();

    m_Name = name ? name : "[null]";
    m_Handle = glCreateProgramObjectARB();
    std::vector<GLhandleARB> stages;
    // A shader joins the list only once compiled and attached. One that fails to compile was
    // already deleted by loadGLSLShader, so abandon() deletes just the earlier stages and the
    // program.
    auto compile = [&](const char* source, GLenum stage) {
        try {
            GLhandleARB shader = loadGLSLShader(source, stage);
            glAttachObjectARB(m_Handle, shader);
            stages.push_back(shader);
        } catch (const Errors::Fatal& e) {
            abandon(stages);
            Errors::rethrowWithCaller(e, __FILE__, __LINE__);
        }
    };
    if (vertexSource) compile(vertexSource, GL_VERTEX_SHADER_ARB);
    if (fragmentSource) compile(fragmentSource, GL_FRAGMENT_SHADER_ARB);
    if (geometry) {
        Errors::assertOrExit(GLYM_IS_AVAILABLE(GL_EXT_geometry_shader4) == GLYM_AVAILABLE,
                             "GLYM_IS_AVAILABLE(GL_EXT_geometry_shader4) == GLYM_AVAILABLE", THIS_FILE, __LINE__);
        compile(geometry->source, GL_GEOMETRY_SHADER_EXT);
        // These parameters take effect at link time, so they have to be set before
        // glLinkProgramARB.
        glProgramParameteriEXT(m_Handle, GL_GEOMETRY_INPUT_TYPE_EXT, GLint(geometry->inputType));
        glProgramParameteriEXT(m_Handle, GL_GEOMETRY_OUTPUT_TYPE_EXT, GLint(geometry->outputType));
        glProgramParameteriEXT(m_Handle, GL_GEOMETRY_VERTICES_OUT_EXT, geometry->maxOutputVertices);
    }
    checkGLError(__FILE__, __LINE__);

    static const char* const ATTRIBUTES[] = {"mvf_position",  "mvf_vertex",    "mvf_normal",    "mvf_color0",
                                             "mvf_color1",    "mvf_texcoord0", "mvf_texcoord1", "mvf_texcoord2",
                                             "mvf_texcoord3", "mvf_texcoord4", "mvf_texcoord5", "mvf_texcoord6",
                                             "mvf_texcoord7"};
    // Entry i belongs to ATTRIBUTES[i], so both arrays must keep the same length and order: i = 5
    // binds mvf_texcoord0 to 4, and i = 12 binds mvf_texcoord7 to 11. The first two names share
    // location 0, so a program should use only one of them.
    static const GLuint LOCATIONS[] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Attribute bindings are read by the linker; made after the link they would change nothing
    // until the next one.
    for (size_t i = 0; i < sizeof(LOCATIONS) / sizeof(LOCATIONS[0]); ++i)
        glBindAttribLocationARB(m_Handle, LOCATIONS[i], ATTRIBUTES[i]);
    checkGLError(__FILE__, __LINE__);

    glLinkProgramARB(m_Handle);
    GLint linked = 0;
    glGetObjectParameterivARB(m_Handle, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (!linked) {
        GLint length = 0;
        glGetObjectParameterivARB(m_Handle, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
        std::vector<GLcharARB> log(size_t(length > 0 ? length : 0) + 1, '\0');
        glGetInfoLogARB(m_Handle, GLsizei(log.size()), nullptr, log.data());
        // The log is copied out first because this deletes the program that holds it; m_Name is
        // left alone and can still go into the message.
        abandon(stages);
        throw GLException("\n\n**** GLSL program failed to link (%s) ****\n%s", m_Name.c_str(), log.data());
    }
    // The shaders are still attached, so this only flags them: OpenGL frees them when the program
    // is deleted.
    for (GLhandleARB s : stages) glDeleteObjectARB(s);
    glUseProgramObjectARB(0);
    checkGLError(__FILE__, __LINE__);
}

void GLShader::abandon(const std::vector<GLhandleARB>& stages) {
    // A program that failed to build must not report itself ready: its
    // handle goes back to 0, so a later begin() names the misuse instead of
    // running an unlinked program.
    for (GLhandleARB s : stages) glDeleteObjectARB(s);
    glDeleteObjectARB(m_Handle);
    m_Handle = 0;
    m_Active = false;
}

void GLShader::terminate() {
    if (m_Handle == 0) return;
    // A program in use is only flagged for deletion, so it is taken out of use first.
    glUseProgramObjectARB(0);
    glDeleteObjectARB(m_Handle);
    // The members are reset before the error check, so the object counts as unbuilt even if that
    // check throws.
    m_Handle = 0;
    m_Active = false;
    checkGLError(__FILE__, __LINE__);
}

void GLShader::authorize() const {
    if (m_Handle == 0) throw GLException("GLShader::authorize - shader used without having been initialized !");
}

void GLShader::begin() {
    authorize();
    glUseProgramObjectARB(m_Handle);
    // This flag is the object's own record, not a query of OpenGL, and GLParameter::authorize
    // relies on it. Call end() before another program begins.
    m_Active = true;
}

void GLShader::end() {
    glUseProgramObjectARB(0);
    m_Active = false;
}

// === parameters

void GLParameter::init(GLShader& shader, const char* name) {
    if (!shader.isReady())
        throw GLException("GLParameter::init - shader '%s' - Shader is not ready ! (call init before load parameters)",
                          shader.name());
    // The shader is borrowed, so it must outlive the parameter.
    m_Shader = &shader;
    // The location belongs to this link of the program; after a rebuild, init() is needed again.
    // OpenGL also returns -1 for a uniform that is declared but unused in the linked program.
    m_Location = glGetUniformLocationARB(shader.handle(), name);
    // Strictness is copied here, so a later setStrict() on the shader does not reach this
    // parameter.
    m_Strict = shader.isStrict();
    if (m_Location == -1 && m_Strict)
        throw GLException("GLParameter::init - shader '%s' - parameter '%s' does not exist !", shader.name(), name);
    m_Name = name;
}

void GLParameter::authorize() const {
    // The setters do not check after their own call, so a wrong uniform type in one setter shows
    // up here in the next one.
    checkGLError(__FILE__, __LINE__);
    if (m_Shader == nullptr || (m_Strict && m_Location == -1))
        throw GLException("GLParameter::authorize - parameter used without having been initialized !");
    // The glUniform calls write to the current program, so setting a value outside begin/end could
    // not reach this one.
    if (!m_Shader->isActive())
        throw GLException(
            "GLParameter::authorize - parameter used while shader not active (parameters can only be set between "
            "begin/end) !");
}

void GLParameter::setFloat(float value) {
    // The guard runs before the silence test, so even a silent parameter throws outside begin/end.
    // The other setters follow the same order.
    authorize();
    if (!isSilent()) glUniform1fARB(m_Location, value);
}

void GLParameter::setUInt(uint32_t value) {
    authorize();
    if (!isSilent()) glUniform1uiEXT(m_Location, value);
}

void GLParameter::setArray(const Math::Vec2u* elements, int count) {
    authorize();
    // The cast relies on Vec2u being two packed 32-bit words. The count is in vectors: 3 makes
    // OpenGL read 6 words.
    if (!isSilent()) glUniform2uivEXT(m_Location, count, reinterpret_cast<const GLuint*>(elements));
}

void GLParameter::setBuffer(const GLBuffer& buffer) {
    Errors::assertOrExit(buffer.m_glId != 0, "m_glId != 0", THIS_FILE, __LINE__);
    authorize();
    // Only the address is sent and no reference is kept, so the buffer must stay allocated until
    // the GPU has finished the work that uses it.
    if (!isSilent()) glUniformui64NV(m_Location, buffer.m_GPUAddress);
}

void GLParameter::setMatrix(const Math::Mat4x4f& matrix) {
    authorize();
    if (!isSilent()) glUniformMatrix4fvARB(m_Location, 1, GL_TRUE, matrix.raw());
}

void GLParameter::setVector(const Math::Vec3f& vector) {
    authorize();
    if (!isSilent()) glUniform3fARB(m_Location, vector.x(), vector.y(), vector.z());
}

// === buffers

void GLBuffer::init(uint32_t size) {
    Errors::assertOrExit(m_glId == 0, "m_glId == 0", THIS_FILE, __LINE__);
    m_Sz = size;
    // Clears the way for the check below, which then reports errors of this allocation only.
    checkGLError(__FILE__, __LINE__);
    glGenBuffersARB(1, &m_glId);
    glBindBufferARB(GL_UNIFORM_BUFFER, m_glId);
    // The storage must exist before its address is queried and before it is made resident.
    glBufferDataARB(GL_UNIFORM_BUFFER, GLsizeiptrARB(size), nullptr, GL_DYNAMIC_COPY);
    GLuint64EXT address = 0;
    glGetBufferParameterui64vNV(GL_UNIFORM_BUFFER, GL_BUFFER_GPU_ADDRESS_NV, &address);
    m_GPUAddress = address;
    // Shaders may use the address only while the buffer is resident.
    glMakeBufferResidentNV(GL_UNIFORM_BUFFER, GL_READ_WRITE);
    checkGLError(__FILE__, __LINE__);
    // A shader given address 0 would write through a null pointer.
    if (m_GPUAddress == 0) {
        // Resets the object to unallocated before throwing, so init() may be tried again.
        terminate();
        throw Errors::Fatal("GLBuffer::init - the driver gave no GPU address for a buffer of %u bytes", size);
    }
}

void GLBuffer::readBack(void* destination, uint32_t nBytes) {
    Errors::assertFatal(m_glId != 0, "m_glId != 0", __FILE__, __LINE__);
    // Partial reads are refused: a buffer of 64 bytes accepts 64 and nothing else.
    Errors::assertFatal(nBytes == m_Sz, "nBytes == m_Sz", __FILE__, __LINE__);
    Errors::assertFatal(destination != nullptr || nBytes == 0, "destination != NULL", __FILE__, __LINE__);
    checkGLError(__FILE__, __LINE__);
    // Some drivers (llvmpipe) do not wait for shader writes to global memory
    // before a buffer read: finish them first.
    glFinish();
    glBindBufferARB(GL_UNIFORM_BUFFER, m_glId);
    glGetBufferSubDataARB(GL_UNIFORM_BUFFER, 0, GLsizeiptrARB(nBytes), destination);
    checkGLError(__FILE__, __LINE__);
}

void GLBuffer::terminate() {
    // Lets the destructor run on a never allocated buffer without an OpenGL context.
    if (m_glId == 0) return;
    checkGLError(__FILE__, __LINE__);
    glBindBufferARB(GL_UNIFORM_BUFFER, 0);
    checkGLError(__FILE__, __LINE__);
    // Deleting the buffer also ends its residency, and its address becomes invalid.
    glDeleteBuffersARB(1, &m_glId);
    m_glId = 0;
    m_GPUAddress = 0;
    m_Sz = 0;
    checkGLError(__FILE__, __LINE__);
}

// === timers

GLTimer::~GLTimer() {
    if (m_Handle != 0) glDeleteQueriesARB(1, &m_Handle);
}

void GLTimer::init() {
    Errors::assertFatal(m_Handle == 0, "m_Handle == 0", __FILE__, __LINE__);
    GLint bits = 0;
    glGetQueryivARB(GL_TIME_ELAPSED, GL_QUERY_COUNTER_BITS_ARB, &bits);
    // Thrown before a name is made, so m_Handle stays 0 and start() keeps refusing.
    if (bits == 0) throw Errors::Fatal("LibWZ::GLHelpers::GLTimer - hardware does not support timers");
    glGenQueriesARB(1, &m_Handle);
}

void GLTimer::start() {
    Errors::assertFatal(m_Handle != 0, "m_Handle != 0", __FILE__, __LINE__);
    // OpenGL allows one active query per target, so two timers can neither nest nor overlap.
    glBeginQueryARB(GL_TIME_ELAPSED, m_Handle);
}

void GLTimer::stop() {
    Errors::assertFatal(m_Handle != 0, "m_Handle != 0", __FILE__, __LINE__);
    // The call names the target, not the handle: it ends whichever elapsed-time query is active.
    glEndQueryARB(GL_TIME_ELAPSED);
}

uint64_t GLTimer::waitResult() {
    Errors::assertFatal(m_Handle != 0, "m_Handle != 0", __FILE__, __LINE__);
    GLint available = 0;
    do {
        glGetQueryObjectivARB(m_Handle, GL_QUERY_RESULT_AVAILABLE_ARB, &available);
        // A query that never ran reports an error and never becomes available.
        checkGLError(__FILE__, __LINE__);
    } while (!available);
    // Read as 64 bits because 32 bits of nanoseconds overflow after about 4.29 seconds.
    GLuint64 result = 0;
    glGetQueryObjectui64v(m_Handle, GL_QUERY_RESULT, &result);
    return result;
}

// === state helpers

void clearScreen(uint32_t buffers, float r, float g, float b, float a, float depth, int stencil) {
    glClearColor(r, g, b, a);
    glClearDepth(depth);
    glClearStencil(stencil);
    // Flags are translated one by one: 5 (colour and stencil) leaves depth untouched, 0 clears
    // nothing, and other bits are ignored.
    GLbitfield mask = 0;
    if (buffers & CLEAR_COLOR) mask |= GL_COLOR_BUFFER_BIT;
    if (buffers & CLEAR_DEPTH) mask |= GL_DEPTH_BUFFER_BIT;
    if (buffers & CLEAR_STENCIL) mask |= GL_STENCIL_BUFFER_BIT;
    glClear(mask);
}

void setViewport(int x, int y, int width, int height) { glViewport(x, y, width, height); }

}  // namespace GLHelpers
}  // namespace LibWZ
