#pragma once
// The viewer's lighting program and the shadow map of the floor.
// GLSL texts are run-time files under resources/.
#include <GL/glew.h>

struct LightingProgram {
    GLuint vertexShader = 0;
    GLuint fragmentShader = 0;
    GLuint program = 0;
};

extern GLuint shadowProgram;
extern GLint shadowMapUniform, xPixelOffsetUniform, yPixelOffsetUniform;
extern GLuint shadowTexture;
extern GLuint shadowFramebuffer;
extern double shadowModelview[16], shadowProjection[16];

constexpr int SHADOW_MAP_WIDTH = 5120;
constexpr int SHADOW_MAP_HEIGHT = 2880;
constexpr int SHADOW_TEXTURE_UNIT = 7;

// resources/directionalperpixel.vert/.frag. A text that cannot be read stops
// the program with a message and a non-zero exit code.
LightingProgram loadLightingProgram();
// Reads the whole file; a file that cannot be opened or a shader object that
// cannot be created stops the program with a message and a non-zero exit
// code; a compile error prints the log and the shader is still returned.
GLuint loadShaderFromFile(const char* path, GLenum type);
void initShadowMap();
// Builds the shadow program. A program that does not link (a shader with a
// compile error, say) is reported and never made current: the viewer runs
// without shadows.
void initShadowProgram();
// True once initShadowProgram has linked the shadow program.
bool shadowProgramReady();
// The shadow pass: beginShadowPass; caller loads the light's matrices and
// draws the model; setShadowTextureMatrix; caller sets the scene's camera;
// endShadowPass (shadow program current, texture unit 7 active and bound;
// without a linked shadow program no program is made current and its
// uniforms are left alone).
void beginShadowPass();
void setShadowTextureMatrix();
void endShadowPass();
