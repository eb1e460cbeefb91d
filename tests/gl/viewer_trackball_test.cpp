// The viewer's arithmetic without a window: trackball and quaternions, the
// modifier mapping, and reading text files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "PreviewWindow.h"
#include "TempDir.h"
#include "Trackball.h"

namespace {
float norm4(const float q[4]) {
    return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
}

TEST(Trackball, ProjectsOntoTheSphereNearTheCentreAndTheSheetBeyond) {
    struct Case {
        float x, y, expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.8f},                      // top of the sphere
        {0.3f, 0.4f, std::sqrt(0.64f - 0.25f)},  // on the sphere, d = 0.5
        {1.0f, 0.0f, 0.32f},                     // sheet: (0.8 / sqrt 2)^2 / 1
        {0.0f, -2.0f, 0.16f},                    // sheet, d = 2
        {0.8f * 0.70710678f + 1e-4f, 0.0f, 0.32f / (0.8f * 0.70710678f + 1e-4f)},  // just past the seam
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        EXPECT_NEAR(projectToSphere(0.8f, c.x, c.y), c.expected, 1e-5f);
    }
}

TEST(Trackball, SamePointsGiveNoRotationAndFarPointsAHalfTurn) {
    float q[4] = {9, 9, 9, 9};
    trackball(q, 0.25f, -0.5f, 0.25f, -0.5f);
    EXPECT_EQ(q[0], 0.0f);
    EXPECT_EQ(q[1], 0.0f);
    EXPECT_EQ(q[2], 0.0f);
    EXPECT_EQ(q[3], 1.0f);

    // More than 1.6 apart: t clamps to 1, phi = pi, w = cos(pi / 2).
    trackball(q, -1.5f, 0.0f, 1.5f, 0.0f);
    EXPECT_NEAR(q[3], 0.0f, 1e-6f);
    EXPECT_NEAR(norm4(q), 1.0f, 1e-5f);
    // Axis P2 x P1 with both points on the x axis: along y.
    EXPECT_NEAR(std::fabs(q[1]), 1.0f, 1e-5f);
}

TEST(Trackball, SmallDragTurnsAboutTheAxisAcrossTheMotion) {
    float q[4];
    trackball(q, 0.0f, 0.0f, 0.1f, 0.0f);  // a motion along +x
    EXPECT_NEAR(q[0], 0.0f, 1e-6f);
    EXPECT_NEAR(q[2], 0.0f, 1e-6f);
    EXPECT_LT(q[1], 0.0f);  // P2 x P1 points along -y
    EXPECT_GT(q[3], 0.99f);
    EXPECT_NEAR(norm4(q), 1.0f, 1e-5f);
}

TEST(Trackball, AxisToQuatNormalisesTheAxisInPlace) {
    float axis[3] = {0.0f, 0.0f, 2.0f}, q[4];
    axisToQuat(axis, static_cast<float>(M_PI) / 2.0f, q);
    EXPECT_FLOAT_EQ(axis[2], 1.0f);
    EXPECT_NEAR(q[2], std::sin(M_PI / 4), 1e-6);
    EXPECT_NEAR(q[3], std::cos(M_PI / 4), 1e-6);

    float zero[3] = {0.0f, 0.0f, 0.0f};
    axisToQuat(zero, 1.0f, q);
    for (float c : q) EXPECT_FALSE(std::isnan(c)) << "no axis gives no rotation, not NaN";
}

TEST(Trackball, AddQuatsComposesQ1ThenQ2AndRenormalisesEverySecondCall) {
    // 90 degrees about z, then 90 degrees about x: q2 * q1.
    const float s = std::sqrt(0.5f);
    const float qz[4] = {0, 0, s, s}, qx[4] = {s, 0, 0, s};
    float r[4];
    addQuats(qz, qx, r);
    const float expected[4] = {0.5f, -0.5f, 0.5f, 0.5f};  // qx * qz
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], expected[i], 1e-5f) << i;

    // A non-unit product is brought back to unit length by exactly one of two
    // consecutive calls, whatever the process's count was.
    const float big[4] = {0, 0, 0, 2}, one[4] = {0, 0, 0, 1};
    float a[4], b[4];
    addQuats(big, one, a);
    addQuats(big, one, b);
    const bool aUnit = std::fabs(norm4(a) - 1.0f) < 1e-6f, bUnit = std::fabs(norm4(b) - 1.0f) < 1e-6f;
    EXPECT_NE(aUnit, bUnit) << norm4(a) << " " << norm4(b);
    EXPECT_FLOAT_EQ(aUnit ? norm4(b) : norm4(a), 2.0f);
}

TEST(Trackball, ResetRotationGivesTheIdentity) {
    double q[4] = {0.1, 0.2, 0.3, 0.4};
    resetRotation(q);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 1.0);
}

TEST(Modifiers, GlutBitsMapToTweakBarBits) {
    struct Case {
        int glut;
        int32_t tw;
    };
    const Case cases[] = {{0, 0},           {1, TW_KMOD_SHIFT}, {2, TW_KMOD_CTRL},
                          {4, TW_KMOD_ALT}, {3, 0x00C3},        {7, 0x01C3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glut);
        EXPECT_EQ(glutToTwModifiers(c.glut), c.tw);
    }
}

TEST(ReadTextFile, ReadsAFileOfAnySizeWholeWithATerminatingZero) {
    TempDir dir;
    const std::string path = dir.path() + "/long.frag";
    std::string text(450000, 'a');
    text += "\nEND";
    std::ofstream(path) << text;
    char* read = readTextFile(path.c_str());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::strlen(read), text.size());
    EXPECT_EQ(std::string(read), text);
    delete[] read;
}

TEST(ReadTextFile, MissingOrEmptyFilesGiveNull) {
    TempDir dir;
    testing::internal::CaptureStdout();
    EXPECT_EQ(readTextFile((dir.path() + "/none.vert").c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File '" + dir.path() + "/none.vert' not found");

    std::ofstream(dir.path() + "/empty.vert").close();
    EXPECT_EQ(readTextFile((dir.path() + "/empty.vert").c_str()), nullptr);
}
}  // namespace
