// Program entry: GLUT window, GLEW, the viewer and its callbacks. There are no
// options of the program's own; the arguments go to GLUT.
// GLEW before any other GL header.
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on

#include <cstdio>

#include "GpuVoxelization.h"
#include "PreviewWindow.h"
#include "System.h"

int main(int argc, char** argv) {
    // The software rasterizer's per-draw blocks stay in the heap: without
    // this every frame pays fresh pages for them. Process-wide, so here first.
    upf_platform::keepFrameMemoryInHeap();
    // Console lines must reach a pipe as they are printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH | GLUT_MULTISAMPLE);
    glutInitWindowSize(1280, 720);
    glutInitWindowPosition(glutGet(GLUT_SCREEN_WIDTH) / 2 - glutGet(GLUT_INIT_WINDOW_WIDTH) / 2,
                           glutGet(GLUT_SCREEN_HEIGHT) / 2 - glutGet(GLUT_INIT_WINDOW_HEIGHT) / 2);
    glutCreateWindow("QBX Viewer : Uprightify Project");
    glewInit();

    // Voxelize without a voxel cache runs the GPU pass.
    installGpuVoxelization();

    viewer = new PreviewWindow();

    glutDisplayFunc(displayCallback);
    glutIdleFunc(glutPostRedisplay);
    glutReshapeFunc(reshapeCallback);
    glutMouseFunc(mouseCallback);
    glutMotionFunc(motionCallback);
    glutPassiveMotionFunc(motionCallback);
    glutSpecialFunc(specialCallback);
    glutKeyboardFunc(keyboardCallback);
    TwGLUTModifiersFunc(glutGetModifiers);

    glutMainLoop();
    exitViewer();
}
