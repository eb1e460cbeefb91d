#pragma once
// Small scenes for the crystal renderer's tests and benchmark: a camera on
// the z axis looking down -z, a sphere and a slab drawn with positions and
// normals (generic attribute 1) in immediate mode, and the window read back.
// Plain GL only (no loader header): the crystal interface takes plain types.
// Compile with GL_GLEXT_PROTOTYPES defined (before any GL header is read).
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace crystal_scene {

// Row-major perspective projection, 90 degrees vertically, square aspect.
inline std::array<float, 16> perspective(float zNear, float zFar) {
    return {1, 0, 0,  0, 0, 1, 0, 0, 0, 0, (zFar + zNear) / (zNear - zFar), 2 * zFar * zNear / (zNear - zFar),
            0, 0, -1, 0};
}

inline std::array<float, 16> identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

inline void vertex(float x, float y, float z, float nx, float ny, float nz) {
    glVertexAttrib3f(1, nx, ny, nz);
    glVertex3f(x, y, z);
}

// Sphere of radius r around (cx, cy, cz) with its outward normals.
inline void drawSphere(float cx, float cy, float cz, float r, int slices = 48, int stacks = 24) {
    const float pi = 3.14159265358979f;
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < stacks; ++i) {
        for (int j = 0; j < slices; ++j) {
            float p[4][3];
            for (int k = 0; k < 4; ++k) {
                const float t = pi * float(i + (k >> 1)) / float(stacks);
                const float f = 2 * pi * float(j + ((k ^ (k >> 1)) & 1)) / float(slices);
                p[k][0] = std::sin(t) * std::cos(f);
                p[k][1] = std::sin(t) * std::sin(f);
                p[k][2] = std::cos(t);
            }
            for (int k : {0, 1, 2, 0, 2, 3})
                vertex(cx + r * p[k][0], cy + r * p[k][1], cz + r * p[k][2], p[k][0], p[k][1], p[k][2]);
        }
    }
    glEnd();
}

// A square of half side h facing the camera at depth z (negative), every
// vertex with the given normal.
inline void drawSquare(float h, float z, const float normal[3]) {
    glBegin(GL_QUADS);
    vertex(-h, -h, z, normal[0], normal[1], normal[2]);
    vertex(h, -h, z, normal[0], normal[1], normal[2]);
    vertex(h, h, z, normal[0], normal[1], normal[2]);
    vertex(-h, h, z, normal[0], normal[1], normal[2]);
    glEnd();
}

// Two such squares at depths z0 > z1: a slab without its sides.
inline void drawSlab(float h, float z0, float z1, const float normal[3]) {
    drawSquare(h, z0, normal);
    drawSquare(h, z1, normal);
}

// RGBA bytes of the window, bottom row first.
inline std::vector<uint8_t> readWindow(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

}  // namespace crystal_scene
