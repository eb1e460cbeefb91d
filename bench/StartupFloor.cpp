// The floor of the start-up benchmark: a bare GLUT program that opens the
// program's own window (createProgramWindow: size, position, title and
// visual) and draws, in its first frame, only what the benchmark waits for:
// the white scene and a dark rectangle where the bar "Uprightify" is. Launch
// to this first frame is what any program pays for a window with an OpenGL
// context on this driver.
#include "ProgramWindow.h"

namespace {
// The bar "Uprightify": position='3 3' size='300 397', colour 40 40 40.
constexpr int BAR_X = 3, BAR_Y = 3, BAR_W = 300, BAR_H = 397;

void display() {
    const int height = glutGet(GLUT_WINDOW_HEIGHT);
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(BAR_X, height - BAR_Y - BAR_H, BAR_W, BAR_H);
    glClearColor(40.0f / 255.0f, 40.0f / 255.0f, 40.0f / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glutSwapBuffers();
}
}  // namespace

int main(int argc, char** argv) {
    createProgramWindow(&argc, argv);
    glutDisplayFunc(display);
    glutIdleFunc(glutPostRedisplay);
    glutMainLoop();
}
