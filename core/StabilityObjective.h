#pragma once
// One balancing goal's geometric state: the ground-plane frame of the goal's
// orientation, the contact region of the mesh, its support polygon with the
// interior straight skeleton, the inner offset contour or minimal stability
// zone, and the target point the balancing energy pulls the centre of mass
// over. 2D geometry runs on CGAL's Epick kernel (exact predicates, inexact
// constructions).
//
// Conventions, with n, u, v the goal's frame:
//   height of p:     h(p) = -(n . p)  (larger is higher)
//   2D coordinates:  (u . p, v . p)
//   lift of (x, y) to height t:  x u + y v - t n
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <CGAL/Straight_skeleton_2.h>

#include <Eigen/Core>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <vector>

class DeformableMesh;

using SupportKernel = CGAL::Epick;
using Point2 = SupportKernel::Point_2;
using SupportPolygon = CGAL::Polygon_2<SupportKernel>;
using SupportSkeleton = CGAL::Straight_skeleton_2<SupportKernel>;

// Result of the goal test; colours the goal in the viewer.
enum ObjectiveStatus : int32_t {
    OUTSIDE = 0,      // standing goal, centre of mass not strictly over the support polygon (red)
    UNSATISFIED = 1,  // angle measure does not meet the angle objective yet (orange)
    SATISFIED = 2,    // green
};

// A goal's support, as the panel's enumeration shows it.
enum SupportModeType : int32_t {
    Suspended = 0,
    Standing = 1,
};

class StabilityObjective {
public:
    // Empties contacts, supportPolygon, offsetContour and stabilityZone and
    // sets planeHeight to +infinity; skeleton, maxOffset and target keep their
    // values.
    void clear();

    // Rebuilds planeHeight, contacts, supportPolygon, skeleton, maxOffset,
    // stabilityZone and target, from the deformed positions of the mesh's
    // points. Call right after clear(). The zone is the skeleton's deepest
    // point or segment: nodes within 1e-7 of maxOffset (relative) count as
    // deepest, and deepest nodes all within 1e-3 * maxOffset of one another
    // are one point, so the zone always holds one or two points.
    // A contact region whose hull has fewer than three corners, or whose
    // skeleton cannot be built, prints one "Warning: " line and leaves the
    // goal without a target (hasTarget() false, containsProjection always
    // false) until the next rebuild. [O(k log k), k = vertex count]
    void buildSupportPolygon(const DeformableMesh& mesh);
    // Same from a plain list of deformed positions (one per mesh vertex).
    void buildSupportPolygon(const std::vector<Eigen::Vector3d>& positions);

    // Moves target (and offsetContour) for the centre of mass c: the point of
    // the inner offset contour at the angle objective nearest to c's
    // projection, or of the minimal stability zone once that contour has
    // vanished. Does nothing on a goal without a usable support polygon.
    void updateTarget(const Eigen::Vector3d& c);

    // Height of c above the support plane, measured from the current target
    // (which lies on the plane): -((c - target) . n). A goal without a target
    // measures from planeHeight instead.
    double heightAbovePlane(const Eigen::Vector3d& c) const;

    // True when the projection of c lies strictly inside the support polygon
    // (a point on the boundary is not inside); false for a degenerate polygon.
    bool containsProjection(const Eigen::Vector3d& c) const;
    // Angle in degrees by which the object must tip over its nearest support
    // edge before c passes it; 0 for a degenerate polygon.
    double tippingAngle(const Eigen::Vector3d& c) const;
    // Angle in degrees between the downward direction n and the line from the
    // suspension point s to c, in [0, 90]; not a number when c equals s.
    double deviationAngle(const Eigen::Vector3d& c, const Eigen::Vector3d& s) const;
    // Length-weighted centre of the polygon's boundary, on the support plane.
    // For a polygon without length, the lift of its first corner (or of the
    // origin when it is empty).
    Eigen::Vector3d supportCentroid() const;

    // Draws the polygon and the offset contour with the fixed-function
    // pipeline. Needs a current OpenGL context; defined in core/gl.
    void drawSupportPolygon() const;

    // True when the support polygon has a skeleton and target is a point of
    // its interior; false for a degenerate support.
    bool hasTarget() const { return targetValid; }

    // 2D coordinates and lift of the frame (see the conventions above).
    Point2 project(const Eigen::Vector3d& p) const;
    Eigen::Vector3d lift(const Point2& q, double height) const;

    std::vector<int32_t> contacts;
    SupportPolygon supportPolygon;        // convex hull of the contacts, counterclockwise
    std::vector<Point2> offsetContour;    // empty when the zone is used
    std::vector<Point2> stabilityZone;    // skeleton nodes of largest time
    boost::shared_ptr<SupportSkeleton> skeleton;
    double maxOffset = 0.0;
    double planeHeight = std::numeric_limits<double>::infinity();
    Eigen::Vector3d target = Eigen::Vector3d::Zero();
    Eigen::Vector3d n = Eigen::Vector3d(0.0, -1.0, 0.0);
    Eigen::Vector3d u = Eigen::Vector3d(1.0, 0.0, 0.0);
    Eigen::Vector3d v = Eigen::Vector3d(0.0, 0.0, 1.0);
    double contactTolerance = 0.02;
    double angleObjective = 5.0;

private:
    bool targetValid = false;
};

// Projection of q onto the line through p0 and p1, clamped to the segment.
Point2 closestPointOnSegment(const Point2& p0, const Point2& p1, const Point2& q);
// p moved along the goal's n onto its support plane.
Eigen::Vector3d projectOnSupportPlane(const Eigen::Vector3d& p, const StabilityObjective& goal);
// Scales v to unit length in place.
void normalize3d(Eigen::Vector3d& v);
