#include "TweakBar.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include "TweakBarLayout.h"

TEST(TweakBar, InitAndDraw) {
    int argc = 1;
    char name[] = "tweakbar_test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(1024, 768);
    glutCreateWindow("tweakbar_test");
    ASSERT_EQ(TwInit(TW_OPENGL, nullptr), 1);
    TwWindowSize(1024, 768);
    TwBar* bar = TwNewBar("Uprightify");
    ASSERT_NE(bar, nullptr);
    bool b = false;
    EXPECT_EQ(TwAddVarRW(bar, "Display info", TW_TYPE_BOOLCPP, &b, "key=F6 "), 1);
    EXPECT_EQ(TwDraw(), 1);
    EXPECT_EQ(TwDraw(), 1);
    EXPECT_EQ(TwTerminate(), 1);
}
