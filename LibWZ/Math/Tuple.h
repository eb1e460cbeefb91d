#pragma once
// Fixed-size component vectors with checked indexing, and the 4x4 matrix
// helpers built on them.
//
//   Tuple<T, N>   N components of type T, stored contiguously, nothing else
//   Vec2u         2 x uint32  (GLSL uvec2)
//   Vec3f         3 x float   (GLSL vec3)
//   Mat4x4f       16 x float, row-major: component row*4 + column; handed to
//                 GLSL with the transpose flag set
#include <cstdint>

#include "../System/Errors.h"

namespace LibWZ {
namespace Math {

namespace detail {
// Throws the tuple's out-of-range Fatal (no new line at its end).
[[noreturn]] void tupleIndexFailed(const char* file, int line);
}  // namespace detail

template <typename T, int N>
class Tuple {
public:
    static constexpr int T_N = N;

    // Checked component access: an index >= T_N (a negative index read as
    // unsigned included) throws Fatal "**ASSERT FAILED** (i>=0) && (i<T_N), ...".
    T& operator[](unsigned i) {
        if (i >= unsigned(T_N)) detail::tupleIndexFailed(__FILE__, __LINE__);
        return m_Values[i];
    }
    const T& operator[](unsigned i) const {
        if (i >= unsigned(T_N)) detail::tupleIndexFailed(__FILE__, __LINE__);
        return m_Values[i];
    }

    // Sets every component to "value".
    void fill(T value) {
        for (int i = 0; i < T_N; ++i) m_Values[i] = value;
    }

    T* raw() { return m_Values; }
    const T* raw() const { return m_Values; }

protected:
    T m_Values[N];
};

class Vec2u : public Tuple<uint32_t, 2> {
public:
    Vec2u() = default;
    Vec2u(uint32_t x, uint32_t y) { m_Values[0] = x; m_Values[1] = y; }
    uint32_t x() const { return m_Values[0]; }
    uint32_t y() const { return m_Values[1]; }
};

class Vec3f : public Tuple<float, 3> {
public:
    Vec3f() = default;
    Vec3f(float x, float y, float z) { m_Values[0] = x; m_Values[1] = y; m_Values[2] = z; }
    float x() const { return m_Values[0]; }
    float y() const { return m_Values[1]; }
    float z() const { return m_Values[2]; }
};

class Mat4x4f : public Tuple<float, 16> {
public:
    Mat4x4f() = default;
    // Sixteen values row by row: m00, m01, m02, m03, m10, ..., m33.
    Mat4x4f(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
            float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33);

    // The matrix applied to a point: rows 0..2 only, nothing divided by w.
    Vec3f operator*(const Vec3f& p) const;
};

static_assert(sizeof(Vec2u) == 8, "Vec2u must be two packed 32-bit words (array files, GLSL uvec2)");
static_assert(sizeof(Mat4x4f) == 64, "Mat4x4f must be sixteen packed floats");

// Zero matrix with 1 at components 0, 5, 10 and 15.
Mat4x4f identityMatrix();
// Orthographic projection (the glOrtho matrix), row-major.
Mat4x4f orthoMatrix(float left, float right, float bottom, float top, float znear, float zfar);

}  // namespace Math
}  // namespace LibWZ
