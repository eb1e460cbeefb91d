// "Voxelize" at a resolution whose weights do not fit in the memory available
// (the available figure made small in-process): the plug-in reports it, the
// document stays open with its panels, "Save" writes no cache, and a lower
// resolution is then voxelized.
#include <string>

#include "PluginTestSession.h"
#include "System.h"
#include "VoxelGrid.h"

namespace {

const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

using VoxelizeMemory = PluginSessionTest;

struct AvailableMemory {
    explicit AvailableMemory(double bytes) { upf_platform::setAvailableMemoryOverride(bytes); }
    ~AvailableMemory() { upf_platform::setAvailableMemoryOverride(-1.0); }
};

}  // namespace

TEST_F(VoxelizeMemory, RefusedResolutionKeepsTheDocumentOpenAndALowerOneWorks) {
    openNew("mycow.upf");
    ASSERT_NE(SessionState::config, nullptr);
    pluginInstance.nbVox = 0;
    {
        const AvailableMemory available(5e6);
        const std::string out = voxelizeAt(40);
        EXPECT_NE(out.find("Error : the weights at voxel grid resolution 40 need about "), std::string::npos)
            << out;
        EXPECT_NE(
            out.find("but only 5 MB are available; the object is not voxelized (choose a lower resolution)"),
            std::string::npos)
            << out;
    }
    EXPECT_NE(SessionState::config, nullptr);
    EXPECT_NE(SessionState::mesh, nullptr);
    EXPECT_EQ(SessionState::voxelGrid, nullptr);
    EXPECT_EQ(SessionState::balancer, nullptr);
    EXPECT_EQ(pluginInstance.nbVox, 0u);
    EXPECT_FALSE(shown("balanceMode"));
    EXPECT_TRUE(shown("voxRes"));

    // "Save" writes the configuration and no cache.
    auto before = snapshot();
    saveCfgCB(&pluginInstance);
    auto after = snapshot();
    EXPECT_EQ(after.count("data/configs/mycow.upf"), 1u);
    after.erase("data/configs/mycow.upf");
    before.erase("data/configs/mycow.upf");
    EXPECT_EQ(after, before);

    // A lower resolution is voxelized in the same document.
    const std::string out = voxelizeAt(20);
    ASSERT_NE(SessionState::voxelGrid, nullptr) << out;
    EXPECT_NE(out.find("Computing BBW"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_NE(SessionState::balancer, nullptr);
    EXPECT_GT(pluginInstance.nbVox, 0u);
    EXPECT_TRUE(shown("balanceMode"));
}
