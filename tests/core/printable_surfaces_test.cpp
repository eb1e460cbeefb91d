// The printable surfaces: flattened standing bases, untouched suspended goals,
// facet counts of the outer and inner files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "InnerSurface.h"
#include "ModelConfig.h"
#include "PrintableSurfaces.h"
#include "SessionState.h"
#include "TempDir.h"
#include "VoxelGrid.h"

namespace {

int countLines(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) ++count;
    return count;
}

// A tessellated box whose bottom is slightly uneven, opened from an OFF file
// in a temporary working directory with the data layout.
class PrintableSurfaces : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeDataLayout();
        dir.enter();
        VertexMatrix V;
        FaceMatrix F;
        boxMesh({0, 0, 0}, {1, 0.6, 0.8}, V, F);
        V(0, 1) = 0.005;  // one bottom corner within the tolerance, not on the lowest plane
        std::ofstream off("data/meshes/box.off");
        off << "OFF\n" << V.rows() << " " << F.rows() << " 0\n";
        for (int i = 0; i < V.rows(); ++i) off << V(i, 0) << " " << V(i, 1) << " " << V(i, 2) << "\n";
        for (int i = 0; i < F.rows(); ++i) off << "3 " << F(i, 0) << " " << F(i, 1) << " " << F(i, 2) << "\n";
        off.close();
        mesh = std::make_unique<DeformableMesh>("data/meshes/box.off");
        ASSERT_FALSE(mesh->isEmpty());
        config = std::make_unique<ModelConfig>("box.upf", "box.off");
        // Deform: shift and shear every point so the deformed base is tilted.
        for (auto& p : mesh->points) p->deformed = p->rest + Eigen::Vector3d(0.01, 0.004 * p->rest.x(), -0.003);
    }

    void buildGoal(int i, const Eigen::Quaterniond& q) {
        config->rotation[i] = q;
        config->updatePlaneFrame(i);
        config->objectives[i].clear();
        config->objectives[i].buildSupportPolygon(*mesh);
    }

    TempDir dir;
    std::unique_ptr<DeformableMesh> mesh;
    std::unique_ptr<ModelConfig> config;
};

}  // namespace

TEST_F(PrintableSurfaces, StandingContactsLieOnTheirPlaneOthersStayDeformed) {
    const Eigen::Quaterniond tilted(Eigen::AngleAxisd(0.01, Eigen::Vector3d(1, 0, 1).normalized()));
    struct Case {
        const char* name;
        Eigen::Quaterniond rotation;
    } cases[] = {{"upright", Eigen::Quaterniond::Identity()}, {"tilted", tilted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buildGoal(0, c.rotation);
        const StabilityObjective& goal = config->objectives[0];
        ASSERT_GE(goal.contacts.size(), 3u);
        VertexMatrix rows = outerPrintPositions(*mesh, *config);
        ASSERT_EQ(rows.rows(), mesh->vertexCount);
        std::vector<bool> isContact(mesh->vertexCount, false);
        for (int k : goal.contacts) isContact[k] = true;
        for (int i = 0; i < mesh->vertexCount; ++i) {
            const Eigen::Vector3d p = rows.row(i).transpose();
            if (isContact[i]) {
                EXPECT_NEAR(-goal.n.dot(p), goal.planeHeight, 1e-14) << "contact " << i;
                // Only moved along n.
                const Eigen::Vector3d d = p - mesh->points[i]->deformed;
                EXPECT_NEAR(d.cross(goal.n).norm(), 0.0, 1e-14);
            } else {
                EXPECT_EQ(p, mesh->points[i]->deformed) << "vertex " << i;
            }
        }
        if (c.rotation.w() == 1.0) {
            // Upright: the plane is y = planeHeight and the projection is exact.
            for (int k : goal.contacts) EXPECT_EQ(rows(k, 1), goal.planeHeight);
        }
    }
}

TEST_F(PrintableSurfaces, GoalsNotInUseOrSuspendedChangeNothing) {
    // Goal 1 standing on another face but unused (one goal); goal 0 suspended.
    buildGoal(1, Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ())));
    ASSERT_FALSE(config->objectives[1].contacts.empty());
    buildGoal(0, Eigen::Quaterniond::Identity());
    config->standing[0] = false;
    config->supportPoint[0] = Eigen::Vector3d(0.5, 0.9, 0.5);
    ASSERT_FALSE(config->multiobj);

    VertexMatrix rows = outerPrintPositions(*mesh, *config);
    for (int i = 0; i < mesh->vertexCount; ++i) EXPECT_EQ(Eigen::Vector3d(rows.row(i)), mesh->points[i]->deformed);

    // With two goals the standing goal 1 is flattened, the suspended goal 0 is not.
    config->multiobj = true;
    rows = outerPrintPositions(*mesh, *config);
    const StabilityObjective& g1 = config->objectives[1];
    for (int k : g1.contacts) EXPECT_NEAR(-g1.n.dot(Eigen::Vector3d(rows.row(k))), g1.planeHeight, 1e-14);
}

TEST_F(PrintableSurfaces, FilesHoldOneFacetPerTriangleAndTwoPerQuad) {
    buildGoal(0, Eigen::Quaterniond::Identity());
    VoxelGrid grid(5);
    setVoxelCells(grid, boxCells({1, 1, 1}, {3, 3, 3}));
    grid.buildStructure();
    InnerSurface inner(&grid);
    SessionState::config = config.get();
    SessionState::mesh = mesh.get();
    SessionState::voxelGrid = &grid;
    SessionState::innerSurface = &inner;

    // Every voxel filled: an inner file with no facets.
    grid.filled.assign(grid.voxelCount, true);
    inner.build();
    EXPECT_TRUE(exportOuterSTL("data/prints/box_5_0_outer.stl", *config));
    EXPECT_TRUE(exportInnerSTL("data/prints/box_5_0_inner.stl"));
    EXPECT_EQ(countLines("data/prints/box_5_0_outer.stl", "facet normal"), mesh->faceCount);
    EXPECT_EQ(countLines("data/prints/box_5_0_outer.stl", "solid UPF"), 1);
    EXPECT_EQ(countLines("data/prints/box_5_0_inner.stl", "facet normal"), 0);
    EXPECT_EQ(countLines("data/prints/box_5_0_inner.stl", "solid UPF"), 1);
    EXPECT_EQ(countLines("data/prints/box_5_0_inner.stl", "endsolid UPF"), 1);

    // The centre voxel carved: six quads, twelve facets, at the deformed grid positions.
    grid.filled[grid.cellIndex(2, 2, 2)] = false;
    for (auto& p : grid.gridVertices) p->deformed = p->rest * 2.0;
    inner.build();
    ASSERT_EQ(inner.quadCount, 6);
    EXPECT_TRUE(exportInnerSTL("data/prints/box_5_1_inner.stl"));
    EXPECT_EQ(countLines("data/prints/box_5_1_inner.stl", "facet normal"), 12);
    std::ifstream in("data/prints/box_5_1_inner.stl");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word != "vertex") continue;
        double x, y, z;
        s >> x >> y >> z;
        // Corners of the centre cell, doubled: 2 * {0.4, 0.6}.
        for (double c : {x, y, z}) EXPECT_TRUE(std::abs(c - 0.8) < 1e-9 || std::abs(c - 1.2) < 1e-9) << line;
    }

    // An unwritable path is reported by the writer and leaves nothing behind.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(exportOuterSTL("data/no-such-folder/x_outer.stl", *config));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("IOError: writeSTL() could not open"), std::string::npos);

    SessionState::config = nullptr;
    SessionState::mesh = nullptr;
    SessionState::voxelGrid = nullptr;
    SessionState::innerSurface = nullptr;
}
