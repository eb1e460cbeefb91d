// Support polygon of a standing goal on a real mesh (fandisk on its flat
// face, about 1800 contact vertices), against the floor of one pass that only
// scans the vertices for the contact region; and the target update through
// CGAL's offset polygons.
#include <benchmark/benchmark.h>

#include <memory>

#include "DeformableMesh.h"
#include "StabilityObjective.h"

namespace {

struct Fixture {
    Fixture() : mesh(std::string(UPF_TEST_DATA_DIR) + "/fandisk.off") {
        positions.reserve(mesh.points.size());
        for (const auto& p : mesh.points) positions.push_back(p->deformed);
        // Half a turn about x: the flat face at the top of the file stands down.
        goal.n = Eigen::Vector3d(0, 1, 0);
        goal.u = Eigen::Vector3d(1, 0, 0);
        goal.v = Eigen::Vector3d(0, 0, -1);
    }
    DeformableMesh mesh;
    std::vector<Eigen::Vector3d> positions;
    StabilityObjective goal;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Floor: lowest height and the contacts' 2D projections, nothing else.
void BM_ContactScanFloor(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<Point2> projected;
    for (auto _ : state) {
        double lowest = std::numeric_limits<double>::infinity();
        for (const auto& p : f.positions) lowest = std::min(lowest, -f.goal.n.dot(p));
        const double plane = lowest + f.goal.contactTolerance;
        projected.clear();
        for (const auto& p : f.positions)
            if (-f.goal.n.dot(p) < plane) projected.push_back(f.goal.project(p));
        benchmark::DoNotOptimize(projected.data());
    }
    state.counters["contacts"] = static_cast<double>(projected.size());
}
BENCHMARK(BM_ContactScanFloor)->Unit(benchmark::kMicrosecond);

void BM_BuildSupportPolygon(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.goal.clear();
        f.goal.buildSupportPolygon(f.positions);
        benchmark::DoNotOptimize(f.goal.target.data());
    }
    state.counters["corners"] = static_cast<double>(f.goal.supportPolygon.size());
}
BENCHMARK(BM_BuildSupportPolygon)->Unit(benchmark::kMicrosecond);

void BM_UpdateTargetOffsetContour(benchmark::State& state) {
    Fixture& f = fixture();
    f.goal.clear();
    f.goal.buildSupportPolygon(f.positions);
    const Eigen::Vector3d c = f.goal.lift(f.goal.project(f.goal.target), f.goal.planeHeight + 0.3);
    for (auto _ : state) {
        f.goal.updateTarget(c);
        benchmark::DoNotOptimize(f.goal.target.data());
    }
    state.counters["contour"] = static_cast<double>(f.goal.offsetContour.size());
}
BENCHMARK(BM_UpdateTargetOffsetContour)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
