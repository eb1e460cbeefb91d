/*
 * Builds two GLSL programs from text files and renders a depth map that the second one compares
 * against. The lighting program is returned to the caller, while the shadow program, its uniform
 * locations, the depth texture and its framebuffer live in globals shared by the functions below.
 * Both init functions must have run before the first frame. In a frame the light's matrices have
 * to be current when setShadowTextureMatrix reads them, and endShadowPass then returns to the
 * window's framebuffer.
 */
#include "Lighting.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "PreviewWindow.h"

// The name is non-zero even after a failed link, so test shadowProgramReady and not this value.
// The locations start at -1, which glUniform calls silently ignore.
GLuint shadowProgram = 0;
GLint shadowMapUniform = -1, xPixelOffsetUniform = -1, yPixelOffsetUniform = -1;
GLuint shadowTexture = 0;
GLuint shadowFramebuffer = 0;
// Column-major copies of the light's matrices, refreshed by setShadowTextureMatrix in each shadow
// pass.
double shadowModelview[16], shadowProjection[16];

namespace {
bool s_ShadowProgramLinked = false;

const char* shaderKind(GLenum type) {
    return type == GL_VERTEX_SHADER ? "vertex" : "fragment";
}

// The reported length includes the terminating zero. The extra byte keeps the buffer a valid empty
// string when there is no log, so only a blank line is printed.
void printShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> log(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    if (length > 0) glGetShaderInfoLog(shader, length, nullptr, log.data());
    std::printf("%s\n", log.data());
}

bool compiled(GLuint shader) {
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

// A lighting stage from its file; a text that cannot be delivered stops the
// program: a shader without source would leave the lighting program unusable
// in every frame.
GLuint lightingShader(const char* path, GLenum type) {
    // Null covers a missing file and an empty one alike. Otherwise the array belongs to this
    // function until the delete[] below.
    char* text = readTextFile(path);
    if (text == nullptr) {
        std::printf("\nThe lighting program cannot be built without '%s'.\n", path);
        std::exit(EXIT_FAILURE);
    }
    const GLuint shader = glCreateShader(type);
    // With no length array GL reads up to the terminating zero that readTextFile appends. It
    // copies the text, which is why the array can go right after compiling.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    delete[] text;
    if (!compiled(shader)) {
        std::printf("Shader '%s' failed compilation.\n", path);
        printShaderLog(shader);
    }
    return shader;
}
}  // namespace

LightingProgram loadLightingProgram() {
    LightingProgram p;
    p.vertexShader = lightingShader("resources/directionalperpixel.vert", GL_VERTEX_SHADER);
    p.fragmentShader = lightingShader("resources/directionalperpixel.frag", GL_FRAGMENT_SHADER);
    p.program = glCreateProgram();
    glAttachShader(p.program, p.vertexShader);
    glAttachShader(p.program, p.fragmentShader);
    glLinkProgram(p.program);
    return p;
}

// Unlike lightingShader, an empty file does not stop the program here: it reaches the compiler as
// an empty string.
GLuint loadShaderFromFile(const char* path, GLenum type) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::printf("Sorry, can't open file: '%s'.\n", path);
        std::exit(EXIT_FAILURE);
    }
    // The whole file, however long, with a terminating zero.
    std::vector<char> text;
    // Reading in pieces needs no file size up front: a file of 70000 bytes arrives as 65536 and
    // then 4464.
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.insert(text.end(), chunk, chunk + n);
    std::fclose(file);
    text.push_back('\0');

    const GLuint shader = glCreateShader(type);
    if (shader == 0) {
        std::printf("Failed creating %s shader object from file: %s.\n", shaderKind(type), path);
        std::exit(EXIT_FAILURE);
    }
    const char* source = text.data();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    if (!compiled(shader)) {
        // The program it goes into will not link; initShadowProgram reports
        // that and the viewer goes on without it.
        std::printf("Shader '%s' failed compilation.\n", path);
        printShaderLog(shader);
    }
    return shader;
}

void initShadowProgram() {
    const GLuint vertexShader = loadShaderFromFile("resources/PCFShadow.vert", GL_VERTEX_SHADER);
    const GLuint fragmentShader = loadShaderFromFile("resources/PCFShadow.frag", GL_FRAGMENT_SHADER);
    shadowProgram = glCreateProgram();
    glAttachShader(shadowProgram, vertexShader);
    glAttachShader(shadowProgram, fragmentShader);
    glLinkProgram(shadowProgram);
    GLint linked = GL_FALSE;
    glGetProgramiv(shadowProgram, GL_LINK_STATUS, &linked);
    s_ShadowProgramLinked = linked == GL_TRUE;
    if (!s_ShadowProgramLinked) {
        // Made current, an unlinked program would fail every draw of the
        // frame after it; it is never used, and the scene has no shadows.
        GLint length = 0;
        glGetProgramiv(shadowProgram, GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
        if (length > 0) glGetProgramInfoLog(shadowProgram, length, nullptr, log.data());
        std::printf(
            "Shadow program (resources/PCFShadow.vert, resources/PCFShadow.frag) failed linking; the scene "
            "is drawn without shadows.\n%s\n",
            log.data());
        shadowMapUniform = xPixelOffsetUniform = yPixelOffsetUniform = -1;
        return;
    }
    // Locations exist only after a successful link, hence the early return above. A uniform the
    // linker dropped gives -1, and setting it has no effect.
    shadowMapUniform = glGetUniformLocation(shadowProgram, "ShadowMap");
    xPixelOffsetUniform = glGetUniformLocation(shadowProgram, "xPixelOffset");
    yPixelOffsetUniform = glGetUniformLocation(shadowProgram, "yPixelOffset");
}

bool shadowProgramReady() {
    return s_ShadowProgramLinked;
}

void initShadowMap() {
    glGenTextures(1, &shadowTexture);
    glBindTexture(GL_TEXTURE_2D, shadowTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // A lookup compares the r coordinate with the stored depth and yields 1 where r is less than
    // or equal to it (lit), else 0. GL_INTENSITY copies that result into all four components.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_INTENSITY);
    // The null pointer allocates storage without uploading; the contents are undefined until a
    // shadow pass clears them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, SHADOW_MAP_WIDTH, SHADOW_MAP_HEIGHT, 0,
                 GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);

    glGenFramebuffersEXT(1, &shadowFramebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, shadowFramebuffer);
    // The framebuffer has a depth attachment only. With a colour buffer still selected for drawing
    // or reading, the completeness check below would fail.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, shadowTexture, 0);
    if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
        std::printf("GL_FRAMEBUFFER_COMPLETE_EXT failed, CANNOT use FBO\n");
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

void beginShadowPass() {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, shadowFramebuffer);
    // Only depth is written, so the fixed-function pipeline is enough.
    glUseProgram(0);
    glViewport(0, 0, SHADOW_MAP_WIDTH, SHADOW_MAP_HEIGHT);
    // The pass writes depth whatever the frame before left (the voxelizer's
    // passes leave depth testing off).
    glEnable(GL_DEPTH_TEST);
    // glClear obeys the depth mask, so writing has to be on before the clear.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // With culling enabled, the map holds the depth of back faces, which keeps lit front faces
    // from shadowing themselves.
    glCullFace(GL_FRONT);
}

void setShadowTextureMatrix() {
    // Maps clip coordinates from -1..1 to texture coordinates 0..1: -1 gives 0.5 * -1 + 0.5 = 0,
    // and 1 gives 1. The last four numbers are the translation column.
    static const double bias[16] = {0.5, 0.0, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0,
                                    0.0, 0.0, 0.5, 0.0, 0.5, 0.5, 0.5, 1.0};
    glGetDoublev(GL_MODELVIEW_MATRIX, shadowModelview);
    glGetDoublev(GL_PROJECTION_MATRIX, shadowProjection);
    glMatrixMode(GL_TEXTURE);
    // The texture matrix belongs to the active unit, so the unit must be chosen before loading.
    // The product is bias * projection * modelview: a vertex meets the light's modelview first.
    glActiveTexture(GL_TEXTURE0 + SHADOW_TEXTURE_UNIT);
    glLoadIdentity();
    glLoadMatrixd(bias);
    glMultMatrixd(shadowProjection);
    glMultMatrixd(shadowModelview);
    glMatrixMode(GL_MODELVIEW);
}

void endShadowPass() {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    // Colour writes return before the clear, because glClear obeys the colour mask too. The
    // viewport keeps the map's size until the caller changes it.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (s_ShadowProgramLinked) {
        glUseProgram(shadowProgram);
        // glUniform acts on the current program, so these calls must follow glUseProgram. The
        // offsets are one texel of the map, 1/5120 and 1/2880.
        glUniform1i(shadowMapUniform, SHADOW_TEXTURE_UNIT);
        glUniform1f(xPixelOffsetUniform, 1.0f / SHADOW_MAP_WIDTH);
        glUniform1f(yPixelOffsetUniform, 1.0f / SHADOW_MAP_HEIGHT);
    }
    glActiveTexture(GL_TEXTURE0 + SHADOW_TEXTURE_UNIT);
    glBindTexture(GL_TEXTURE_2D, shadowTexture);
    glDisable(GL_CULL_FACE);
}
