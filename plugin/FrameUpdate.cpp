// The plug-in's per-frame work: one optimiser step while the optimiser runs,
// the read-outs of "Statistics" and the goal colours, the frame rate, the
// auto-rotation, and the camera and material of the frame.
#include <GL/glew.h>

#include <cmath>
#include <exception>
#include <iostream>

#include "Balancer.h"
#include "ModelConfig.h"
#include "Optimizer.h"
#include "PreviewWindow.h"
#include "SessionState.h"
#include "UPFPlugin.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;

void setStatusColour(float colour[3], ObjectiveStatus status) {
    switch (status) {
        case OUTSIDE:
            colour[0] = 1.0f, colour[1] = 0.0f, colour[2] = 0.0f;
            break;
        case UNSATISFIED:
            colour[0] = 1.0f, colour[1] = 0.64f, colour[2] = 0.0f;
            break;
        case SATISFIED:
            colour[0] = 0.0f, colour[1] = 1.0f, colour[2] = 0.0f;
            break;
    }
}

}  // namespace

void UPFPlugin::preDraw(int32_t currentTime) {
    if (SessionState::config == nullptr) return;
    const int goalCount = SessionState::config->multiobj ? 2 : 1;

    // === One optimiser step
    if (running) {
        try {
            running = naiveMode ? naiveStep() : optimizationStep();
        } catch (const std::exception& e) {
            // Nothing may leave the display callback: stop the optimiser instead.
            std::cout << "Error: the optimiser stops: " << e.what() << std::endl;
            running = false;
        }
    }

    // === Statistics and goal colours
    if (const Balancer* balancer = SessionState::balancer) {
        mass = static_cast<float>(balancer->totalMass);
        E1o1 = static_cast<float>(balancer->E1[0]);
        E1o2 = static_cast<float>(balancer->E1[1]);
        E1s = E1o1 + E1o2;
        E2 = static_cast<float>(balancer->E2 * SessionState::lambda);
        E = static_cast<float>((balancer->E1[0] + balancer->E1[1]) * (1.0 - SessionState::mu) +
                               SessionState::mu * SessionState::lambda * balancer->E2);
        for (int i = 0; i < goalCount; ++i)
            setStatusColour(objColor[i], objectiveStatus(balancer->centerOfMass, i, &stabObj[i]));
    } else {
        for (int i = 0; i < goalCount; ++i) objColor[i][0] = objColor[i][1] = objColor[i][2] = 0.0f;
    }

    // === Frame rate and auto-rotation
    const int32_t dt = currentTime - lastFrameTime;
    mouseModeShown = mouseMode;
    // Two frames with one time stamp have no rate: keep the last one shown.
    if (dt > 0) FPS = static_cast<uint32_t>(1000.0f / static_cast<float>(dt));
    if (viewer != nullptr && viewer->autoRotate) {
        viewer->autoRotateAngle += dt / 1000.0;
        // After a long pause the angle may have grown by several turns.
        if (viewer->autoRotateAngle > TWO_PI)
            viewer->autoRotateAngle = std::fmod(viewer->autoRotateAngle, TWO_PI);
    }
    lastFrameTime = currentTime;

    // === Camera and material of the frame
    if (viewer == nullptr) return;
    setupCamera();
    setSceneViewport();
    glGetIntegerv(GL_VIEWPORT, viewer->sceneViewport);
    glGetDoublev(GL_PROJECTION_MATRIX, viewer->sceneProjection);
    glGetDoublev(GL_MODELVIEW_MATRIX, viewer->sceneModelview);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, viewer->ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, viewer->diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, viewer->specular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, viewer->shininess);
}
