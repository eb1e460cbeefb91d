#include "StabilityObjective.h"

#include <CGAL/Polygon_2_algorithms.h>
#include <CGAL/convex_hull_2.h>
#include <CGAL/create_offset_polygons_2.h>
#include <CGAL/create_straight_skeleton_2.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "DeformableMesh.h"

namespace {

// Minimal stability zone. Skeleton times that are equal in exact arithmetic
// come out of different constructions a few units in the last place apart (a
// turned rectangle's two central nodes), and a near-regular polygon (corners
// rounded in a mesh file) has a cluster of nodes within rounding of the
// deepest one. Nodes within TIME_TOLERANCE of the largest time (relative to
// it) are the zone's candidates; candidates all within POINT_TOLERANCE of one
// another (relative to the largest time) are one point.
constexpr double TIME_TOLERANCE = 1e-7;
constexpr double POINT_TOLERANCE = 1e-3;
constexpr double MIN_OFFSET = 0.0001;
constexpr double RAD_TO_DEG = 180.0 / M_PI;

// Smallest squared distance from q to the closed polygon's edges, +infinity
// for an empty list.
template <class PointRange>
double smallestSquaredEdgeDistance(const PointRange& pts, const Point2& q, size_t* edge = nullptr) {
    double best = std::numeric_limits<double>::infinity();
    const size_t count = pts.size();
    for (size_t i = 0; i < count; ++i) {
        const Point2& a = pts[i];
        const Point2& b = pts[(i + 1) % count];
        const double d2 = (a == b) ? CGAL::squared_distance(q, a)
                                   : CGAL::squared_distance(q, SupportKernel::Segment_2(a, b));
        if (d2 < best) {
            best = d2;
            if (edge) *edge = i;
        }
    }
    return best;
}

bool isFinite(const Eigen::Vector3d& p) { return p.allFinite(); }

}  // namespace

void StabilityObjective::clear() {
    contacts.clear();
    supportPolygon.clear();
    offsetContour.clear();
    stabilityZone.clear();
    planeHeight = std::numeric_limits<double>::infinity();
}

Point2 StabilityObjective::project(const Eigen::Vector3d& p) const { return Point2(u.dot(p), v.dot(p)); }

Eigen::Vector3d StabilityObjective::lift(const Point2& q, double height) const {
    return q.x() * u + q.y() * v - height * n;
}

void StabilityObjective::buildSupportPolygon(const DeformableMesh& mesh) {
    std::vector<Eigen::Vector3d> positions;
    positions.reserve(mesh.points.size());
    for (const auto& point : mesh.points) positions.push_back(point->deformed);
    buildSupportPolygon(positions);
}

void StabilityObjective::buildSupportPolygon(const std::vector<Eigen::Vector3d>& positions) {
    // === Contact region: every vertex strictly within the tolerance of the lowest
    double lowest = std::numeric_limits<double>::infinity();
    for (const Eigen::Vector3d& p : positions) {
        const double h = -n.dot(p);
        if (h < lowest) lowest = h;
    }
    planeHeight = lowest + contactTolerance;

    std::vector<Point2> projected;
    for (size_t j = 0; j < positions.size(); ++j) {
        if (-n.dot(positions[j]) < planeHeight) {
            contacts.push_back(static_cast<int32_t>(j));
            projected.push_back(project(positions[j]));
        }
    }

    // === Support polygon: convex hull, counterclockwise, collinear points dropped
    std::vector<Point2> hull;
    CGAL::convex_hull_2(projected.begin(), projected.end(), std::back_inserter(hull));
    for (const Point2& p : hull) supportPolygon.push_back(p);

    skeleton.reset();
    maxOffset = 0.0;
    stabilityZone.clear();
    targetValid = false;

    // Fewer than three hull corners has no interior: no skeleton, no target.
    if (supportPolygon.size() < 3) {
        std::cout << "Warning: the support polygon has fewer than three corners (" << contacts.size()
                  << " contact vertices); widen the flatten threshold" << std::endl;
        return;
    }

    // === Interior straight skeleton and its deepest nodes
    try {
        skeleton = CGAL::create_interior_straight_skeleton_2(supportPolygon.vertices_begin(),
                                                             supportPolygon.vertices_end(), SupportKernel());
    } catch (...) {
        skeleton.reset();
    }
    if (!skeleton) {
        std::cout << "Warning: the straight skeleton of the support polygon could not be built" << std::endl;
        return;
    }

    for (auto vit = skeleton->vertices_begin(); vit != skeleton->vertices_end(); ++vit)
        maxOffset = std::max(maxOffset, vit->time());

    // The deepest set of a convex polygon is a point or a segment: one point
    // (the deepest node) when the candidates gather within the point
    // tolerance, else the segment between the two candidates farthest apart.
    std::vector<Point2> candidates;
    Point2 deepest;
    double deepestTime = -1.0;
    for (auto vit = skeleton->vertices_begin(); vit != skeleton->vertices_end(); ++vit) {
        if (maxOffset - vit->time() > TIME_TOLERANCE * maxOffset) continue;
        candidates.push_back(vit->point());
        if (vit->time() > deepestTime) {
            deepestTime = vit->time();
            deepest = vit->point();
        }
    }
    size_t endA = 0, endB = 0;
    double farthest2 = 0.0;
    for (size_t i = 0; i < candidates.size(); ++i)
        for (size_t j = i + 1; j < candidates.size(); ++j) {
            const double d2 = CGAL::squared_distance(candidates[i], candidates[j]);
            if (d2 > farthest2) {
                farthest2 = d2;
                endA = i;
                endB = j;
            }
        }
    const double pointRadius = POINT_TOLERANCE * maxOffset;
    if (farthest2 <= pointRadius * pointRadius) {
        stabilityZone.push_back(deepest);
    } else {
        stabilityZone.push_back(candidates[endA]);
        stabilityZone.push_back(candidates[endB]);
    }

    // === Initial target: the deepest point, or the middle of the deepest segment
    if (stabilityZone.size() == 1) {
        target = lift(stabilityZone[0], planeHeight);
        targetValid = true;
    } else if (stabilityZone.size() == 2) {
        target = lift(CGAL::midpoint(stabilityZone[0], stabilityZone[1]), planeHeight);
        targetValid = true;
    }
}

void StabilityObjective::updateTarget(const Eigen::Vector3d& c) {
    if (!skeleton || supportPolygon.size() < 3 || !isFinite(c)) return;

    const Point2 q = project(c);
    const double height = heightAbovePlane(c);
    double offset = std::tan(angleObjective * M_PI / 180.0) * height;
    if (!(offset > MIN_OFFSET)) offset = MIN_OFFSET;

    Point2 chosen = q;
    bool fromContour = false;
    if (offset < maxOffset) {
        std::vector<boost::shared_ptr<SupportPolygon>> contours;
        try {
            contours = CGAL::create_offset_polygons_2<SupportPolygon>(offset, *skeleton);
        } catch (...) {
            contours.clear();
        }
        // An offset the skeleton cannot produce falls back to the zone below.
        if (!contours.empty() && contours.front() && contours.front()->size() > 0) {
            offsetContour.assign(contours.front()->vertices_begin(), contours.front()->vertices_end());
            size_t edge = 0;
            smallestSquaredEdgeDistance(offsetContour, q, &edge);
            chosen = closestPointOnSegment(offsetContour[edge], offsetContour[(edge + 1) % offsetContour.size()], q);
            fromContour = true;
        }
    }
    if (!fromContour) {
        offsetContour.clear();
        if (stabilityZone.size() == 1) {
            chosen = stabilityZone[0];
        } else if (stabilityZone.size() == 2) {
            chosen = closestPointOnSegment(stabilityZone[0], stabilityZone[1], q);
        } else {
            std::cout << "Error : the minimal stability zone must be a point or a segment" << std::endl;
            chosen = q;
        }
    }
    target = lift(chosen, planeHeight);
    targetValid = true;
}

double StabilityObjective::heightAbovePlane(const Eigen::Vector3d& c) const {
    // The current target lies on the support plane; a goal without one falls
    // back to the plane's height.
    return targetValid ? -(c - target).dot(n) : -n.dot(c) - planeHeight;
}

bool StabilityObjective::containsProjection(const Eigen::Vector3d& c) const {
    if (supportPolygon.size() < 3 || !isFinite(c)) return false;
    return CGAL::bounded_side_2(supportPolygon.vertices_begin(), supportPolygon.vertices_end(), project(c),
                                SupportKernel()) == CGAL::ON_BOUNDED_SIDE;
}

double StabilityObjective::tippingAngle(const Eigen::Vector3d& c) const {
    if (supportPolygon.size() < 3) return 0.0;
    const Point2 q = project(c);
    const double dist2 = smallestSquaredEdgeDistance(supportPolygon.container(), q);
    const double height = heightAbovePlane(c);
    return std::atan(std::sqrt(dist2) / height) * RAD_TO_DEG;
}

double StabilityObjective::deviationAngle(const Eigen::Vector3d& c, const Eigen::Vector3d& s) const {
    const Eigen::Vector3d d = c - s;
    double x = (d / d.norm()).dot(n);
    // Comparisons keep a NaN (c equal to s) as it is.
    if (x < 0.0) x = 0.0;
    if (x > 1.0) x = 1.0;
    return std::acos(x) * RAD_TO_DEG;
}

Eigen::Vector3d StabilityObjective::supportCentroid() const {
    const size_t count = supportPolygon.size();
    double total = 0.0, sx = 0.0, sy = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const Point2& a = supportPolygon[i];
        const Point2& b = supportPolygon[(i + 1) % count];
        const double length = std::sqrt(CGAL::squared_distance(a, b));
        total += length;
        sx += length / 2.0 * (a.x() + b.x());
        sy += length / 2.0 * (a.y() + b.y());
    }
    if (!(total > 0.0)) return lift(count > 0 ? supportPolygon[0] : Point2(0.0, 0.0), planeHeight);
    return lift(Point2(sx / total, sy / total), planeHeight);
}

Point2 closestPointOnSegment(const Point2& p0, const Point2& p1, const Point2& q) {
    if (p0 == p1) return p0;
    const Point2 proj = SupportKernel::Line_2(p0, p1).projection(q);
    if ((p1 - p0) * (proj - p0) <= 0.0) return p0;
    if ((p0 - p1) * (proj - p1) <= 0.0) return p1;
    return proj;
}

Eigen::Vector3d projectOnSupportPlane(const Eigen::Vector3d& p, const StabilityObjective& goal) {
    return goal.u.dot(p) * goal.u + goal.v.dot(p) * goal.v - goal.planeHeight * goal.n;
}

void normalize3d(Eigen::Vector3d& v) { v *= 1.0 / v.norm(); }
