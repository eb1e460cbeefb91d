// The set and get callbacks of the bars and the handle helpers, called as the
// bars call them, on the cow opened in a temporary working directory.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Balancer.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "PluginTestSession.h"

namespace {

// Checks that values passed by pointer to the setters land in the shared SessionState and
// pluginInstance, come back through the matching getters, and have their side effects: bar
// variables shown or hidden, contacts rebuilt, masses recomputed. Most tests call openNew first,
// because the document setters act on a configuration; the last one also calls voxelizeAt, since
// it works on the handles. Within a test the order of calls matters, as later checks often build
// on the state left by earlier ones. Registration here runs during static initialization, before
// any test starts, and googletest takes ownership of the environment object.
const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

using Settings = PluginSessionTest;

// The client data argument of the callbacks, which is an untyped pointer in their signature.
void* const PLUGIN = &pluginInstance;

}  // namespace

// With no configuration open, the getters of the document settings leave the
// value they are handed as it was (the bar may ask for a hidden variable).
TEST_F(Settings, DocumentGettersLeaveTheValueWithoutAConfiguration) {
    ASSERT_EQ(SessionState::config, nullptr);
    const std::vector<std::pair<const char*, TwGetVarCallback>> getters = {
        {"multiObj", getMultiObjCB},       {"supportMode", getSupportModeCB},   {"flatThres", getFlatThresCB},
        {"angleObj", getAngleObjCB},       {"meshRotation", getMeshRotationCB}, {"voxRes", getVoxResCB},
        {"balanceMode", getBalanceModeCB},
    };
    for (const auto& [name, getter] : getters) {
        SCOPED_TRACE(name);
        // The buffer is larger than the widest value these getters hand out, the four floats of
        // the rotation (16 bytes), and the fill pattern makes a stray write of even one byte
        // visible.
        unsigned char value[32];
        std::fill(std::begin(value), std::end(value), 0xA5);
        getter(value, PLUGIN);
        for (unsigned char byte : value) ASSERT_EQ(byte, 0xA5);
    }
    // The setters need a configuration as well: nothing happens.
    const uint32_t one = 1;
    const float q[4] = {0, 0, 0, 1};
    setVoxResCB(&one, PLUGIN);
    setMeshRotationCB(q, PLUGIN);
    setBalanceModeCB(&one, PLUGIN);
    EXPECT_EQ(SessionState::config, nullptr);

    // The corner threshold differs from the getters above: with nothing open it still writes a
    // value, 20. Starting from -1 proves that the write happened.
    double threshold = -1.0;
    getCornerThresholdCB(&threshold, PLUGIN);
    EXPECT_EQ(threshold, 20.0);
    openNew("mycow.upf");
    getCornerThresholdCB(&threshold, PLUGIN);
    EXPECT_EQ(threshold, 32.0);
    const double changed = 40.0;
    setCornerThresholdCB(&changed, PLUGIN);
    // This setting is kept in the mesh, not in the configuration.
    EXPECT_EQ(SessionState::mesh->cornerThreshold, 40.0);
}

TEST_F(Settings, ConfigFileChoiceShowsNewFileAndMeshOnlyForNew) {
    // The existing file is chosen first, so that the second choice has to bring back variables
    // that were hidden.
    const uint32_t existing = 1, fresh = 0;
    setCfgFileCB(&existing, PLUGIN);
    EXPECT_EQ(pluginInstance.cfgFileIndex, 1);
    EXPECT_FALSE(shown("cfgNewFile"));
    EXPECT_FALSE(shown("meshFile"));
    setCfgFileCB(&fresh, PLUGIN);
    uint32_t value = 7;
    getCfgFileCB(&value, PLUGIN);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(shown("cfgNewFile"));
    EXPECT_TRUE(shown("meshFile"));
}

TEST_F(Settings, MultiObjMakesGoalZeroCurrentAndShowsCurrentObj) {
    openNew("mycow.upf");
    // The sequence covers switching the mode off as well as on. Goal 1 is made current before each
    // call, so the 0 found afterwards can only come from the setter.
    for (bool multiobj : {true, false, true}) {
        SCOPED_TRACE(multiobj);
        SessionState::currentObj = 1;
        setMultiObjCB(&multiobj, PLUGIN);
        EXPECT_EQ(SessionState::currentObj, 0);
        EXPECT_EQ(SessionState::config->multiobj, multiobj);
        // Starts as the opposite of the expected value, so a getter that wrote nothing would fail.
        bool shownValue = !multiobj;
        getMultiObjCB(&shownValue, PLUGIN);
        EXPECT_EQ(shownValue, multiobj);
        EXPECT_EQ(shown("currentObj"), multiobj);
    }
    // Only goals 0 and 1 exist.
    const uint32_t one = 1, two = 2;
    // Goal 1 is selected first, so a rejected 2 can be told from a fallback to goal 0.
    setCurrentObjCB(&one, PLUGIN);
    setCurrentObjCB(&two, PLUGIN);
    EXPECT_EQ(SessionState::currentObj, 1);
}

TEST_F(Settings, MeshRotationIsNormalisedAndAZeroQuaternionIgnored) {
    openNew("mycow.upf");
    struct Case {
        float in[4];
        double out[4];  // x, y, z, w
    };
    const double h = std::sqrt(0.5);
    // The order of the cases matters: the zero quaternion expects the result of the case before
    // it. For (0, 0, 3, 3) the length is sqrt(18), about 4.243, and 3 / 4.243 gives h, about
    // 0.7071.
    const std::vector<Case> cases = {
        {{0, 0, 0, 2}, {0, 0, 0, 1}},
        {{0, 0, 3, 3}, {0, 0, h, h}},
        {{0, 0, 0, 0}, {0, 0, h, h}},  // ignored: the previous rotation stays
        {{1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.in[3]);
        setMeshRotationCB(c.in, PLUGIN);
        const Eigen::Quaterniond& r = SessionState::config->rotation[0];
        EXPECT_NEAR(r.x(), c.out[0], 1e-6);
        EXPECT_NEAR(r.y(), c.out[1], 1e-6);
        EXPECT_NEAR(r.z(), c.out[2], 1e-6);
        EXPECT_NEAR(r.w(), c.out[3], 1e-6);
        float back[4] = {9, 9, 9, 9};
        getMeshRotationCB(back, PLUGIN);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(back[k], c.out[k], 1e-6);
        // The plane frame follows: n is the rotation's image of (0, -1, 0).
        const Eigen::Vector3d n = r.conjugate() * Eigen::Vector3d(0, -1, 0);
        // For a unit quaternion the conjugate is the inverse rotation. In the second case, a
        // quarter turn about z, n becomes (-1, 0, 0).
        EXPECT_TRUE(SessionState::config->objectives[0].n.isApprox(n, 1e-9));
    }
    // The goal being edited is the one that turns.
    const bool on = true;
    const uint32_t one = 1;
    setMultiObjCB(&on, PLUGIN);
    setCurrentObjCB(&one, PLUGIN);
    const float q[4] = {0, 2, 0, 0};
    setMeshRotationCB(q, PLUGIN);
    EXPECT_NEAR(SessionState::config->rotation[1].y(), 1.0, 1e-9);
    // The 0.5 is left over from the last case of the loop, (1, 1, 1, 1) divided by its length 2.
    EXPECT_NEAR(SessionState::config->rotation[0].w(), 0.5, 1e-6) << "goal 0 keeps its rotation";
}

TEST_F(Settings, VoxResIsBoundedAndBalanceModeMapped) {
    openNew("mycow.upf");
    // The range is 2 to 256. The last input does not fit a signed 32-bit integer: converted before
    // clamping it would turn negative and end up at 2 instead of 256.
    for (auto [in, out] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 2}, {1, 2}, {2, 2}, {24, 24}, {256, 256}, {257, 256}, {4000000000u, 256}}) {
        SCOPED_TRACE(in);
        setVoxResCB(&in, PLUGIN);
        EXPECT_EQ(SessionState::config->voxelResolution, static_cast<int32_t>(out));
        uint32_t back = 0;
        getVoxResCB(&back, PLUGIN);
        EXPECT_EQ(back, out);
    }
    // Modes 0 to 3 are stored as they are, and larger values fall back to 1.
    for (auto [in, out] :
         std::vector<std::pair<uint32_t, int32_t>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {99, 1}}) {
        SCOPED_TRACE(in);
        setBalanceModeCB(&in, PLUGIN);
        EXPECT_EQ(SessionState::config->balanceMode, out);
        EXPECT_EQ(shown("optFile"), out == 3);
    }
    // Written straight into the configuration, because the setter would have turned 7 into 1. The
    // getter leaves its output alone for a mode it cannot map.
    SessionState::config->balanceMode = 7;
    uint32_t untouched = 42;
    getBalanceModeCB(&untouched, PLUGIN);
    EXPECT_EQ(untouched, 42u);
}

TEST_F(Settings, SupportModeAndFlattenThresholdRebuildTheSupport) {
    openNew("mycow.upf");
    StabilityObjective& goal = SessionState::config->objectives[0];
    ASSERT_FALSE(goal.contacts.empty());
    // The count is copied now because goal is a reference, and its contacts are replaced when the
    // tolerance changes.
    const std::size_t contacts = goal.contacts.size();
    const float wider = 0.08f;
    setFlatThresCB(&wider, PLUGIN);
    // The setting arrives as a float and is stored as a double, so 0.08 is matched only to float
    // precision.
    EXPECT_NEAR(goal.contactTolerance, 0.08, 1e-7);
    EXPECT_GT(goal.contacts.size(), contacts);
    float back = 0;
    getFlatThresCB(&back, PLUGIN);
    EXPECT_FLOAT_EQ(back, 0.08f);

    const uint32_t suspended = 0, standing = 1;
    setSupportModeCB(&suspended, PLUGIN);
    EXPECT_FALSE(SessionState::config->standing[0]);
    uint32_t mode = 9;
    getSupportModeCB(&mode, PLUGIN);
    EXPECT_EQ(mode, 0u);
    setSupportModeCB(&standing, PLUGIN);
    EXPECT_TRUE(SessionState::config->standing[0]);
    EXPECT_FALSE(goal.contacts.empty());
}

TEST_F(Settings, HandlePointHelpersMoveAndErase) {
    openNew("mycow.upf");
    std::vector<Eigen::Vector3d>& points = SessionState::config->vertexHandles;
    points = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(2, 0, 0)};
    eraseHandlePoint(0);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], Eigen::Vector3d(1, 0, 0));
    EXPECT_EQ(points[1], Eigen::Vector3d(2, 0, 0));
    // Indices past the end and below zero are ignored.
    eraseHandlePoint(5);
    eraseHandlePoint(-1);
    EXPECT_EQ(points.size(), 2u);
    const double d[3] = {0.5, -0.25, 1};
    // The argument is an offset, not a new position: (2, 0, 0) plus (0.5, -0.25, 1) gives (2.5,
    // -0.25, 1).
    moveHandlePoint(1, d);
    EXPECT_EQ(points[1], Eigen::Vector3d(2.5, -0.25, 1));

    // setObjectiveRotation stores the quaternion as given.
    const double q[4] = {0, 0, 0, 2};
    setObjectiveRotation(q);
    EXPECT_EQ(SessionState::config->rotation[0].w(), 2.0);
}

// The settings that recompute: they need the voxelized cow.
TEST_F(Settings, HandleScaleClampAndRecomputingSetters) {
    openNew("mycow.upf");
    voxelizeAt(16);
    ASSERT_NE(SessionState::handles, nullptr);
    // The checks below keep reading through this reference, so the recomputing setters must update
    // the handle set in place rather than replace it.
    HandleSet& handles = *SessionState::handles;
    // Scales are held between 0.8 and 1.4.
    for (auto [in, out] :
         std::vector<std::pair<double, double>>{{2.0, 1.4}, {0.5, 0.8}, {1.1, 1.1}, {0.8, 0.8}}) {
        SCOPED_TRACE(in);
        setHandleScale(0, in);
        EXPECT_DOUBLE_EQ(handles.scales[0], out);
    }
    setHandleScale(handles.handleCount, 1.2);  // no such handle
    const bool fixedBefore = handles.fixed[0];
    toggleHandleFixed(0);
    EXPECT_NE(handles.fixed[0], fixedBefore);
    EXPECT_TRUE(handlePosition(handles, 0).isApprox(handles.positions.col(0)));

    // "Empty" keeps the hull only: a thicker hull leaves more mass, at once.
    const uint32_t empty = 1, thin = 0, thick = 1;
    setBalanceModeCB(&empty, PLUGIN);
    EXPECT_TRUE(shown("hullDepth"));
    setHullDepthCB(&thin, PLUGIN);
    // Copied before the hull gets thicker, as the balancer's total changes with the next call.
    const double thinMass = SessionState::balancer->totalMass;
    EXPECT_LT(thinMass, SessionState::balancer->outerVolume);
    setHullDepthCB(&thick, PLUGIN);
    EXPECT_EQ(SessionState::hullDepth, 1);
    EXPECT_GT(SessionState::balancer->totalMass, thinMass);

    // optFile reads the handles of that .opt file back and recomputes.
    handles.reset();
    // Must come before the save, so that the file records the state after the reset, with scale
    // 1.0 for handle 0.
    refreshDeformation();
    saveCfgCB(&pluginInstance);
    ASSERT_TRUE(fileExists("data/configs/mycow_16_0.opt"));
    // Moves the scale away from the saved one; the 1.0 found after choosing the file then shows
    // that it was read back.
    setHandleScale(0, 1.3);
    const uint32_t first = 0;
    setOptFileCB(&first, PLUGIN);
    EXPECT_DOUBLE_EQ(handles.scales[0], 1.0);

    // Imported with no such .opt file recomputes nothing and keeps the mode.
    const uint32_t missing = 7;
    setOptFileCB(&missing, PLUGIN);
    // The index is kept even though no file belongs to it, and the switch to the imported mode
    // below relies on that.
    EXPECT_EQ(pluginInstance.optFileIndex, 7);
    // A marker value: had the switch to the imported mode read any handles back, 1.3 would not
    // survive.
    setHandleScale(0, 1.3);
    const uint32_t imported = 3;
    setBalanceModeCB(&imported, PLUGIN);
    EXPECT_EQ(SessionState::config->balanceMode, 3);
    EXPECT_TRUE(shown("optFile"));
    EXPECT_DOUBLE_EQ(handles.scales[0], 1.3);

    // The angle objective stays editable and moves the target.
    const float angle = 12.0f;
    setAngleObjCB(&angle, PLUGIN);
    EXPECT_DOUBLE_EQ(SessionState::config->objectives[0].angleObjective, 12.0);
    float back = 0;
    getAngleObjCB(&back, PLUGIN);
    EXPECT_FLOAT_EQ(back, 12.0f);
}
