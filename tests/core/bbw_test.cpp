// Bounded biharmonic weights on a real mesh's voxel grid, their interpolation
// to the mesh vertices, and the problems that cannot be solved.
#include "BBW.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CpuSession.h"
#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "LogText.h"
#include "ModelConfig.h"
#include "QpBoxSolver.h"
#include "SessionState.h"
#include "System.h"
#include "TempDir.h"
#include "VoxelGrid.h"

namespace {

// Configuration, mesh, CPU-voxelized grid and handles in SessionState: goal 0
// stands on its identity base; user handle points at the given mesh vertices.
struct WeightSession {
    TempDir dir;

    // mesh: a fixture's name, or a path (with a '/'). suspendedGoal: a second
    // goal hanging from that mesh vertex (-1: one goal).
    WeightSession(const std::string& mesh, int n, const std::vector<int>& handleVertices, int suspendedGoal = -1) {
        dir.makeDataLayout();
        dir.enter();
        SessionState::config = new ModelConfig("bbw_test.upf", "mesh.off");
        SessionState::mesh =
            new DeformableMesh(mesh.find('/') == std::string::npos ? testDataPath(mesh) : mesh);
        SessionState::currentObj = 0;
        updateSupportOf(0);
        if (suspendedGoal >= 0) {
            config().multiobj = true;
            config().standing[1] = false;
            config().supportPoint[1] = this->mesh().V.row(suspendedGoal).transpose();
        }
        for (int v : handleVertices) config().vertexHandles.push_back(this->mesh().V.row(v).transpose());
        buildCpuGridAndHandles(n, false);
    }
    ~WeightSession() {
        deleteSessionObjects();
        SessionState::restoreSessionDefaults();
    }
    ModelConfig& config() { return *SessionState::config; }
    DeformableMesh& mesh() { return *SessionState::mesh; }
    VoxelGrid& grid() { return *SessionState::voxelGrid; }
    HandleSet& handles() { return *SessionState::handles; }

    // Runs computeBBW and returns what it printed.
    std::string compute() {
        testing::internal::CaptureStdout();
        computeBBW();
        return testing::internal::GetCapturedStdout();
    }
};

// The topmost and the rightmost mesh vertices: far from the base and apart.
std::vector<int> farVertices(const std::string& mesh) {
    DeformableMesh m(testDataPath(mesh));
    int top = 0, right = 0;
    for (int i = 0; i < m.vertexCount; ++i) {
        if (m.V(i, 1) > m.V(top, 1)) top = i;
        if (m.V(i, 0) > m.V(right, 0)) right = i;
    }
    return {top, right};
}

// Each handle's field is 1 on its own constraint rows and 0 on everybody else's.
void expectPinned(const HandleSet& h, const VoxelGrid& g) {
    const std::vector<int32_t> rows = h.constraintVertices();
    for (int j = 0; j < h.handleCount; ++j) {
        int first = 0, count = 0;
        h.handleRows(j, first, count);
        ASSERT_GT(count, 0);
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            const bool own = r >= first && r < first + count;
            EXPECT_NEAR(g.gridVertices[rows[r]]->weights[j], own ? 1.0 : 0.0, 1e-12) << "handle " << j << " row " << r;
        }
    }
}

}  // namespace

TEST(BoundedBiharmonicWeights, CowWeightsArePinnedBoundedAndPartitionUnity) {
    WeightSession s("cow.off", 14, farVertices("cow.off"));
    const HandleSet& h = s.handles();
    ASSERT_EQ(h.handleCount, 3);
    ASSERT_FALSE(h.supportVertices[0].empty());
    const std::string log = s.compute();
    EXPECT_FALSE(s.grid().weightsFailed) << log;
    EXPECT_EQ(countOf(log, "solveQP failed"), 0);
    EXPECT_EQ(countOf(log, "status OPTIMAL"), 3) << log;
    EXPECT_EQ(countOf(log, "reused"), 2) << log;  // one factorisation for the three handles

    const VoxelGrid& g = s.grid();
    int interior = 0;  // weights strictly inside (0, 1): the fields are not trivial
    for (int v = 0; v < g.vertexCount; ++v) {
        const DeformablePoint& p = *g.gridVertices[v];
        ASSERT_EQ(p.weights.size(), 3u);
        double sum = 0.0;
        for (double w : p.weights) {
            EXPECT_GE(w, 0.0);
            EXPECT_LE(w, 1.0);
            sum += w;
            interior += w > 1e-6 && w < 1.0 - 1e-6;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_EQ(p.weightSum, 1.0);
    }
    EXPECT_GT(interior, g.vertexCount);

    expectPinned(h, g);

    // Mesh vertices: trilinear interpolation of their voxel's corners.
    testing::internal::CaptureStdout();
    interpolateBBW();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const DeformableMesh& m = s.mesh();
    for (int i = 0; i < m.vertexCount; ++i) {
        const DeformablePoint& p = *m.points[i];
        ASSERT_EQ(p.weights.size(), 3u);
        Eigen::Vector3d local;
        const int voxel = g.locate(m.V.row(i).transpose(), local);
        ASSERT_GE(voxel, 0);
        double sum = 0.0;
        for (int j = 0; j < 3; ++j) {
            double expected = 0.0;
            for (int c = 0; c < 8; ++c) {
                const double fx = (c >> 2) ? local.x() : 1.0 - local.x();
                const double fy = ((c >> 1) & 1) ? local.y() : 1.0 - local.y();
                const double fz = (c & 1) ? local.z() : 1.0 - local.z();
                expected += fx * fy * fz * g.gridVertices[g.corners(voxel, c)]->weights[j];
            }
            EXPECT_NEAR(p.weights[j], expected, 1e-6);
            EXPECT_EQ(p.weights[j], static_cast<double>(static_cast<float>(p.weights[j])));
            sum += p.weights[j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        EXPECT_EQ(p.weightSum, sum);
    }
}

TEST(BoundedBiharmonicWeights, SecondGoalHasItsOwnRows) {
    // Goal 1 hangs from the topmost vertex; one user handle at the rightmost:
    // handle 1 is goal 1's support, handle 2 the user handle after both supports.
    const std::vector<int> far = farVertices("cow.off");
    WeightSession s("cow.off", 10, {far[1]}, far[0]);
    const HandleSet& h = s.handles();
    ASSERT_EQ(h.handleCount, 3);
    ASSERT_EQ(h.supportVertices[1].size(), 1u);
    int first = 0, count = 0;
    h.handleRows(2, first, count);
    EXPECT_EQ(first, static_cast<int>(h.supportVertices[0].size() + 1));
    const std::string log = s.compute();
    EXPECT_FALSE(s.grid().weightsFailed) << log;
    expectPinned(h, s.grid());
}

TEST(BoundedBiharmonicWeights, SingleHandleGivesWeightOneEverywhere) {
    WeightSession s("cow.off", 10, {});
    ASSERT_EQ(s.handles().handleCount, 1);
    s.compute();
    EXPECT_FALSE(s.grid().weightsFailed);
    for (const auto& p : s.grid().gridVertices) {
        ASSERT_EQ(p->weights.size(), 1u);
        EXPECT_NEAR(p->weights[0], 1.0, 1e-12);
    }
}

TEST(BoundedBiharmonicWeights, VertexInTwoHandlesFailsBothProblems) {
    // The grid vertex of a base contact listed again as a user handle, and two
    // user handles on one grid vertex: either must be 1 and 0 at once.
    const std::vector<int> far = farVertices("cow.off");
    struct Case {
        const char* name;
        bool onContact;
    } cases[] = {{"user handle on the support", true}, {"two user handles on one vertex", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DeformableMesh probe(testDataPath("cow.off"));
        std::vector<int> handles;
        if (k.onContact) {
            // Lowest vertex: part of the identity base's contacts.
            int low = 0;
            for (int i = 0; i < probe.vertexCount; ++i)
                if (probe.V(i, 1) < probe.V(low, 1)) low = i;
            handles = {low, far[0]};
        } else {
            handles = {far[0], far[0], far[1]};
        }
        WeightSession s("cow.off", 10, handles);
        const std::string log = s.compute();
        EXPECT_EQ(countOf(log, "solveQP failed"), 2) << log;
        EXPECT_TRUE(s.grid().weightsFailed);
        // The failed handles have no influence; the others still partition unity.
        for (const auto& p : s.grid().gridVertices) {
            ASSERT_EQ(p->weights.size(), static_cast<std::size_t>(s.handles().handleCount));
            double sum = 0.0;
            for (double w : p->weights) {
                EXPECT_TRUE(std::isfinite(w));
                sum += w;
            }
            EXPECT_NEAR(sum, 1.0, 1e-12);
        }
    }
}

TEST(BoundedBiharmonicWeights, InterpolationAtCornersAndCentres) {
    // A 2 x 2 x 2 block of voxels with hand-set grid weights.
    VoxelGrid grid(4);
    setVoxelCells(grid, boxCells(Eigen::Vector3i(1, 1, 1), Eigen::Vector3i(2, 2, 2)));
    grid.buildStructure();
    for (int v = 0; v < grid.vertexCount; ++v) {
        DeformablePoint& p = *grid.gridVertices[v];
        const double w = 0.1 + 0.8 * p.rest.x() * p.rest.y() + 0.3 * p.rest.z();
        p.weights = {w, 1.0 - w};
        p.weightSum = 1.0;
    }
    // At a grid vertex: its own weights, to float rounding.
    for (int v = 0; v < grid.vertexCount; ++v) {
        const DeformablePoint& corner = *grid.gridVertices[v];
        if ((corner.rest.array() >= 0.75 - 1e-12).any()) continue;  // on the upper faces: no voxel above
        DeformablePoint p(corner.rest);
        interpolateWeights(p, grid, corner.rest, 2);
        ASSERT_EQ(p.weights.size(), 2u);
        EXPECT_EQ(p.weights[0], static_cast<double>(static_cast<float>(corner.weights[0])));
        EXPECT_NEAR(p.weights[1], corner.weights[1], 1e-7);
    }
    // At the centre of voxel 0: the mean of its eight corners.
    DeformablePoint centre;
    const Eigen::Vector3d c(0.375, 0.375, 0.375);
    interpolateWeights(centre, grid, c, 2);
    double mean = 0.0;
    for (int k = 0; k < 8; ++k) mean += grid.gridVertices[grid.corners(0, k)]->weights[0] / 8.0;
    ASSERT_EQ(centre.weights.size(), 2u);
    EXPECT_NEAR(centre.weights[0], mean, 1e-7);
    EXPECT_NEAR(centre.weightSum, 1.0, 1e-6);

    // Outside every voxel, or corners without enough weights: no weights.
    testing::internal::CaptureStdout();
    DeformablePoint outside, tooMany;
    interpolateWeights(outside, grid, Eigen::Vector3d(0.1, 0.1, 0.1), 2);
    interpolateWeights(tooMany, grid, c, 3);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(outside.weights.empty());
    EXPECT_TRUE(tooMany.weights.empty());
    EXPECT_EQ(countOf(log, "Error cannot create BBW for this mesh vertex"), 2) << log;
}

namespace {

// The cow with a cube floating above its back, written to "path": nothing
// pins the cube's grid vertices (no handle lies on it), so the objective is
// singular and every active-set step refactorises the masked matrix, as the
// cow's grid at the highest resolution does.
void writeCowWithFloatingCube(const std::string& path) {
    std::ifstream in(testDataPath("cow.off"));
    std::string header;
    int vertices = 0, faces = 0, edges = 0;
    in >> header >> vertices >> faces >> edges;
    std::vector<Eigen::Vector3d> v(vertices);
    for (auto& p : v) in >> p.x() >> p.y() >> p.z();
    std::ostringstream faceText;
    for (int f = 0; f < faces; ++f) {
        int k = 0, a = 0, b = 0, c = 0;
        in >> k >> a >> b >> c;
        faceText << "3 " << a << ' ' << b << ' ' << c << '\n';
    }
    Eigen::Vector3d lo = v[0], hi = v[0];
    for (const auto& p : v) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const double extent = (hi - lo).maxCoeff(), side = 0.15 * extent;
    const Eigen::Vector3d corner(0.5 * (lo.x() + hi.x()), hi.y() + 0.25 * extent, 0.5 * (lo.z() + hi.z()));
    std::ofstream out(path);
    out << "OFF\n" << vertices + 8 << ' ' << faces + 12 << " 0\n";
    out.precision(17);
    for (const auto& p : v) out << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
    for (int c = 0; c < 8; ++c) {
        // Corners 0 to 3: (x, y) = (0, 0), (1, 0), (1, 1), (0, 1) at z = 0; 4 to 7 at z = 1.
        const int x = (c & 1) ^ ((c >> 1) & 1), y = (c >> 1) & 1, z = c >> 2;
        out << corner.x() + x * side << ' ' << corner.y() + y * side << ' ' << corner.z() + z * side << '\n';
    }
    out << faceText.str();
    // Outward, counter-clockwise: -z, +z, -y, +y, -x, +x.
    const int cube[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                             {3, 7, 6}, {3, 6, 2}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    for (const auto& f : cube)
        out << "3 " << vertices + f[0] << ' ' << vertices + f[1] << ' ' << vertices + f[2] << '\n';
}

}  // namespace

TEST(BoundedBiharmonicWeights, OneFactorGivesTheWeightsOfTwo) {
    // Where a second factor does not fit beside the stored one but one does,
    // the masked matrices take the stored factor's place and the later
    // problems factorise H there again: the weights are those computed with
    // room for both, to the last bit. One column thread in both runs, so
    // that the factor outweighs the column solves' buffers in the plan, and
    // a Schur complement of a few variables, so that the active sets outgrow
    // it. The floating cube is a part of the grid that no handle reaches: it
    // takes 0 in every problem, and its vertices equal shares.
    TempDir meshDir;
    const std::string mesh = meshDir.path() + "/cow_and_cube.off";
    writeCowWithFloatingCube(mesh);
    const std::vector<int> handles = farVertices("cow.off");
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    QpBoxSolver::setDefaultSchurMax(4);
    std::vector<std::vector<double>> reference;
    double oneFactor = -1.0;
    {
        WeightSession s(mesh, 40, handles);
        ASSERT_EQ(s.handles().handleCount, 3);
        const std::string log = s.compute();
        EXPECT_FALSE(s.grid().weightsFailed) << log;
        EXPECT_EQ(log.find("singular"), std::string::npos) << log;
        EXPECT_EQ(countOf(log, "take 0"), 3) << log;
        EXPECT_EQ(countOf(log, "status OPTIMAL"), 3) << log;
        EXPECT_GT(countOf(log, "refactorizations, "), 0) << log;
        EXPECT_EQ(countOf(log, "stored factor's place"), 0) << log;
        for (const auto& p : s.grid().gridVertices) reference.push_back(p->weights);
        // Between the peak with one factor and the peak with two (MB, rounded).
        const double one = megabytesAfter(log, "memory: about ");
        const double two = megabytesAfter(log, " available (");
        ASSERT_GE(two, one + 2.0) << log;
        oneFactor = 0.5 * (one + two) * 1e6;
    }
    upf_platform::setAvailableMemoryOverride(oneFactor);
    std::string log;
    std::vector<std::vector<double>> weights;
    {
        WeightSession s(mesh, 40, handles);
        log = s.compute();
        EXPECT_FALSE(s.grid().weightsFailed) << log;
        for (const auto& p : s.grid().gridVertices) weights.push_back(p->weights);
    }
    upf_platform::setAvailableMemoryOverride(-1.0);
    QpBoxSolver::setDefaultSchurMax(0);
    omp_set_num_threads(threads);
    EXPECT_EQ(countOf(log, "status OPTIMAL"), 3) << log;
    EXPECT_GT(countOf(log, "in the stored factor's place"), 0) << log;
    EXPECT_GT(countOf(log, "Factorization: the stored matrix again"), 0) << log;
    ASSERT_EQ(weights.size(), reference.size());
    for (std::size_t v = 0; v < weights.size(); ++v)
        ASSERT_EQ(weights[v], reference[v]) << "grid vertex " << v;
    const int shared = static_cast<int>(std::count(weights.begin(), weights.end(), std::vector<double>(3, 1.0 / 3.0)));
    EXPECT_GE(shared, 101);
}
