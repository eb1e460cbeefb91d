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
#include "ProgramWindow.h"
#include "System.h"

int main(int argc, char** argv) {
    // The software rasterizer's per-draw blocks stay in the heap: without
    // this every frame pays fresh pages for them. Process-wide, so here first.
    upf_platform::keepFrameMemoryInHeap();
    // Console lines must reach a pipe as they are printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    createProgramWindow(&argc, argv);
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
