#pragma once
// The program's window: GLUT set up with the program's arguments, a double
// buffered RGBA window with alpha, depth and multisampling, 1280 x 720,
// centred on the screen, titled "QBX Viewer : Uprightify Project"; it becomes
// the current window. Shared with the start-up benchmark's floor program,
// which must open the very same window.
// Include GLEW (where used) before this header.
#include <GL/freeglut.h>

inline int createProgramWindow(int* argc, char** argv) {
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH | GLUT_MULTISAMPLE);
    glutInitWindowSize(1280, 720);
    glutInitWindowPosition(glutGet(GLUT_SCREEN_WIDTH) / 2 - glutGet(GLUT_INIT_WINDOW_WIDTH) / 2,
                           glutGet(GLUT_SCREEN_HEIGHT) / 2 - glutGet(GLUT_INIT_WINDOW_HEIGHT) / 2);
    return glutCreateWindow("QBX Viewer : Uprightify Project");
}
