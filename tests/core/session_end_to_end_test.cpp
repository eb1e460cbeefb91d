// The whole road without a window, on the cow: open a configuration whose
// goal orientation tips the cow over, prepare it (weights solved once by the
// QP layer, then from caches), balance it by carving and deformation, save,
// reopen and restore the ".opt" file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "BBW.h"
#include "InnerSurface.h"
#include "LogText.h"
#include "System.h"
#include "session_test_support.h"

using namespace session_test;

namespace {

const int RESOLUTION = 24;
const char* CONFIG = "tipping.upf";

// The session is "opened": configuration, mesh and picking wrapper, and no
// object of a preparation.
void expectOpenedOnly() {
    EXPECT_NE(SessionState::config, nullptr);
    EXPECT_NE(SessionState::mesh, nullptr);
    EXPECT_NE(SessionState::intersector, nullptr);
    EXPECT_EQ(SessionState::voxelGrid, nullptr);
    EXPECT_EQ(SessionState::handles, nullptr);
    EXPECT_EQ(SessionState::innerSurface, nullptr);
    EXPECT_EQ(SessionState::balancer, nullptr);
}

// The plug-in's angle-objective setting: the target follows, then the
// balancing is recomputed.
void setAngleObjective(double degrees) {
    StabilityObjective& goal = SessionState::config->objectives[SessionState::currentObj];
    goal.angleObjective = degrees;
    goal.updateTarget(getCenterOfMass());
    updateBalancing();
}

std::vector<double> gridWeights() {
    std::vector<double> w;
    for (const auto& p : SessionState::voxelGrid->gridVertices) w.insert(w.end(), p->weights.begin(), p->weights.end());
    return w;
}

class EndToEnd : public ::testing::Test {
protected:
    // One working directory for the suite: the cow, a configuration turned
    // 30 degrees about -z (the cow tips forward) with two handle points on
    // its ends, the voxel cache of the CPU voxelizer and the weights solved
    // once by the QP layer.
    // A failure here must fail every test of the suite: an assertion in
    // SetUpTestSuite would only mark them skipped. SetUp reports it.
    static void SetUpTestSuite() {
        setupFailure = new std::string(runSuiteSetUp([] {
            dir = enterTippingCowWorkspace({"tipping.upf"});
            testing::internal::CaptureStdout();
            openSession(CONFIG, "cow.off");
            addFrontAndBackHandlePoints();
            SessionState::config->save(CONFIG);
            SessionState::config->voxelResolution = RESOLUTION;
            writeVoxCache();
            const bool prepared = prepareObject();
            solvedLog = new std::string(testing::internal::GetCapturedStdout());
            if (!prepared) return "the first preparation failed:\n" + *solvedLog;
            solvedWeights = new std::vector<double>(gridWeights());
            if (!writeVoxAndBBW(voxFileName(), bbwFileName(), SessionState::handles->handleCount))
                return std::string("writing the voxel and weight caches failed");
            clearObject();
            return std::string();
        }));
    }
    void SetUp() override { ASSERT_EQ(*setupFailure, "") << "suite set-up failed"; }
    static void TearDownTestSuite() {
        clearObject();
        delete solvedLog;
        delete solvedWeights;
        delete setupFailure;
        delete dir;
    }

    // "Open/Create" then "Voxelize" at the suite's resolution, with the first
    // goal's angle objective set in between when one is given; the console
    // text of the preparation goes to prepareLog.
    void openAndPrepare(double angleObjective = 0.0) {
        testing::internal::CaptureStdout();
        openSession(CONFIG, "cow.off");
        SessionState::config->voxelResolution = RESOLUTION;
        if (angleObjective > 0.0) SessionState::config->objectives[0].angleObjective = angleObjective;
        const bool prepared = prepareObject();
        prepareLog = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(prepared) << prepareLog;
    }

    // Optimises in plane-carving mode with a hull of one layer and the angle
    // objective 2 until the optimiser stops by itself.
    void balance() {
        SessionState::hullDepth = 1;
        SessionState::config->balanceMode = PLANE_CARVING;  // key 'b'
        setAngleObjective(2.0);
        testing::internal::CaptureStdout();
        optimizerCalls = runOptimizer(false, 3000);
        optimizerLog = testing::internal::GetCapturedStdout();
    }

    static TempDir* dir;
    static std::string* solvedLog;
    static std::vector<double>* solvedWeights;
    static std::string* setupFailure;
    std::string prepareLog;
    std::string optimizerLog;
    int optimizerCalls = 0;
};
TempDir* EndToEnd::dir = nullptr;
std::string* EndToEnd::solvedLog = nullptr;
std::vector<double>* EndToEnd::solvedWeights = nullptr;
std::string* EndToEnd::setupFailure = nullptr;

}  // namespace

TEST_F(EndToEnd, PreparesWithSolvedWeightsThenFromBothCaches) {
    // First preparation: voxels from the cache, weights from the QP layer.
    EXPECT_NE(solvedLog->find("Reading voxels from file\nInitializing voxel grid data structure\n"
                              "Creating handles in the voxel grid\nCreating inner surface mesh\nComputing BBW\n"),
              std::string::npos)
        << *solvedLog;
    EXPECT_EQ(solvedLog->find("Voxelizing mesh"), std::string::npos);

    openAndPrepare();
    EXPECT_EQ(prepareLog,
              "Reading voxels from file\n"
              "Initializing voxel grid data structure\n"
              "Creating handles in the voxel grid\n"
              "Creating inner surface mesh\n"
              "Reading BBW from file\n"
              "Interpolating BBW for mesh vertices\n");
    ASSERT_EQ(SessionState::handles->handleCount, 3);
    const std::vector<double> read = gridWeights();
    ASSERT_EQ(read.size(), solvedWeights->size());
    for (std::size_t i = 0; i < read.size(); ++i) ASSERT_NEAR(read[i], (*solvedWeights)[i], 1e-5) << i;

    // First evaluation: every voxel filled, no cavity, the goal tips over.
    const VoxelGrid& grid = *SessionState::voxelGrid;
    EXPECT_EQ(grid.filled, std::vector<bool>(grid.voxelCount, true));
    EXPECT_EQ(SessionState::innerSurface->quadCount, 0);
    EXPECT_EQ(SessionState::balancer->innerVolume, 0.0);
    EXPECT_EQ(objectiveStatus(getCenterOfMass(), 0), OUTSIDE);
    EXPECT_TRUE(SessionState::config->objectives[0].hasTarget());
    EXPECT_NE(SessionState::intersector, nullptr);
}

// Right after "Voxelize" the standing goal's target is the point of the
// offset contour at the angle objective nearest the projection of the
// uncarved shell's centre, not the deepest point of the support polygon. (At
// the default 5 degrees the contour of the tipping cow has vanished.)
TEST_F(EndToEnd, StandingTargetFollowsTheShellCentreRightAfterPreparation) {
    openAndPrepare(2.0);
    ASSERT_TRUE(SessionState::config->standing[0]);
    const StabilityObjective& goal = SessionState::config->objectives[0];
    const Balancer& b = *SessionState::balancer;
    const Eigen::Vector3d centre = b.outerMoment / b.outerVolume;

    // On the contour: its distance from the support polygon's edges is the
    // offset that the angle objective gives at the centre's height.
    ASSERT_FALSE(goal.offsetContour.empty());
    const double offset = std::tan(goal.angleObjective * M_PI / 180.0) * goal.heightAbovePlane(centre);
    ASSERT_LT(offset, 0.9 * goal.maxOffset);  // the contour exists, away from the deepest point
    const Point2 t = goal.project(goal.target);
    double nearestEdge2 = std::numeric_limits<double>::infinity();
    for (auto e = goal.supportPolygon.edges_begin(); e != goal.supportPolygon.edges_end(); ++e)
        nearestEdge2 = std::min(nearestEdge2, CGAL::squared_distance(*e, t));
    EXPECT_NEAR(std::sqrt(nearestEdge2), offset, 1e-9);

    // Nearest the centre: the rule applied again to the same centre leaves it.
    StabilityObjective again = goal;
    again.updateTarget(centre);
    EXPECT_LT((again.target - goal.target).norm(), 1e-12)
        << "after preparation " << goal.target.transpose() << ", for the shell centre " << again.target.transpose();
}

TEST_F(EndToEnd, BalancesShortOfItsObjectiveThenMeetsARelaxedOneAndSavesClosedPrints) {
    openAndPrepare();
    balance();
    // The optimiser stops by itself, the schedule exhausted just short of the
    // angle objective, having carved and deformed.
    EXPECT_LT(optimizerCalls, 3000);
    EXPECT_NE(optimizerLog.find("\nAverage iteration time : "), std::string::npos);
    EXPECT_EQ(optimizerLog.find("nan"), std::string::npos);
    float measure = 0.0f;
    EXPECT_EQ(objectiveStatus(getCenterOfMass(), 0, &measure), UNSATISFIED);
    EXPECT_GT(measure, 1.5f);
    const VoxelGrid& grid = *SessionState::voxelGrid;
    const HandleSet& handles = *SessionState::handles;
    EXPECT_LT(std::count(grid.filled.begin(), grid.filled.end(), true), grid.voxelCount);
    EXPECT_GT(SessionState::innerSurface->quadCount, 0);
    EXPECT_EQ(handles.positions.col(0), handles.centres.col(0));
    EXPECT_GT((handles.positions.rightCols(2) - handles.centres.rightCols(2)).norm(), 1e-4);

    // The user saves, keeps that carving (mode "Imported" with the saved
    // file) and relaxes the angle objective to 1.5: the optimiser, started
    // again, finds the goal met at once.
    ASSERT_EQ(saveSession(CONFIG), 0);
    const std::vector<bool> carved = grid.filled;
    SessionState::config->balanceMode = IMPORTED;
    ASSERT_TRUE(readOPT(optFileName(0)));
    refreshDeformation();
    updateBalancing();
    setAngleObjective(1.5);
    EXPECT_EQ(grid.filled, carved);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runOptimizer(false, 3000), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.rfind("Standing ---- Average iteration time : 0\n", 0) == 0) << log;
    EXPECT_EQ(objectiveStatus(getCenterOfMass(), 0), SATISFIED);

    // Save the balanced object: configuration, ".opt", outer and inner STL
    // under the next index.
    ASSERT_EQ(saveSession(CONFIG), 1);
    for (const char* f : {"data/configs/tipping_24_1.opt", "data/prints/tipping_24_1_outer.stl",
                          "data/prints/tipping_24_1_inner.stl"})
        EXPECT_TRUE(std::filesystem::exists(f)) << f;

    const StlMesh outer = readStl("data/prints/tipping_24_1_outer.stl");
    EXPECT_EQ(static_cast<int>(outer.corners.size()), 3 * SessionState::mesh->faceCount);
    EXPECT_TRUE(isClosedAndOriented(outer, false));
    EXPECT_GT(signedVolume(outer), 0.0);
    EXPECT_NEAR(signedVolume(outer), SessionState::balancer->outerVolume, 1e-3 * SessionState::balancer->outerVolume);

    const StlMesh inner = readStl("data/prints/tipping_24_1_inner.stl");
    EXPECT_EQ(static_cast<int>(inner.corners.size()), 6 * SessionState::innerSurface->quadCount);
    EXPECT_TRUE(isClosedAndOriented(inner, true));
    EXPECT_LT(signedVolume(inner), 0.0);  // faces into the cavity
    EXPECT_NEAR(signedVolume(inner), SessionState::balancer->innerVolume, 1e-4);

    // The contacts of the standing goal lie on its plane (in memory to
    // rounding, in the file to its six digits); the other rows are deformed.
    const StabilityObjective& goal = SessionState::config->objectives[0];
    const VertexMatrix rows = outerPrintPositions(*SessionState::mesh, *SessionState::config);
    for (int c : goal.contacts) {
        EXPECT_NEAR(-goal.n.dot(Eigen::Vector3d(rows.row(c))), goal.planeHeight, 1e-14);
        EXPECT_NEAR(-goal.n.dot(SessionState::mesh->points[c]->deformed), goal.planeHeight, 0.05);
    }
    int onPlane = 0;
    for (const Eigen::Vector3d& p : outer.corners)
        if (std::abs(-goal.n.dot(p) - goal.planeHeight) < 2e-6) ++onPlane;
    EXPECT_GE(onPlane, static_cast<int>(goal.contacts.size()));

    // Later saves take the next index, or the first free one.
    EXPECT_EQ(saveSession(CONFIG), 2);
    std::filesystem::remove("data/configs/tipping_24_2.opt");
    std::ofstream("data/configs/tipping_24_3.opt") << "balancing 0\n";
    EXPECT_EQ(saveSession(CONFIG), 2);
    EXPECT_EQ(saveSession(CONFIG), 4);
    EXPECT_TRUE(std::filesystem::exists("data/prints/tipping_24_4_inner.stl"));
    EXPECT_FALSE(std::filesystem::exists("data/prints/tipping_24_3_outer.stl"));
}

TEST_F(EndToEnd, CarvingFileRestoresTheBalancedStateAfterReopening) {
    openAndPrepare();
    balance();
    ASSERT_LT(std::count(SessionState::voxelGrid->filled.begin(), SessionState::voxelGrid->filled.end(), true),
              SessionState::voxelGrid->voxelCount);
    const std::vector<bool> flags = SessionState::voxelGrid->filled;
    const Eigen::Matrix3Xd positions = SessionState::handles->positions;
    const Eigen::VectorXd scales = SessionState::handles->scales;
    const Eigen::Vector3d com = getCenterOfMass();
    for (const auto& f : std::filesystem::directory_iterator("data/configs"))
        if (f.path().extension() == ".opt") std::filesystem::remove(f.path());
    ASSERT_EQ(saveSession(CONFIG), 0);

    // Reopen: a fresh session at rest, then the balancing mode "Imported"
    // with the saved file, deformed and recomputed as the setting does.
    clearObject();
    openAndPrepare();
    EXPECT_EQ(objectiveStatus(getCenterOfMass(), 0), OUTSIDE);
    SessionState::config->balanceMode = IMPORTED;
    ASSERT_TRUE(readOPT(optFileName(0)));
    refreshDeformation();
    updateBalancing();

    EXPECT_EQ(SessionState::voxelGrid->filled, flags);
    const HandleSet& h = *SessionState::handles;
    ASSERT_EQ(h.handleCount, 3);
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(h.positions(k, j), positions(k, j), 5e-6 * std::abs(positions(k, j)) + 1e-12);
        EXPECT_NEAR(h.scales(j), scales(j), 5e-6 * scales(j));
    }
    EXPECT_NEAR((getCenterOfMass() - com).norm(), 0.0, 1e-5);
    // The angle objective is not stored: it is back at 5 degrees.
    EXPECT_EQ(SessionState::config->objectives[0].angleObjective, 5.0);
    SessionState::config->objectives[0].angleObjective = 1.5;
    EXPECT_EQ(objectiveStatus(getCenterOfMass(), 0), SATISFIED);
    EXPECT_EQ(SessionState::config->balanceMode, IMPORTED);

    // Another recomputation in "Imported" keeps the flags read.
    updateBalancing();
    EXPECT_EQ(SessionState::voxelGrid->filled, flags);
}

TEST_F(EndToEnd, MalformedCarvingFilesChangeNothing) {
    openAndPrepare();
    SessionState::config->balanceMode = PLANE_CARVING;
    updateBalancing();
    const std::vector<bool> flags = SessionState::voxelGrid->filled;
    const int N = SessionState::voxelGrid->voxelCount;
    const int H = SessionState::handles->handleCount;
    SessionState::handles->positions(0, 2) += 0.01;
    const Eigen::Matrix3Xd positions = SessionState::handles->positions;
    const Eigen::VectorXd scales = SessionState::handles->scales;

    auto body = [](int n, int h, bool flag) {
        std::ostringstream s;
        s << "balancing " << n << "\n";
        for (int i = 0; i < n; ++i) s << (flag ? "0\n" : "1\n");
        s << "handles " << h << "\n";
        for (int j = 0; j < h; ++j) s << "0.5 0.5 0.5 1\n";
        return s.str();
    };
    const std::string good = body(N, H, true);
    struct Case {
        const char* name;
        std::string text;
        const char* messages;
    } cases[] = {
        {"written at another resolution", body(N + 57, H, true), "Error : number of boxes incorrect\n"},
        {"fewer voxels", body(N - 1, H, true), "Error : number of boxes incorrect\n"},
        {"another handle count", body(N, H + 1, true), "Error : number of handles incorrect\n"},
        {"one handle less", body(N, H - 1, true), "Error : number of handles incorrect\n"},
        {"wrong first keyword", "carving" + good.substr(9), "Error : opt file incorrect\nError : opt file incorrect\n"},
        {"truncated in the flags", good.substr(0, good.size() / 2), "Error : opt file incorrect\n"},
        {"truncated in the handles", good.substr(0, good.size() - 5), "Error : opt file incorrect\n"},
        {"empty", "", "Error : opt file incorrect\nError : opt file incorrect\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream("data/configs/bad.opt") << c.text;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readOPT("data/configs/bad.opt"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.messages);
        EXPECT_EQ(SessionState::voxelGrid->filled, flags);
        EXPECT_EQ(SessionState::handles->positions, positions);
        EXPECT_EQ(SessionState::handles->scales, scales);
        EXPECT_EQ(SessionState::handles->positions.cols(), H);
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readOPT("data/configs/missing.opt"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "I/O error\n");

    // The well-formed file applies: every voxel carved, handles at 0.5.
    std::ofstream("data/configs/good.opt") << good;
    EXPECT_TRUE(readOPT("data/configs/good.opt"));
    EXPECT_EQ(SessionState::voxelGrid->filled, std::vector<bool>(N, false));
    EXPECT_EQ(SessionState::handles->positions, Eigen::Matrix3Xd::Constant(3, H, 0.5));
}

TEST_F(EndToEnd, ResetAndClearRestoreTheSettings) {
    openAndPrepare();
    balance();
    SessionState::lambda = 7.0;
    SessionState::hullDepth = 4;
    SessionState::startstep = 0.5;
    resetHandles();
    EXPECT_EQ(SessionState::step, 0.5);
    EXPECT_EQ(SessionState::mu, 0.75);
    EXPECT_EQ(SessionState::lambda, 7.0);
    EXPECT_EQ(SessionState::config->balanceMode, FULL);
    EXPECT_EQ(SessionState::handles->positions, SessionState::handles->centres);
    EXPECT_EQ(SessionState::voxelGrid->filled, std::vector<bool>(SessionState::voxelGrid->voxelCount, true));

    SessionState::iterationCount = 12;
    clearObject();
    EXPECT_EQ(SessionState::config, nullptr);
    EXPECT_EQ(SessionState::mesh, nullptr);
    EXPECT_EQ(SessionState::intersector, nullptr);
    EXPECT_EQ(SessionState::voxelGrid, nullptr);
    EXPECT_EQ(SessionState::handles, nullptr);
    EXPECT_EQ(SessionState::innerSurface, nullptr);
    EXPECT_EQ(SessionState::balancer, nullptr);
    EXPECT_EQ(SessionState::step, 0.5);
    EXPECT_EQ(SessionState::lambda, 20.0);
    EXPECT_EQ(SessionState::hullDepth, 2);
    EXPECT_EQ(SessionState::currentObj, 0);
    EXPECT_EQ(SessionState::iterationCount, 12);
    clearObject();  // an empty session: nothing to destroy
    SessionState::startstep = 1.0;
    SessionState::step = 1.0;
    SessionState::iterationCount = 0;
}

TEST(SessionNames, CacheNamesAndDecimalText) {
    EXPECT_EQ(intToString(-7), "-7");
    EXPECT_EQ(intToString(0), "0");
    EXPECT_EQ(intToString(2147483647), "2147483647");
    TempDir dir;
    dir.makeDataLayout();
    dir.enter();
    SessionState::config = new ModelConfig("bunny.upf", "bunny.obj");
    SessionState::config->voxelResolution = 50;
    EXPECT_EQ(voxFileName(), "data/configs/bunny_50.vox");
    EXPECT_EQ(bbwFileName(), "data/configs/bunny_50.bbw");
    SessionState::config->voxelResolution = 64;
    EXPECT_EQ(voxFileName(), "data/configs/bunny_64.vox");
    clearObject();
}

TEST(SessionGuards, UnusableObjectsAreRefusedAndLeaveTheSessionOpened) {
    TempDir dir;
    dir.makeDataLayout();
    dir.enter();
    // An inside-out box: every face turned.
    VertexMatrix V;
    FaceMatrix F;
    boxMesh({0.2, 0.2, 0.2}, {0.8, 0.8, 0.8}, V, F);
    std::ofstream off("data/meshes/inside.off");
    off << "OFF\n" << V.rows() << " " << F.rows() << " 0\n";
    for (int i = 0; i < V.rows(); ++i) off << V(i, 0) << " " << V(i, 1) << " " << V(i, 2) << "\n";
    for (int i = 0; i < F.rows(); ++i) off << "3 " << F(i, 0) << " " << F(i, 2) << " " << F(i, 1) << "\n";
    off.close();

    struct Case {
        const char* name;
        const char* mesh;
        const char* message;
    } cases[] = {{"inside-out mesh", "inside.off", "Error : the mesh encloses no positive volume"},
                 {"no mesh file", "missing.off", "Error : the mesh has no triangles"},
                 {"no voxel cache and no voxelizer", "box.off", "Error : no GPU voxelizer is available"}};
    boxMesh({0.2, 0.2, 0.2}, {0.8, 0.8, 0.8}, V, F);
    std::ofstream box("data/meshes/box.off");
    box << "OFF\n" << V.rows() << " " << F.rows() << " 0\n";
    for (int i = 0; i < V.rows(); ++i) box << V(i, 0) << " " << V(i, 1) << " " << V(i, 2) << "\n";
    for (int i = 0; i < F.rows(); ++i) box << "3 " << F(i, 0) << " " << F(i, 1) << " " << F(i, 2) << "\n";
    box.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        openSession(std::string(c.name).substr(0, 4) + ".upf", c.mesh);
        EXPECT_FALSE(prepareObject());
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        expectOpenedOnly();
        // Picking on an empty model stays safe.
        float org[3] = {0.5f, 0.5f, -1.0f}, d[3] = {0, 0, 1}, u, v;
        SessionState::intersector->intersect(org, d, u, v);
    }
    clearObject();
}

namespace {

// Every regular file below data/, with its size.
std::map<std::string, std::uintmax_t> dataFiles() {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("data"))
        if (entry.is_regular_file()) files[entry.path().string()] = entry.file_size();
    return files;
}

}  // namespace

// Weights that do not fit in the memory available: the preparation is refused
// with the resolution and both figures before anything is factorised, the
// session stays opened, nothing is written, and a lower resolution that fits
// is then prepared.
TEST(SessionGuards, WeightsBeyondTheAvailableMemoryAreRefusedAndALowerResolutionPrepares) {
    std::unique_ptr<TempDir> dir(enterTippingCowWorkspace({CONFIG}));
    testing::internal::CaptureStdout();
    openSession(CONFIG, "cow.off");
    addFrontAndBackHandlePoints();
    for (const int n : {RESOLUTION, 16}) {
        SessionState::config->voxelResolution = n;
        writeVoxCache();
    }
    SessionState::config->voxelResolution = RESOLUTION;
    testing::internal::GetCapturedStdout();
    const auto files = dataFiles();

    // 5 MB: far too little. The message gives what the resolution needs.
    upf_platform::setAvailableMemoryOverride(5e6);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(prepareObject());
    std::string out = testing::internal::GetCapturedStdout();
    const std::string expected = "Error : the weights at voxel grid resolution 24 need about ";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find(" of memory, but only 5 MB are available; the object is not voxelized (choose a lower "
                       "resolution)"),
              std::string::npos)
        << out;
    // It stopped at the first handle's problem, before any factorisation.
    EXPECT_EQ(countOf(out, "Optimizer stopped"), 1) << out;
    EXPECT_EQ(out.find("Interpolating BBW"), std::string::npos) << out;
    const double needed = megabytesAfter(out, expected);
    ASSERT_GT(needed, 5.0) << out;

    // A little less than that: still refused at this resolution, nothing
    // written, the session opened.
    upf_platform::setAvailableMemoryOverride((needed - 1.0) * 1e6);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(prepareObject());
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    expectOpenedOnly();
    EXPECT_EQ(dataFiles(), files);

    // The same memory holds the weights of a lower resolution.
    SessionState::config->voxelResolution = 16;
    testing::internal::CaptureStdout();
    const bool prepared = prepareObject();
    out = testing::internal::GetCapturedStdout();
    upf_platform::setAvailableMemoryOverride(-1.0);
    ASSERT_TRUE(prepared) << out;
    EXPECT_EQ(countOf(out, "status OPTIMAL"), 3) << out;
    EXPECT_NE(SessionState::balancer, nullptr);
    EXPECT_FALSE(SessionState::voxelGrid->weightsFailed);
    EXPECT_EQ(dataFiles(), files);
    clearObject();
}
