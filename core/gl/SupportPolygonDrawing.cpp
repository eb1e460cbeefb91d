#include <GL/gl.h>

#include "StabilityObjective.h"

namespace {

// One filled polygon of 2D points of the goal's frame, lifted to "height",
// facing against the goal's normal.
void drawLiftedPolygon(const StabilityObjective& goal, const std::vector<Point2>& corners, double height) {
    glBegin(GL_POLYGON);
    glNormal3f(static_cast<float>(-goal.n.x()), static_cast<float>(-goal.n.y()),
               static_cast<float>(-goal.n.z()));
    for (const Point2& q : corners) {
        const Eigen::Vector3d p = goal.lift(q, height);
        glVertex3f(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
    }
    glEnd();
}

}  // namespace

void StabilityObjective::drawSupportPolygon() const {
    if (supportPolygon.size() >= 3) {
        glColor3f(1.0f, 0.64f, 0.0f);
        drawLiftedPolygon(*this,
                          std::vector<Point2>(supportPolygon.vertices_begin(), supportPolygon.vertices_end()),
                          planeHeight);
    }
    // The offset contour lies just above the polygon so that it is not hidden
    // by it in the depth test.
    if (offsetContour.size() >= 3) {
        glColor3f(0.0f, 1.0f, 0.0f);
        drawLiftedPolygon(*this, offsetContour, planeHeight + 0.001);
    }
}
