// The optimisation schedule: its arithmetic on its own, then on a real
// session that cannot move (one goal, no user handle) and in naive mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BalanceSession.h"
#include "Optimizer.h"
#include "session_test_support.h"

using namespace session_test;

TEST(ScheduleArithmetic, RelativeChangeIsDefinedForZeroEnergy) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(relativeChange(0.0, 0.0), 0.0);
    EXPECT_EQ(relativeChange(0.0, 1e-30), inf);
    EXPECT_EQ(relativeChange(0.0, -1.0), -inf);
    EXPECT_EQ(relativeChange(2.0, 2.0), 0.0);
    EXPECT_NEAR(relativeChange(2.0, 1.94), -0.03, 1e-15);
    EXPECT_DOUBLE_EQ(relativeChange(2.0, 3.0), 0.5);
    EXPECT_TRUE(std::isnan(relativeChange(std::nan(""), 1.0)));
    EXPECT_TRUE(std::isnan(relativeChange(1.0, std::nan(""))));
}

TEST(ScheduleArithmetic, ThreePercentKeepsTheStepLessShrinksIt) {
    double step = 1.0, mu = 0.75;
    EXPECT_TRUE(advanceSchedule(relativeChange(100.0, 97.0), step, mu, 1.0, false));
    EXPECT_EQ(step, 1.0);
    EXPECT_TRUE(advanceSchedule(relativeChange(100.0, 97.1), step, mu, 1.0, false));
    EXPECT_EQ(step, 0.8);
    EXPECT_EQ(mu, 0.75);
}

// The whole sequence for steps that never gain 3 %: six step sizes per mu
// value, fifteen mu values (the fourteenth decrement leaves mu just below
// 0.05), then the stop. With fixed mu only the first cycle.
TEST(ScheduleArithmetic, ExhaustedScheduleVisitsEveryStepAndMu) {
    const double steps[6] = {1.0, 0.8, 0.8 * 0.8, 0.8 * 0.8 * 0.8, 0.8 * 0.8 * 0.8 * 0.8,
                             0.8 * 0.8 * 0.8 * 0.8 * 0.8};
    for (bool fixedMu : {false, true}) {
        SCOPED_TRACE(fixedMu ? "fixed mu" : "adaptive mu");
        double step = 1.0, mu = 0.75, expectedMu = 0.75;
        int calls = 0;
        bool going = true;
        while (going && calls < 1000) {
            EXPECT_DOUBLE_EQ(step, steps[calls % 6]) << "call " << calls;
            EXPECT_EQ(mu, expectedMu) << "call " << calls;
            going = advanceSchedule(0.0, step, mu, 1.0, fixedMu);
            ++calls;
            if (going && calls % 6 == 0) expectedMu -= 0.05;
        }
        EXPECT_EQ(calls, fixedMu ? 6 : 90);
        if (!fixedMu) {
            EXPECT_LT(mu, 0.05);
        }
    }
}

TEST(ScheduleArithmetic, AverageOfNoIterationIsZero) {
    EXPECT_EQ(averageIterationTime(0.0, 0), 0.0);
    EXPECT_EQ(averageIterationTime(12.0, 4), 3.0);
}

namespace {

// Progress line: count " -> " before " " after " " step " " mu " " ms.
struct Progress {
    int count;
    double before, after, step, mu;
};

// Reads the progress lines (after any "Standing ---- " prefixes); last gets
// the final line.
std::vector<Progress> progressLines(const std::string& out, std::string& last) {
    std::vector<Progress> lines;
    std::istringstream s(out);
    std::string line;
    const std::string prefix = "Standing ---- ";
    while (std::getline(s, line)) {
        last = line;
        std::string body = line;
        while (body.compare(0, prefix.size(), prefix) == 0) body = body.substr(prefix.size());
        std::istringstream in(body);
        Progress p;
        std::string arrow;
        double ms;
        if ((in >> p.count >> arrow >> p.before >> p.after >> p.step >> p.mu >> ms) && arrow == "->")
            lines.push_back(p);
    }
    return lines;
}

// The cow turned 30 degrees about z: its centre of mass starts outside the
// support. "still.upf" has one goal and no user handle, so nothing can move;
// "handle.upf" gets one user handle on the mesh (its vertex of largest x).
class ImmovableSession : public ::testing::Test {
protected:
    // A failure here fails every test of the suite (SetUp reports it).
    static void SetUpTestSuite() {
        setupFailure = new std::string(runSuiteSetUp([] {
            dir = enterTippingCowWorkspace({"still.upf", "handle.upf"});
            return std::string();
        }));
    }
    static void TearDownTestSuite() {
        clearObject();
        delete setupFailure;
        delete dir;
    }
    void SetUp() override {
        ASSERT_EQ(*setupFailure, "") << "suite set-up failed";
        SessionState::startstep = 1.0;
        SessionState::fixedMu = false;
        SessionState::useScaling = true;
    }
    // Opens and voxelizes at resolution 20 from a voxel cache (and, with the
    // single support handle, a weight cache of ones); true when the session
    // is voxelized with its goal OUTSIDE.
    static bool prepare(const std::string& name, bool userHandle) {
        testing::internal::CaptureStdout();
        openSession(name, "cow.off");
        SessionState::config->voxelResolution = 20;
        if (userHandle) {
            Eigen::Index far;
            SessionState::mesh->V.col(0).maxCoeff(&far);
            SessionState::config->vertexHandles.push_back(SessionState::mesh->V.row(far).transpose());
        }
        if (!isFileReadable(voxFileName())) writeVoxCache();
        if (!userHandle && !isFileReadable(bbwFileName())) writeUnitWeightCache();
        const bool ok = prepareObject();
        // Later preparations of the same configuration read the weights back.
        if (ok && !isFileReadable(bbwFileName()))
            writeVoxAndBBW(voxFileName(), bbwFileName(), SessionState::handles->handleCount);
        testing::internal::GetCapturedStdout();
        return ok && objectiveStatus(getCenterOfMass(), 0) == OUTSIDE;
    }
    static TempDir* dir;
    static std::string* setupFailure;
};
TempDir* ImmovableSession::dir = nullptr;
std::string* ImmovableSession::setupFailure = nullptr;

}  // namespace

TEST_F(ImmovableSession, AdaptiveScheduleRunsItsWholeSequenceThenStops) {
    for (bool fixedMu : {false, true}) {
        SCOPED_TRACE(fixedMu ? "fixed mu" : "adaptive mu");
        ASSERT_TRUE(prepare("still.upf", false));
        ASSERT_EQ(SessionState::handles->handleCount, 1);
        SessionState::fixedMu = fixedMu;
        const Eigen::Matrix3Xd positions = SessionState::handles->positions;

        testing::internal::CaptureStdout();
        const int calls = runOptimizer(false, 500);
        const std::string out = testing::internal::GetCapturedStdout();
        std::string last;
        std::vector<Progress> lines = progressLines(out, last);

        const int expected = fixedMu ? 6 : 90;
        EXPECT_EQ(calls, expected);
        ASSERT_EQ(static_cast<int>(lines.size()), expected);
        double step = 1.0, mu = 0.75;
        for (int k = 0; k < expected; ++k) {
            EXPECT_EQ(lines[k].count, k);
            std::ostringstream st, m;
            st << step;
            m << mu;
            EXPECT_EQ(lines[k].step, std::stod(st.str())) << "line " << k;
            EXPECT_EQ(lines[k].mu, std::stod(m.str())) << "line " << k;
            EXPECT_EQ(lines[k].before, lines[k].after);
            advanceSchedule(0.0, step, mu, 1.0, fixedMu);
        }
        EXPECT_EQ(SessionState::iterationCount, expected);
        const std::string average = "Average iteration time : ";
        ASSERT_EQ(last.compare(0, average.size(), average), 0) << last;
        EXPECT_GT(std::stod(last.substr(average.size())), 0.0) << last;
        EXPECT_EQ(SessionState::handles->positions, positions);
        if (!fixedMu) {
            EXPECT_LT(SessionState::mu, 0.05);
        } else {
            EXPECT_EQ(SessionState::mu, 0.75);
        }
        // step and mu carry over until reset.
        resetHandles();
        EXPECT_EQ(SessionState::step, 1.0);
        EXPECT_EQ(SessionState::mu, 0.75);
    }
}

TEST_F(ImmovableSession, SatisfiedGoalStopsAtOnceWithoutNan) {
    // The cow upright on its four feet, with a small angle objective.
    std::ofstream("data/configs/upright.upf") << "mesh cow.off\n";
    ASSERT_FALSE(prepare("upright.upf", false));  // not OUTSIDE
    SessionState::config->objectives[0].angleObjective = 0.5;
    ASSERT_EQ(objectiveStatus(getCenterOfMass(), 0), SATISFIED);

    testing::internal::CaptureStdout();
    EXPECT_EQ(runOptimizer(false, 10), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Standing ---- Average iteration time : 0\n");
    EXPECT_EQ(SessionState::iterationCount, 0);
}

TEST_F(ImmovableSession, NaiveModeStopsAtTheFirstRisingStepWithHandlesRestored) {
    ASSERT_TRUE(prepare("handle.upf", true));
    ASSERT_EQ(SessionState::handles->handleCount, 2);
    SessionState::config->balanceMode = PLANE_CARVING;
    updateBalancing();

    // Steps are kept while the energy falls; the first rise is undone.
    SessionState::step = 1.0;
    Eigen::Matrix3Xd before = SessionState::handles->positions;
    Eigen::VectorXd scalesBefore = SessionState::handles->scales;
    testing::internal::CaptureStdout();
    int calls = 0;
    while (calls < 1000) {
        before = SessionState::handles->positions;
        scalesBefore = SessionState::handles->scales;
        const double energy = totalEnergy();
        ++calls;
        if (!naiveStep()) break;
        EXPECT_LE(totalEnergy(), energy);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LT(calls, 1000);
    EXPECT_EQ(SessionState::handles->positions, before);
    EXPECT_EQ(SessionState::handles->scales, scalesBefore);
    EXPECT_EQ(SessionState::step, 1.0);
    EXPECT_EQ(SessionState::iterationCount, 0);

    // A huge step rises at once; everything is as before it, bit for bit.
    SessionState::step = 1e4;
    before = SessionState::handles->positions;
    scalesBefore = SessionState::handles->scales;
    const Eigen::Vector3d com = getCenterOfMass();
    const double energy = totalEnergy();
    EXPECT_FALSE(naiveStep());
    EXPECT_EQ(SessionState::handles->positions, before);
    EXPECT_EQ(SessionState::handles->scales, scalesBefore);
    EXPECT_EQ(getCenterOfMass(), com);
    EXPECT_EQ(totalEnergy(), energy);
}

TEST_F(ImmovableSession, NanEnergyIsAFailedStepAndStopsTheOptimiser) {
    ASSERT_TRUE(prepare("handle.upf", true));
    SessionState::step = std::numeric_limits<double>::quiet_NaN();  // poisons the moved handle
    const Eigen::Matrix3Xd before = SessionState::handles->positions;
    const double energy = totalEnergy();
    for (bool naive : {true, false}) {
        SCOPED_TRACE(naive ? "naive" : "adaptive");
        testing::internal::CaptureStdout();
        EXPECT_EQ(runOptimizer(naive, 50), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Error : the energy is not a number, the optimiser stops\n"), std::string::npos) << out;
        if (!naive) {
            EXPECT_NE(out.find("Average iteration time : "), std::string::npos);
        }
        EXPECT_EQ(out.find("nan\nAverage"), std::string::npos);
        EXPECT_EQ(SessionState::handles->positions, before);
        EXPECT_EQ(totalEnergy(), energy);
    }
}

TEST(SuspendedCow, OptimiserStopsByItselfOnceItsStepsMeetTheGoal) {
    // The cow hangs from its topmost vertex, its centre of mass about 60
    // degrees off the vertical through it, with two free handles on its ends.
    // The steps deform it until the goal test at the start of a step finds the
    // deviation within 10 degrees, long before the step sizes and mu run out
    // (the whole schedule would bring it to about 5 degrees).
    BalanceSession s(testDataPath("cow.off"), 16, {0, 1200});
    s.config().objectives[0].angleObjective = 10.0;
    s.reevaluate();
    float measure = 0.0f;
    ASSERT_EQ(objectiveStatus(getCenterOfMass(), 0, &measure), UNSATISFIED);
    ASSERT_GT(measure, 30.0f);

    testing::internal::CaptureStdout();
    const int calls = runOptimizer(false, 3000);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string last;
    const std::vector<Progress> lines = progressLines(out, last);

    EXPECT_EQ(objectiveStatus(getCenterOfMass(), 0, &measure), SATISFIED) << out;
    EXPECT_LE(measure, 10.0f);
    EXPECT_GT(calls, 1);
    EXPECT_EQ(static_cast<int>(lines.size()), calls - 1);
    EXPECT_EQ(SessionState::iterationCount, calls - 1);
    EXPECT_GT(SessionState::mu, 0.05);
    // The last call took no step: the goal line, then the average.
    EXPECT_EQ(last.rfind("Standing ---- Average iteration time : ", 0), 0u) << last;
    EXPECT_GT((s.handles().positions.rightCols(2) - s.handles().centres.rightCols(2)).norm(), 1e-4);
}
