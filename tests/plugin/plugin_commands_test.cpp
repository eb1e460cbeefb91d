// The four buttons of the bar "Uprightify" on the cow in a temporary working
// directory: what "Open/Create" builds and writes, "Voxelize" and the panels
// that follow it, what "Save" writes under which names and indices, reopening
// from the caches, refused names, unreadable meshes and "Reset".
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DeformableMesh.h"
#include "FileSizeLimit.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "PluginTestSession.h"
#include "VoxelGrid.h"

namespace fs = std::filesystem;

namespace {

const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

constexpr uint32_t RES = 20;

using Commands = PluginSessionTest;

void setOld(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
}

// Every file below data/ with its contents (the voxelizer's own files beside
// it left out).
std::map<std::string, std::string> dataFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator("data"))
        if (entry.is_regular_file()) files[entry.path().generic_string()] = fileText(entry.path().string());
    return files;
}

}  // namespace

TEST_F(Commands, OpenCreateBuildsTheSessionAndWritesNothingUntilSave) {
    const auto before = snapshot();
    openNew("mycow.upf");
    ASSERT_NE(SessionState::config, nullptr);
    ASSERT_NE(SessionState::mesh, nullptr);
    EXPECT_NE(SessionState::intersector, nullptr);
    EXPECT_EQ(SessionState::config->configPath, "data/configs/mycow.upf");
    EXPECT_EQ(SessionState::config->meshFileName, "cow.obj");
    EXPECT_EQ(pluginInstance.nbV, static_cast<uint32_t>(SessionState::mesh->vertexCount));
    EXPECT_EQ(pluginInstance.nbF, static_cast<uint32_t>(SessionState::mesh->faceCount));
    EXPECT_GT(pluginInstance.nbF, 0u);
    EXPECT_NEAR(viewer->modelScale, 2.7 / 0.95, 1e-3);
    EXPECT_DOUBLE_EQ(viewer->translation[1], -0.1);
    // Both goals stand by default: each has its support, even with one goal.
    ASSERT_FALSE(SessionState::config->multiobj);
    EXPECT_FALSE(SessionState::config->objectives[0].contacts.empty());
    EXPECT_FALSE(SessionState::config->objectives[1].contacts.empty());
    EXPECT_EQ(snapshot(), before) << "Open/Create wrote a file";

    // The document settings appear; the voxelized ones do not yet.
    for (const char* name : {"multiObj", "supportMode", "flatThres", "angleObj", "meshRotation", "voxRes"})
        EXPECT_TRUE(shown(name)) << name;
    for (const char* name : {"currentObj", "balanceMode", "hullDepth", "optFile"})
        EXPECT_FALSE(shown(name)) << name;

    // Not voxelized: Save writes the configuration only.
    saveCfgCB(&pluginInstance);
    ASSERT_TRUE(fileExists("data/configs/mycow.upf"));
    EXPECT_EQ(firstLine("data/configs/mycow.upf"), "mesh cow.obj");
    auto after = snapshot();
    after.erase("data/configs/mycow.upf");
    EXPECT_EQ(after, before);
}

TEST_F(Commands, VoxelizeSaveTwiceAndReopenFromTheCaches) {
    openNew("mycow.upf");
    ASSERT_NE(SessionState::config, nullptr);
    const std::string out = voxelizeAt(RES);
    ASSERT_NE(SessionState::voxelGrid, nullptr) << out;
    ASSERT_NE(SessionState::balancer, nullptr) << out;

    // The preparation's lines, in order.
    std::size_t at = 0;
    for (const char* line :
         {"Voxelizing mesh", "Initializing voxel grid data structure", "Creating handles in the voxel grid",
          "Creating inner surface mesh", "Computing BBW", "Interpolating BBW for mesh vertices"}) {
        const std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order:\n" << out;
        at = found;
    }
    EXPECT_EQ(pluginInstance.nbVox, static_cast<uint32_t>(SessionState::voxelGrid->voxelCount));
    EXPECT_GT(pluginInstance.nbVox, 0u);
    for (const char* name : {"balanceMode", "hullDepth", "multiObj", "voxRes", "angleObj"})
        EXPECT_TRUE(shown(name)) << name;
    EXPECT_FALSE(shown("optFile"));

    // A second Voxelize is ignored.
    VoxelGrid* grid = SessionState::voxelGrid;
    EXPECT_EQ(capture(voxelizeCB), "");
    EXPECT_EQ(SessionState::voxelGrid, grid);

    // First Save: configuration, both caches, index 0 of the .opt file and prints.
    saveCfgCB(&pluginInstance);
    const std::string vox = "data/configs/mycow_20.vox", bbw = "data/configs/mycow_20.bbw";
    for (const std::string& path :
         {std::string("data/configs/mycow.upf"), vox, bbw, std::string("data/configs/mycow_20_0.opt"),
          std::string("data/prints/mycow_20_0_outer.stl"), std::string("data/prints/mycow_20_0_inner.stl")})
        EXPECT_TRUE(fileExists(path)) << path;
    EXPECT_EQ(firstLine("data/prints/mycow_20_0_outer.stl"), "solid UPF");

    // Second Save: index 1, the caches untouched.
    setOld(vox);
    setOld(bbw);
    const auto voxTime = fs::last_write_time(vox), bbwTime = fs::last_write_time(bbw);
    saveCfgCB(&pluginInstance);
    for (const char* path : {"data/configs/mycow_20_1.opt", "data/prints/mycow_20_1_outer.stl",
                             "data/prints/mycow_20_1_inner.stl"})
        EXPECT_TRUE(fileExists(path)) << path;
    EXPECT_EQ(fs::last_write_time(vox), voxTime);
    EXPECT_EQ(fs::last_write_time(bbw), bbwTime);

    // Reopening reads both caches at the cached resolution.
    openNew("mycow.upf");
    ASSERT_NE(SessionState::config, nullptr);
    EXPECT_EQ(SessionState::voxelGrid, nullptr);
    EXPECT_EQ(SessionState::config->voxelResolution, 20);
    for (const char* name : {"balanceMode", "hullDepth"}) EXPECT_FALSE(shown(name)) << name;
    testing::internal::CaptureStdout();
    voxelizeCB(&pluginInstance);
    const std::string again = testing::internal::GetCapturedStdout();
    ASSERT_NE(SessionState::voxelGrid, nullptr) << again;
    EXPECT_NE(again.find("Reading voxels from file"), std::string::npos) << again;
    EXPECT_NE(again.find("Reading BBW from file"), std::string::npos) << again;
    EXPECT_EQ(again.find("Voxelizing mesh"), std::string::npos) << again;
    EXPECT_EQ(again.find("Computing BBW"), std::string::npos) << again;
}

// Save moves to the first index for which none of the three files exists,
// and leaves every earlier file as it was.
TEST_F(Commands, SaveTakesTheFirstIndexFreeOfAllThreeFiles) {
    openNew("mycow.upf");
    voxelizeAt(RES);
    ASSERT_NE(SessionState::balancer, nullptr);

    struct Case {
        std::vector<std::string> existing;
        int expected;
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {{"data/configs/mycow_20_0.opt", "data/configs/mycow_20_2.opt"}, 1},
        {{"data/configs/mycow_20_0.opt", "data/prints/mycow_20_1_outer.stl"}, 2},
        {{"data/prints/mycow_20_0_inner.stl"}, 1},
        // Another resolution's files do not count.
        {{"data/configs/mycow_24_0.opt", "data/prints/mycow_24_0_outer.stl"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "expected index " << c.expected);
        for (const char* folder : {"data/configs", "data/prints"})
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string ext = entry.path().extension().string();
                if (ext == ".opt" || ext == ".stl") fs::remove(entry.path());
            }
        for (const std::string& path : c.existing) std::ofstream(path) << "earlier\n";

        saveCfgCB(&pluginInstance);
        const std::string k = std::to_string(c.expected);
        for (const std::string& path :
             {"data/configs/mycow_20_" + k + ".opt", "data/prints/mycow_20_" + k + "_outer.stl",
              "data/prints/mycow_20_" + k + "_inner.stl"}) {
            ASSERT_TRUE(fileExists(path)) << path;
            EXPECT_NE(firstLine(path), "earlier") << path;
        }
        for (const std::string& path : c.existing) EXPECT_EQ(firstLine(path), "earlier") << path;
    }
}

// Save under another name chosen in the bar: the configuration and every file
// of that save take the new name.
TEST_F(Commands, SaveUnderANewNameUsesItForEveryFile) {
    openNew("mycow.upf");
    voxelizeAt(RES);
    ASSERT_NE(SessionState::balancer, nullptr);
    pluginInstance.cfgNewFile = "other.upf";
    saveCfgCB(&pluginInstance);
    EXPECT_EQ(SessionState::config->configPath, "data/configs/other.upf");
    for (const char* path : {"data/configs/other.upf", "data/configs/other_20.vox",
                             "data/configs/other_20.bbw", "data/configs/other_20_0.opt",
                             "data/prints/other_20_0_outer.stl", "data/prints/other_20_0_inner.stl"})
        EXPECT_TRUE(fileExists(path)) << path;
    EXPECT_FALSE(fileExists("data/configs/mycow.upf"));
}

// A name that is refused never becomes a path: Open/Create opens nothing
// (an open document stays open), Save writes nothing, anywhere.
TEST_F(Commands, RefusedNamesWriteNothingAndOpenNothing) {
    const auto before = snapshot();
    for (const char* name : {"../x.upf", "a/b.upf", "..\\x.upf", ".", "..", ""}) {
        SCOPED_TRACE(name);
        pluginInstance.cfgNewFile = name;
        const std::string refused = capture(openCfgCB);
        EXPECT_NE(refused.find("invalid configuration name"), std::string::npos) << refused;
        EXPECT_EQ(SessionState::config, nullptr);
    }
    EXPECT_EQ(snapshot(), before);

    // With a document open, a refused name keeps it and Save writes nothing.
    openNew("mycow.upf");
    ModelConfig* open = SessionState::config;
    ASSERT_NE(open, nullptr);
    for (const char* name : {"..", "../x.upf", "a/b.upf"}) {
        SCOPED_TRACE(name);
        pluginInstance.cfgNewFile = name;
        EXPECT_NE(capture(openCfgCB).find("invalid configuration name"), std::string::npos);
        EXPECT_EQ(SessionState::config, open);
        EXPECT_NE(capture(saveCfgCB).find("invalid configuration name"), std::string::npos);
        EXPECT_EQ(SessionState::config->configPath, "data/configs/mycow.upf");
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fileExists(dir_.path() + "/data/x.upf"));
    EXPECT_FALSE(fs::exists(fs::path(dir_.path()).parent_path() / "x.upf"));
}

// A plain file name is a configuration name, ending in ".upf" or not: the name
// ".upf" left in the field starts a configuration of that name, and a listed
// name that merely contains ".upf" opens. Every file a Save writes is named
// after the stem (the name without a final ".upf", else the whole name) and
// lies in data/configs/ or data/prints/.
TEST_F(Commands, AnyPlainFileNameOpensAndSavesInsideData) {
    struct Case {
        std::string name;
        bool listed;
        std::string stem;
    };
    const Case cases[] = {
        {".upf", false, ""}, {"x.upf.bak", true, "x.upf.bak"}, {"v1..2.upf", false, "v1..2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot();
        if (c.listed) {
            std::ofstream("data/configs/" + c.name) << "mesh cow.obj\n";
            pluginInstance.configNames = {"a.upf", c.name};
            pluginInstance.cfgFileIndex = 2;
            openCfgCB(&pluginInstance);
        } else {
            openNew(c.name);
        }
        ASSERT_NE(SessionState::config, nullptr);
        EXPECT_EQ(SessionState::config->configPath, "data/configs/" + c.name);
        EXPECT_EQ(SessionState::config->meshFileName, "cow.obj");
        EXPECT_NE(SessionState::intersector, nullptr);
        voxelizeAt(RES);
        ASSERT_NE(SessionState::balancer, nullptr);
        saveCfgCB(&pluginInstance);

        const std::string run = c.stem + "_20";
        std::map<std::string, std::string> written = snapshot();
        for (const auto& [path, text] : before) written.erase(path);
        if (c.listed) written.erase("data/configs/" + c.name);
        // Beside data/, only the voxelizer's own files (its probe-offset cache
        // and the source of its program) are written.
        std::vector<std::string> names;
        for (const auto& [path, text] : written)
            if (path != "4096.0256.offsets.raw" && path != "hpvx_voxelizer_auto.vp" &&
                path != "hpvx_voxelizer_auto.fp")
                names.push_back(path);
        const std::vector<std::string> expected = {
            "data/configs/" + run + "_0.opt", "data/configs/" + run + ".bbw", "data/configs/" + run + ".vox",
            "data/prints/" + run + "_0_inner.stl", "data/prints/" + run + "_0_outer.stl"};
        std::vector<std::string> expectedAll = expected;
        if (!c.listed) expectedAll.push_back("data/configs/" + c.name);
        std::sort(expectedAll.begin(), expectedAll.end());
        EXPECT_EQ(names, expectedAll);
        EXPECT_EQ(firstLine("data/configs/" + c.name), "mesh cow.obj");

        resetUI();
        fs::remove_all("data/configs");
        fs::remove_all("data/prints");
        fs::create_directories("data/configs");
        fs::create_directories("data/prints");
        pluginInstance.configNames.clear();
    }
}

// Voxelized, a balancer exists and Save would write the caches, a ".opt" file
// and two prints as well: with a refused name it writes none of them, and the
// next Save under a valid name still takes index 0.
TEST_F(Commands, RefusedNameSavesNothingAfterVoxelize) {
    openNew("mycow.upf");
    voxelizeAt(RES);
    ASSERT_NE(SessionState::balancer, nullptr);
    const auto before = snapshot();
    for (const char* name : {"sub/x.upf", "../x.upf", "..\\x.upf", "a\\x.upf"}) {
        SCOPED_TRACE(name);
        pluginInstance.cfgNewFile = name;
        EXPECT_NE(capture(saveCfgCB).find("invalid configuration name"), std::string::npos);
        EXPECT_EQ(SessionState::config->configPath, "data/configs/mycow.upf");
        EXPECT_EQ(changedSince(before), std::vector<std::string>{});
    }
    EXPECT_FALSE(fs::exists(fs::path(dir_.path()).parent_path() / "x.upf"));
    EXPECT_FALSE(fs::exists(fs::path(dir_.path()).parent_path() / "prints"));
    EXPECT_FALSE(fs::exists("data/configs/sub"));

    pluginInstance.cfgNewFile = "mycow.upf";
    saveCfgCB(&pluginInstance);
    EXPECT_TRUE(fileExists("data/configs/mycow_20_0.opt"));
}

// "keep" and "keep.upf" would share their caches, ".opt" files and prints:
// once one of them is a file, making the other (Open/Create of a new name,
// Save under another name) is refused with the file named, writes nothing and
// leaves the first one's files as they are. Opening the first and saving it
// under its own name go on working.
TEST_F(Commands, AConfigurationWithTheStemOfAnotherIsRefused) {
    for (const auto& [first, second] : {std::pair<std::string, std::string>{"keep", "keep.upf"},
                                        std::pair<std::string, std::string>{"keep.upf", "keep"}}) {
        SCOPED_TRACE(first + " then " + second);
        openNew(first);
        voxelizeAt(RES);
        ASSERT_NE(SessionState::balancer, nullptr);
        saveCfgCB(&pluginInstance);
        ASSERT_TRUE(fileExists("data/configs/keep_20_0.opt"));
        ModelConfig* open = SessionState::config;
        const auto before = snapshot();
        const std::string named = "existing configuration \"" + first + "\" (data/configs/" + first + ")";

        // Open/Create of the second name: the first stays open.
        pluginInstance.cfgNewFile = second;
        std::string out = capture(openCfgCB);
        EXPECT_NE(out.find(named), std::string::npos) << out;
        EXPECT_NE(out.find("; nothing opened"), std::string::npos) << out;
        EXPECT_EQ(SessionState::config, open);
        // Save of the first under the second name.
        out = capture(saveCfgCB);
        EXPECT_NE(out.find(named), std::string::npos) << out;
        EXPECT_NE(out.find("; nothing saved"), std::string::npos) << out;
        EXPECT_EQ(SessionState::config->configPath, "data/configs/" + first);
        EXPECT_EQ(changedSince(before), std::vector<std::string>{});

        // Another configuration saved under the second name: refused as well.
        openNew("other.upf");
        ASSERT_NE(SessionState::config, nullptr);
        pluginInstance.cfgNewFile = second;
        out = capture(saveCfgCB);
        EXPECT_NE(out.find(named), std::string::npos) << out;
        EXPECT_EQ(SessionState::config->configPath, "data/configs/other.upf");
        EXPECT_EQ(changedSince(before), std::vector<std::string>{});

        // The first opens from its own caches and saves under its own name.
        openNew(first);
        ASSERT_NE(SessionState::config, nullptr);
        out = voxelizeAt(RES);
        EXPECT_NE(out.find("Reading voxels from file"), std::string::npos) << out;
        saveCfgCB(&pluginInstance);
        EXPECT_TRUE(fileExists("data/configs/keep_20_1.opt"));
        EXPECT_FALSE(fileExists("data/configs/" + second));

        resetUI();
        fs::remove_all("data/configs");
        fs::remove_all("data/prints");
        fs::create_directories("data/configs");
        fs::create_directories("data/prints");
    }
}

// Two such files made before names were checked: each still opens and saves
// under its own name.
TEST_F(Commands, AnEarlierPairOfSameStemConfigurationsStillOpensAndSaves) {
    std::ofstream("data/configs/keep") << "mesh cow.obj\n";
    std::ofstream("data/configs/keep.upf") << "mesh cow.obj\n";
    for (const char* name : {"keep", "keep.upf"}) {
        SCOPED_TRACE(name);
        openNew(name);
        ASSERT_NE(SessionState::config, nullptr);
        const std::string out = capture(saveCfgCB);
        EXPECT_EQ(out, "");
        EXPECT_EQ(firstLine(std::string("data/configs/") + name), "mesh cow.obj");
        std::ifstream in(std::string("data/configs/") + name);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(all.find("mesh_rotation"), std::string::npos) << all;
    }
}

// A Save replaces only the open configuration's own file, the one it was
// opened from or last saved to. Under the name of any other file in
// data/configs/ (another configuration, a cache, its own caches included, an
// ".opt" file) it is refused with the file named, writes nothing at all and
// leaves the document as it is. Saving again under its own name and under a
// new name go on working; after the latter, the file it came from is another
// file.
TEST_F(Commands, SaveNeverReplacesAFileThatIsNotTheOpenConfigurations) {
    // "keep" on the cow and "rev" on the elephant, each voxelized and saved.
    copyTestFile("elephant.obj", "data/meshes/elephant.obj");
    pluginInstance.meshNames = {"cow.obj", "elephant.obj"};
    for (const char* name : {"keep.upf", "rev.upf"}) {
        openNew(name);
        voxelizeAt(RES);
        ASSERT_NE(SessionState::balancer, nullptr) << name;
        saveCfgCB(&pluginInstance);
        pluginInstance.meshFileIndex = 1;
    }
    ASSERT_EQ(firstLine("data/configs/rev.upf"), "mesh elephant.obj");
    ASSERT_TRUE(fileExists("data/configs/keep_20.bbw"));
    ASSERT_TRUE(fileExists("data/configs/rev_20_0.opt"));
    ModelConfig* open = SessionState::config;
    VoxelGrid* grid = SessionState::voxelGrid;

    struct Case {
        std::string name;
        bool refused;
        std::vector<std::string> written;
        std::string configPath;
    };
    const std::string rev = "data/configs/rev.upf", fresh = "data/configs/fresh.upf";
    const Case cases[] = {
        {"keep.upf", true, {}, rev},
        {"keep_20.bbw", true, {}, rev},
        {"rev_20.vox", true, {}, rev},
        {"rev_20_0.opt", true, {}, rev},
        {"rev.upf",
         false,
         {"data/configs/rev_20_1.opt", "data/prints/rev_20_1_inner.stl", "data/prints/rev_20_1_outer.stl"},
         rev},
        {"fresh.upf",
         false,
         {fresh, "data/configs/fresh_20.bbw", "data/configs/fresh_20.vox", "data/configs/fresh_20_0.opt",
          "data/prints/fresh_20_0_inner.stl", "data/prints/fresh_20_0_outer.stl"},
         fresh},
        {"rev.upf", true, {}, fresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " with " + SessionState::config->configPath + " open");
        const auto before = dataFiles();
        pluginInstance.cfgNewFile = c.name;
        const std::string out = capture(saveCfgCB);
        const std::string message =
            "Error: \"" + c.name + "\" exists (data/configs/" + c.name +
            ") and is not the open configuration; open it to change it; nothing saved\n";
        EXPECT_EQ(out, c.refused ? message : "");
        EXPECT_EQ(changedFiles(before, dataFiles()), c.written);
        EXPECT_EQ(SessionState::config, open);
        EXPECT_EQ(SessionState::voxelGrid, grid);
        EXPECT_EQ(SessionState::config->configPath, c.configPath);
    }
    EXPECT_EQ(firstLine("data/configs/keep.upf"), "mesh cow.obj");

    // A new configuration owns no file yet: one that appeared under its name
    // after Open/Create (another program's, say) is not replaced.
    openNew("late.upf");
    ASSERT_NE(SessionState::config, nullptr);
    std::ofstream("data/configs/late.upf") << "mesh elephant.obj\n";
    const std::string out = capture(saveCfgCB);
    EXPECT_NE(out.find("\"late.upf\" exists (data/configs/late.upf) and is not the open configuration"),
              std::string::npos)
        << out;
    EXPECT_EQ(fileText("data/configs/late.upf"), "mesh elephant.obj\n");
}

// The weight cache is written only once its voxel cache was written whole:
// a Save whose voxel cache cannot be written (a disk that fills up) leaves
// neither cache, and the next Save writes both. A weight cache found without
// its voxel cache gets it at the next Save, and the two read back.
TEST_F(Commands, SaveWritesTheCachesAsAPair) {
    // Saved once first, so that the file is the document's own also in this
    // process (the limited Save runs in a child).
    openNew("lim.upf");
    saveCfgCB(&pluginInstance);
    voxelizeAt(RES);
    ASSERT_NE(SessionState::balancer, nullptr);
    const std::string vox = "data/configs/lim_20.vox", bbw = "data/configs/lim_20.bbw";
    constexpr std::size_t LIMIT = 16384;

    const LimitedRun limited = runWithFileSizeLimit(LIMIT, [] {
        saveCfgCB(&pluginInstance);
        return true;
    });
    EXPECT_EQ(limited.status, 0) << limited.output;
    EXPECT_NE(limited.output.find("I/O error\nError : the voxel cache is not written, so neither is the "
                                  "weight cache\n"),
              std::string::npos)
        << limited.output;
    EXPECT_EQ(firstLine("data/configs/lim.upf"), "mesh cow.obj");
    EXPECT_FALSE(fileExists(vox));
    EXPECT_FALSE(fileExists(bbw));

    // Only the voxel cache is beyond the limit: the weight cache was kept out
    // for want of it.
    saveCfgCB(&pluginInstance);
    ASSERT_TRUE(fileExists(vox));
    ASSERT_TRUE(fileExists(bbw));
    EXPECT_GT(fs::file_size(vox), LIMIT);
    EXPECT_LT(fs::file_size(bbw), LIMIT);

    const std::string voxText = fileText(vox);
    fs::remove(vox);
    saveCfgCB(&pluginInstance);
    EXPECT_TRUE(fileText(vox) == voxText) << "the voxel cache was not written again as it was";
    openNew("lim.upf");
    const std::string out = voxelizeAt(RES);
    ASSERT_NE(SessionState::voxelGrid, nullptr) << out;
    EXPECT_NE(out.find("Reading voxels from file"), std::string::npos) << out;
    EXPECT_NE(out.find("Reading BBW from file"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

// A configuration whose mesh cannot be read closes the document; with no mesh
// to start a new configuration with, nothing happens at all.
TEST_F(Commands, UnreadableOrMissingMeshOpensNothing) {
    std::ofstream("data/configs/missing.upf") << "mesh nothere.obj\n";
    std::ofstream("data/meshes/broken.obj") << "this is not a mesh\n";
    std::ofstream("data/configs/broken.upf") << "mesh broken.obj\n";
    std::ofstream("data/configs/escape.upf") << "mesh ../meshes/cow.obj\n";
    const auto before = snapshot();
    for (const char* name : {"missing.upf", "broken.upf", "escape.upf"}) {
        SCOPED_TRACE(name);
        openNew("mycow.upf");
        ASSERT_NE(SessionState::config, nullptr);
        pluginInstance.cfgNewFile = name;
        const std::string out = capture(openCfgCB);
        EXPECT_NE(out.find("cannot be read"), std::string::npos) << out;
        EXPECT_EQ(SessionState::config, nullptr);
        EXPECT_EQ(SessionState::mesh, nullptr);
        EXPECT_EQ(SessionState::intersector, nullptr);
        for (const char* variable : {"multiObj", "supportMode", "voxRes"})
            EXPECT_FALSE(shown(variable)) << variable;
        // The buttons then do nothing.
        voxelizeCB(&pluginInstance);
        saveCfgCB(&pluginInstance);
        resetCB(&pluginInstance);
        EXPECT_EQ(SessionState::config, nullptr);
    }
    EXPECT_EQ(snapshot(), before);

    // No mesh listed: a new configuration is not started; the open one stays.
    openNew("mycow.upf");
    ModelConfig* open = SessionState::config;
    pluginInstance.meshNames.clear();
    pluginInstance.cfgNewFile = "fresh.upf";
    const std::string out = capture(openCfgCB);
    EXPECT_NE(out.find("no mesh"), std::string::npos) << out;
    EXPECT_EQ(SessionState::config, open);
    EXPECT_FALSE(fileExists("data/configs/fresh.upf"));
}

// A preparation the core refuses (a mesh turned inside out has no positive
// volume) leaves the session opened, the panels as they were and no grid.
TEST_F(Commands, RefusedVoxelizeLeavesThePanelsOpened) {
    std::ofstream("data/meshes/inside_out.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                                   "f 1 2 3\nf 1 4 2\nf 1 3 4\nf 2 4 3\n";
    pluginInstance.meshNames = {"inside_out.obj"};
    openNew("tetra.upf");
    ASSERT_NE(SessionState::config, nullptr);
    ASSERT_FALSE(SessionState::mesh->isEmpty());
    pluginInstance.nbVox = 0;
    const std::string out = voxelizeAt(16);
    EXPECT_NE(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(SessionState::voxelGrid, nullptr);
    EXPECT_EQ(pluginInstance.nbVox, 0u);
    EXPECT_FALSE(shown("balanceMode"));
    EXPECT_TRUE(shown("voxRes"));
}

TEST_F(Commands, ResetPutsHandlesBackToRestAndDoesNothingBeforeVoxelize) {
    openNew("mycow.upf");
    const auto before = snapshot();
    resetCB(&pluginInstance);
    EXPECT_EQ(SessionState::handles, nullptr);
    EXPECT_EQ(snapshot(), before);

    voxelizeAt(RES);
    ASSERT_NE(SessionState::handles, nullptr);
    HandleSet& handles = *SessionState::handles;
    const double restX = SessionState::mesh->points[0]->deformed.x();
    handles.positions.col(0) += Eigen::Vector3d(0.1, 0.0, 0.0);
    handles.scales[0] = 1.3;
    handles.fixed[0] = true;
    refreshDeformation();
    ASSERT_NE(SessionState::mesh->points[0]->deformed.x(), restX);
    SessionState::step = 0.25;

    resetCB(&pluginInstance);
    EXPECT_TRUE(handles.positions.isApprox(handles.centres));
    EXPECT_DOUBLE_EQ(handles.scales[0], 1.0);
    EXPECT_FALSE(handles.fixed[0]);
    EXPECT_NEAR(SessionState::mesh->points[0]->deformed.x(), restX, 1e-12);
    EXPECT_DOUBLE_EQ(SessionState::step, 0.25) << "Reset leaves the step size alone";
}
