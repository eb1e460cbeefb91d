/*
 * Builds row-major 4x4 matrices, applies them to points, and provides the exception thrown by the
 * checked indexing of tuples.
 */
#include "Tuple.h"

namespace LibWZ {
namespace Math {

namespace detail {
void tupleIndexFailed(const char* file, int line) {
    throw Errors::Fatal("**ASSERT FAILED** (i>=0) && (i<T_N), file %s, line %d", file, line);
}
}  // namespace detail

Mat4x4f::Mat4x4f(float m00, float m01, float m02, float m03, float m10, float m11, float m12,
                 float m13, float m20, float m21, float m22, float m23, float m30, float m31,
                 float m32, float m33) {
    const float v[16] = {m00, m01, m02, m03, m10, m11, m12, m13,
                         m20, m21, m22, m23, m30, m31, m32, m33};
    for (int i = 0; i < 16; ++i) m_Values[i] = v[i];
}

Vec3f Mat4x4f::operator*(const Vec3f& p) const {
    Vec3f r;
    for (unsigned i = 0; i < 3; ++i) {
        // Accumulated term by term in float, in this order.
        float acc = m_Values[i * 4 + 0] * p[0];
        acc += m_Values[i * 4 + 1] * p[1];
        acc += m_Values[i * 4 + 2] * p[2];
        // The point counts as having w = 1, so the fourth column is added whole as the
        // translation.
        acc += m_Values[i * 4 + 3];
        r[i] = acc;
    }
    return r;
}

Mat4x4f identityMatrix() {
    Mat4x4f m;
    m.fill(0.0f);
    // The diagonal lies at row * 4 + row, hence steps of 5.
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

Mat4x4f orthoMatrix(float l, float r, float b, float t, float n, float f) {
    // Maps each range to -1..1: l = 0 and r = 2 give x - 1, taking 0 to -1 and 2 to 1. Opposite
    // bounds must differ, or the divisor is zero.
    return Mat4x4f(2.0f / (r - l), 0.0f, 0.0f, -(r + l) / (r - l),
                   0.0f, 2.0f / (t - b), 0.0f, -(t + b) / (t - b),
                   0.0f, 0.0f, -2.0f / (f - n), -(f + n) / (f - n),
                   0.0f, 0.0f, 0.0f, 1.0f);
}

}  // namespace Math
}  // namespace LibWZ
