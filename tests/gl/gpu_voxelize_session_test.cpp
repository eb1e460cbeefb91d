// "Voxelize" of a real configuration without caches, through the session
// driver with the GPU voxelization installed: the grid matches the CPU
// reference, the caches written afterwards are read back by a second
// Voxelize, and without a voxelizer instance the session stays usable.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../core/session_test_support.h"
#include "ColvoxerInterface.h"
#include "GlutTestEnvironment.h"
#include "GpuVoxelization.h"

using namespace session_test;

namespace {

const auto* const s_Environment =
    ::testing::AddGlobalTestEnvironment(new GlutTestEnvironment("gpu_voxelize_session_test", false));

class GpuVoxelizeSession : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GL();
        dir_.makeDataLayout();
        dir_.enter();
        copyTestFile("cow.off", "data/meshes/cow.off");
        std::ofstream("data/configs/gpu.upf") << "mesh cow.off\n";
        installGpuVoxelization();
        // As the preview renderer's initialisation leaves it.
        colvoxerSetInsertMode(1);
        colvoxerInit(256, 1024, false);
    }
    void TearDown() override { clearObject(); }

    static void openAt(int n) {
        openSession("gpu.upf", "cow.off");
        SessionState::config->voxelResolution = n;
    }

    TempDir dir_;
};

}  // namespace

TEST_F(GpuVoxelizeSession, VoxelizeWithoutCachesThenReadThemBack) {
    const int n = 24;
    testing::internal::CaptureStdout();
    openAt(n);
    ASSERT_FALSE(isFileReadable(voxFileName()));
    const bool ok = prepareObject();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("Voxelizing mesh"), std::string::npos) << out;
    const int gpuCount = SessionState::voxelGrid->voxelCount;

    // The CPU reference on the same mesh: the GPU keeps both end layers of
    // every run, so it has every reference voxel and a thin shell more.
    VoxelGrid cpu(n);
    cpuVoxelize(cpu, *SessionState::mesh);
    EXPECT_GE(gpuCount, cpu.voxelCount);
    EXPECT_LT(gpuCount, cpu.voxelCount * 14 / 10);

    // "Save" writes the caches; a second Voxelize reads them back.
    ASSERT_TRUE(writeVoxAndBBW(voxFileName(), bbwFileName(), SessionState::handles->handleCount));
    const std::string voxName = voxFileName();
    testing::internal::CaptureStdout();
    openAt(n);
    const bool again = prepareObject();
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again) << out;
    EXPECT_NE(out.find("Reading voxels from file"), std::string::npos) << out;
    EXPECT_EQ(out.find("Voxelizing mesh"), std::string::npos) << out;
    EXPECT_NE(out.find("Reading BBW from file"), std::string::npos) << out;
    EXPECT_EQ(SessionState::voxelGrid->voxelCount, gpuCount);
}

TEST_F(GpuVoxelizeSession, WithoutVoxelizerInstanceTheSessionStaysUsable) {
    colvoxerRelease();
    testing::internal::CaptureStdout();
    openAt(16);
    const bool ok = prepareObject();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("the GPU voxelizer is not available"), std::string::npos) << out;
    EXPECT_EQ(SessionState::voxelGrid, nullptr);
    ASSERT_NE(SessionState::mesh, nullptr);

    // Once the preview renderer has made an instance, Voxelize succeeds.
    colvoxerInit(256, 1024, false);
    testing::internal::CaptureStdout();
    const bool retried = prepareObject();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(retried);
    ASSERT_NE(SessionState::voxelGrid, nullptr);
    EXPECT_GT(SessionState::voxelGrid->voxelCount, 0);
}
