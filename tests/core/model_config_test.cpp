// The configuration document: defaults, reading every keyword, the exact
// saved text and its round trip, malformed files, names that must not leave
// data/configs/, the default voxel resolution from caches, plane frames and
// the file-system helpers. Every test runs in its own temporary data layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "FileSizeLimit.h"
#include "ModelConfig.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "TempDir.h"

namespace {

using Eigen::Vector3d;

// A file that can't be opened yields an empty string, so a missing file fails a comparison with
// expected text instead of throwing.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces any earlier content. The stream closes on return, so the text is on disk before the
// next call opens the file. The string's full length is written, including embedded NUL
// characters.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

class ModelConfigTest : public ::testing::Test {
protected:
    // The tests use relative paths such as data/configs/t.upf, which resolve inside the temporary
    // layout only after enter().
    void SetUp() override {
        dir.makeDataLayout();
        dir.enter();
    }
    // Opens a configuration, capturing what it prints.
    std::unique_ptr<ModelConfig> open(const std::string& name, const std::string& mesh = "cow.obj") {
        // Only the constructor's output is captured. Each call overwrites printed, so a test has
        // to check it before opening another configuration.
        testing::internal::CaptureStdout();
        auto config = std::make_unique<ModelConfig>(name, mesh);
        printed = testing::internal::GetCapturedStdout();
        return config;
    }
    // Reuses the one name t.upf, so each call replaces the previous document. The default mesh
    // argument, cow.obj, is passed too, but a file that exists decides the mesh name itself, even
    // when it names none.
    std::unique_ptr<ModelConfig> openText(const std::string& text) {
        writeFile("data/configs/t.upf", text);
        return open("t.upf");
    }

    // Belongs to the fixture, so the directory outlives every configuration a test holds in a
    // local variable.
    TempDir dir;
    std::string printed;
};

// Compares exactly, without tolerance, because defaults are assigned and not computed to within
// rounding. With the identity rotation the plane frame is n = -y, u = +x and v = +z.
void expectDefaultGoal(const ModelConfig& c, int i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(c.standing[i]);
    EXPECT_EQ(c.rotation[i].coeffs(), Eigen::Quaterniond::Identity().coeffs());
    EXPECT_EQ(c.objectives[i].contactTolerance, 0.02);
    EXPECT_EQ(c.objectives[i].angleObjective, 5.0);
    EXPECT_TRUE(c.objectives[i].contacts.empty());
    EXPECT_EQ(c.objectives[i].n, Vector3d(0, -1, 0));
    EXPECT_EQ(c.objectives[i].u, Vector3d(1, 0, 0));
    EXPECT_EQ(c.objectives[i].v, Vector3d(0, 0, 1));
}

// === Defaults and reading

TEST_F(ModelConfigTest, NewConfigurationHasTheDefaults) {
    // No fresh.upf exists, so the mesh name comes from the second argument and the missing file
    // itself prints nothing.
    auto c = open("fresh.upf", "bunny.obj");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(c->configPath, "data/configs/fresh.upf");
    EXPECT_EQ(c->meshFileName, "bunny.obj");
    EXPECT_FALSE(c->multiobj);
    expectDefaultGoal(*c, 0);
    expectDefaultGoal(*c, 1);
    EXPECT_TRUE(c->vertexHandles.empty());
    EXPECT_EQ(c->voxelResolution, 50);
    EXPECT_EQ(c->balanceMode, 2);
}

TEST_F(ModelConfigTest, ReadsEveryKeywordInAnyLayout) {
    // Keywords and values are separated by any white space: support_point1 has its third number on
    // the next line, and several keywords share a line. The suffixes 1 and 2 address the array
    // indices 0 and 1.
    auto c = openText(
        "mesh   elephant.off\n\tmultiobj mesh_rotation1 1 0 0 0\n"
        "support_point1 0.1 0.2\n0.3 flatten_threshold1 0.05\n"
        "mesh_rotation2 0 0 1 0 support_point2 0.4 0.5 0.6\n"
        "vertex_handle 0.5 0.25 0.125 vertex_handle 1 2 3");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(c->meshFileName, "elephant.off");
    EXPECT_TRUE(c->multiobj);
    EXPECT_TRUE(c->standing[0]);  // the later flatten_threshold wins
    EXPECT_EQ(c->objectives[0].contactTolerance, 0.05);
    EXPECT_EQ(c->supportPoint[0], Vector3d(0.1, 0.2, 0.3));  // still stored
    // Goal 1 has a support point and no later flatten_threshold2, so it stays suspended, unlike
    // goal 0.
    EXPECT_FALSE(c->standing[1]);
    EXPECT_EQ(c->supportPoint[1], Vector3d(0.4, 0.5, 0.6));
    EXPECT_EQ(c->rotation[1].coeffs(), Eigen::Vector4d(0, 1, 0, 0));  // x y z w from w x y z
    ASSERT_EQ(c->vertexHandles.size(), 2u);
    EXPECT_EQ(c->vertexHandles[1], Vector3d(1, 2, 3));
    EXPECT_EQ(c->balanceMode, 2);
    // Goal 1's frame follows its half turn about y.
    EXPECT_TRUE(c->objectives[1].n.isApprox(Vector3d(0, -1, 0)));
    // A half turn about y negates x and z and keeps y, so u and v change sign while n stays (0,
    // -1, 0).
    EXPECT_TRUE(c->objectives[1].u.isApprox(Vector3d(-1, 0, 0)));
    EXPECT_TRUE(c->objectives[1].v.isApprox(Vector3d(0, 0, -1)));
}

TEST_F(ModelConfigTest, UnnumberedAndFirstKeywordsBothMeanGoalZero) {
    // Both rotation keywords write goal 0 and the later one wins: 0 0 0 1 in the order w x y z is
    // z = 1, stored as (0, 0, 1, 0). Goal 1 must stay untouched.
    auto c = openText("mesh m.obj mesh_rotation 0 1 0 0 mesh_rotation1 0 0 0 1 support_point 1 2 3");
    EXPECT_EQ(c->rotation[0].coeffs(), Eigen::Vector4d(0, 0, 1, 0));
    EXPECT_FALSE(c->standing[0]);
    EXPECT_EQ(c->supportPoint[0], Vector3d(1, 2, 3));
    expectDefaultGoal(*c, 1);
}

TEST_F(ModelConfigTest, RotationsAreNormalisedAndBadOnesBecomeTheIdentity) {
    // The second quaternion has length 5, so w x y z = 0 0 3 4 becomes 0 0 0.6 0.8, which coeffs()
    // lists as x y z w = (0, 0.6, 0.8, 0).
    auto c = openText("mesh m.obj mesh_rotation1 2 0 0 0 mesh_rotation2 0 0 3 4");
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(c->rotation[0].coeffs().isApprox(Eigen::Vector4d(0, 0, 0, 1)));
    EXPECT_TRUE(c->rotation[1].coeffs().isApprox(Eigen::Vector4d(0, 0.6, 0.8, 0)));
    // The frame is derived from the rotation, so its normal has unit length only if the quaternion
    // was normalised first.
    EXPECT_NEAR(c->objectives[1].n.norm(), 1.0, 1e-12);

    // An all-zero quaternion has no direction to normalise, and squaring 1e300 overflows a double
    // to infinity. Both give a warning that counts goals from 1, and both fall back to the
    // identity.
    c = openText("mesh m.obj mesh_rotation 0 0 0 0 mesh_rotation2 1e300 1e300 0 0");
    EXPECT_NE(printed.find("Warning: the rotation of goal 1 is not a valid quaternion"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Warning: the rotation of goal 2 is not a valid quaternion"), std::string::npos) << printed;
    expectDefaultGoal(*c, 0);
    expectDefaultGoal(*c, 1);
}

// A table of malformed files: each gives its message, stops cleanly and keeps
// what was read before the fault.
TEST_F(ModelConfigTest, MalformedFilesReportAndLeaveAUsableConfiguration) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        std::string mesh;
        size_t handles;
    };
    // A bad value ends the reading, so the vertex_handle after "abc" is not counted, while an
    // unknown tag is reported and reading goes on. Handles completed before a fault are kept and a
    // short one is dropped. The junk string has an explicit length of 16 because a plain literal
    // would end at its embedded NUL.
    const std::vector<Case> cases = {
        {"word for a number", "mesh a.obj flatten_threshold abc vertex_handle 1 2 3",
         "Error: missing or invalid value after flatten_threshold in data/configs/t.upf; the rest of the file is ignored\n",
         "a.obj", 0},
        {"keyword at the end", "mesh a.obj vertex_handle 1 2 3 vertex_handle",
         "Error: missing or invalid value after vertex_handle", "a.obj", 1},
        {"short point", "mesh a.obj vertex_handle 1 2", "Error: missing or invalid value after vertex_handle", "a.obj", 0},
        {"mesh without name", "mesh", "Error: missing or invalid value after mesh", "", 0},
        {"unknown tags", "mesh a.obj colour red 3 vertex_handle 1 2 3",
         "Tag colour unknown\nTag red unknown\nTag 3 unknown\n", "a.obj", 1},
        {"case matters", "Mesh a.obj", "Tag Mesh unknown\nTag a.obj unknown\n", "", 0},
        {"overflowing number", "mesh a.obj support_point 1e999 0 0",
         "Error: missing or invalid value after support_point", "a.obj", 0},
        {"empty file", "", "", "", 0},
        {"binary junk", std::string("mesh a.obj \x01\xff\x00 z", 16), "unknown", "a.obj", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = openText(c.text);
        if (c.message.empty())
            EXPECT_EQ(printed, "");
        else
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        // Where the file gives no mesh, the name is empty and not the cow.obj that openText passes
        // along.
        EXPECT_EQ(config->meshFileName, c.mesh);
        EXPECT_EQ(config->vertexHandles.size(), c.handles);
        // A support_point whose numbers fail must not suspend the goal: the overflowing case still
        // expects goal 0 to stand.
        EXPECT_TRUE(config->standing[0]);
        EXPECT_EQ(config->objectives[0].contactTolerance, 0.02);
        EXPECT_EQ(config->voxelResolution, 50);
        EXPECT_EQ(config->balanceMode, 2);
        EXPECT_TRUE(config->objectives[0].n.allFinite());
    }
}

TEST_F(ModelConfigTest, UnreadableNameGivesANewConfiguration) {
    // A folder with the configuration's name opens but reads nothing.
    mkdir("data/configs/dir.upf", 0755);
    auto c = open("dir.upf", "m.obj");
    // Either result is accepted for the mesh name. What matters is that goal 0 still has its
    // defaults.
    EXPECT_TRUE(c->meshFileName.empty() || c->meshFileName == "m.obj");
    expectDefaultGoal(*c, 0);
}

// === Names

TEST_F(ModelConfigTest, NamesOutsideTheConfigurationFolderAreRefused) {
    // This is the file "../secret.upf" would reach from data/configs/. Its mesh name differs from
    // m.obj, so reading it would show, and the final comparison shows whether a save overwrote it.
    writeFile("data/secret.upf", "mesh secret.obj\n");
    for (const std::string name : {"../secret.upf", "sub/x.upf", "a\\b.upf", "/x.upf", ".", "..", ""}) {
        SCOPED_TRACE(name);
        auto c = open(name, "m.obj");
        EXPECT_NE(printed.find("Error: invalid configuration name \"" + name + "\""), std::string::npos) << printed;
        EXPECT_NE(printed.find("directly inside data/configs/"), std::string::npos) << printed;
        // The extension is no part of the rule for names, so the message must not ask for one.
        EXPECT_EQ(printed.find("ending in"), std::string::npos) << printed;
        EXPECT_EQ(c->meshFileName, "m.obj");
        // A refused name leaves the path empty, while the configuration keeps its defaults and the
        // mesh passed in.
        EXPECT_EQ(c->configPath, "");
        EXPECT_EQ(c->voxelResolution, 50);

        // Saving checks the name again on its own, so a configuration opened under a refused name
        // can't be written under it either.
        testing::internal::CaptureStdout();
        c->save(name);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("nothing saved"), std::string::npos) << out;
        EXPECT_EQ(c->configPath, "");
    }
    EXPECT_EQ(slurp("data/secret.upf"), "mesh secret.obj\n");
}

// Any plain file name is a configuration name, whether or not it ends in
// ".upf". The files named after it keep to its folder: the stem is the name
// without a final ".upf", else the whole name, and the temporary file of a
// save follows the stem too.
TEST_F(ModelConfigTest, AnyPlainFileNameIsAConfigurationName) {
    struct Case {
        std::string name;
        std::string stem;
    };
    // Only one final ".upf" is removed: "...upf" leaves "..", and "x.upf.bak" stays whole because
    // its ".upf" is not at the end. Dots inside a plain name are allowed here, even two in a row.
    const Case cases[] = {{"cow.upf", "cow"},     {".upf", ""},          {"x.upf.bak", "x.upf.bak"},
                          {"v1..2.upf", "v1..2"}, {"..upf", "."},        {"...upf", ".."},
                          {"ab", "ab"},           {"cow.txt", "cow.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ModelConfig::isValidConfigName(c.name));
        EXPECT_EQ(configStem(c.name), c.stem);
        // The cache has to exist before open(), since the constructor picks the resolution. The
        // file is empty, so 64 can come only from its name. For ".upf" the stem is empty and the
        // cache is "_64.vox".
        writeFile("data/configs/" + c.stem + "_64.vox", "");
        auto config = open(c.name, "m.obj");
        EXPECT_EQ(printed, "");
        EXPECT_EQ(config->configPath, "data/configs/" + c.name);
        EXPECT_EQ(config->voxelResolution, 64) << "its own cache gives the resolution";
        // voxFileName() and bbwFileName() take no argument and work from the session's
        // configuration. The pointer is cleared again below because config is destroyed at the end
        // of each pass.
        SessionState::config = config.get();
        EXPECT_EQ(voxFileName(), "data/configs/" + c.stem + "_64.vox");
        EXPECT_EQ(bbwFileName(), "data/configs/" + c.stem + "_64.bbw");
        SessionState::config = nullptr;
        config->save(c.name);
        EXPECT_EQ(slurp("data/configs/" + c.name),
                  "mesh m.obj\nmesh_rotation 1 0 0 0\nflatten_threshold 0.02\n");
        // Both files go before the next case, and the check after the loop needs an empty folder.
        std::filesystem::remove("data/configs/" + c.stem + "_64.vox");
        std::filesystem::remove("data/configs/" + c.name);
    }
    // Nothing was written anywhere else: no temporary left, nothing beside
    // data/configs/.
    EXPECT_TRUE(std::filesystem::is_empty("data/configs"));
    // Walks the whole temporary directory, so a file written under a wrong stem such as "." or
    // ".." is found wherever it landed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
}

// A mesh name is a plain file name in data/meshes/, whether it comes from
// the configuration file or from the mesh chosen for a new configuration.
TEST_F(ModelConfigTest, MeshNamesOutsideTheMeshFolderAreRefused) {
    // Mesh names are stricter than configuration names: "x..off" is refused here, although
    // "v1..2.upf" is a valid configuration name.
    for (const std::string name :
         {"../../secret.off", "../secret.off", "/etc/passwd", "sub/cow.off", "a\\b.off", "..", "x..off"}) {
        SCOPED_TRACE(name);
        const std::string message = "Error: invalid mesh name \"" + name + "\"";
        auto fromFile = openText("mesh " + name + "\nflatten_threshold 0.05\n");
        EXPECT_NE(printed.find(message), std::string::npos) << printed;
        // A refused mesh word leaves the name empty and does not fall back to the cow.obj
        // argument.
        EXPECT_EQ(fromFile->meshFileName, "");
        EXPECT_EQ(fromFile->objectives[0].contactTolerance, 0.05);  // the rest is still read

        auto fresh = open("new.upf", name);
        EXPECT_NE(printed.find(message), std::string::npos) << printed;
        EXPECT_EQ(fresh->meshFileName, "");
        // The two names are judged separately, so a bad mesh name doesn't stop a new configuration
        // from getting its path.
        EXPECT_EQ(fresh->configPath, "data/configs/new.upf");
        EXPECT_FALSE(ModelConfig::isValidMeshName(name));
    }
    // A later valid mesh word is taken.
    auto c = openText("mesh ../x.off mesh cow.off");
    EXPECT_EQ(c->meshFileName, "cow.off");
    for (const std::string name : {"cow.off", "bunny00.off", "a.b.obj", "my-mesh_2.OBJ"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ModelConfig::isValidMeshName(name));
        EXPECT_EQ(open("new.upf", name)->meshFileName, name);
        EXPECT_EQ(printed, "");
    }
    EXPECT_FALSE(ModelConfig::isValidMeshName(""));
    // The document is read word by word, so a name with a blank would come back as "my" followed
    // by an unknown tag.
    EXPECT_FALSE(ModelConfig::isValidMeshName("my cow.obj"));
}

// === Saving

TEST_F(ModelConfigTest, SavedTextHasTheExactLayout) {
    struct Case {
        const char* name;
        std::function<void(ModelConfig&)> edit;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"one goal standing", [](ModelConfig&) {}, "mesh cow.obj\nmesh_rotation 1 0 0 0\nflatten_threshold 0.02\n"},
        {"one goal suspended with handles",
         [](ModelConfig& c) {
             c.standing[0] = false;
             c.supportPoint[0] = Vector3d(0.5, 0.25, 0.125);
             // Numbers are written with six significant digits, so -0.123456789 is saved as
             // -0.123457. The round trip below therefore compares texts, and rotations with a
             // tolerance.
             c.vertexHandles = {Vector3d(0.5, 0.25, 0.125), Vector3d(-0.123456789, 1, 2), Vector3d(100, 1e-7, -3)};
             c.standing[1] = false;  // goal 1 is never written with one goal
         },
         // Three blanks before 0.5: the separator and a field as wide as "0.125".
         // The first coordinate is padded to that field too, or overflows it.
         "mesh cow.obj\nmesh_rotation 1 0 0 0\nsupport_point   0.5  0.25 0.125\n"
         "vertex_handle   0.5  0.25 0.125\nvertex_handle -0.123457 1 2\nvertex_handle   100 1e-07    -3\n"},
        {"two goals",
         [](ModelConfig& c) {
             // With two goals the keywords carry the suffixes 1 and 2 and the word multiobj comes
             // before them. With one goal they have no suffix.
             c.multiobj = true;
             c.rotation[0] = Eigen::Quaterniond(0.5, 0.5, -0.5, 0.5);
             c.objectives[0].contactTolerance = 0.035;
             c.standing[1] = false;
             c.rotation[1] = Eigen::Quaterniond(0, 1, 0, 0);
             // The widest coordinate sets the field for all three, so 1 is padded to the four
             // characters of 0.25.
             c.supportPoint[1] = Vector3d(0.25, 0.75, 1);
             c.vertexHandles = {Vector3d(0.1, 0.2, 0.3)};
         },
         "mesh cow.obj\nmultiobj\nmesh_rotation1 0.5 0.5 -0.5 0.5\nflatten_threshold1 0.035\n"
         "mesh_rotation2 0 1 0 0\nsupport_point2 0.25 0.75    1\nvertex_handle 0.1 0.2 0.3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = open("rt.upf");
        c.edit(*config);
        config->save("rt.upf");
        EXPECT_EQ(slurp("data/configs/rt.upf"), c.text);
        // toText() has to agree with the file byte for byte, so a caller can compare the two
        // without saving.
        EXPECT_EQ(config->toText(), c.text);
        // Read back and written again: the same text.
        auto again = open("rt.upf", "other.obj");
        EXPECT_EQ(printed, "");
        // The text still says cow.obj although other.obj was passed to open(), which shows that
        // the file's mesh name wins. Saving under a new name also moves configPath to it.
        again->save("rt2.upf");
        EXPECT_EQ(slurp("data/configs/rt2.upf"), c.text);
        EXPECT_EQ(again->configPath, "data/configs/rt2.upf");
        EXPECT_EQ(again->multiobj, config->multiobj);
        // With one goal, goal 1 is not in the file. Whatever the edit did to it is lost, and it
        // reads back as the default.
        for (int i = 0; i < (config->multiobj ? 2 : 1); ++i) {
            EXPECT_EQ(again->standing[i], config->standing[i]);
            EXPECT_TRUE(again->rotation[i].coeffs().isApprox(config->rotation[i].coeffs(), 1e-6));
        }
        if (!config->multiobj) expectDefaultGoal(*again, 1);
        // Without this the next case would open the old rt.upf and start its edit from that
        // content, not from the defaults.
        std::remove("data/configs/rt.upf");
        std::remove("data/configs/rt2.upf");
    }
}

TEST_F(ModelConfigTest, FailedSaveLeavesTheGoodFileAndNoTemporary) {
    auto c = open("keep.upf");
    c->save("keep.upf");
    const std::string good = slurp("data/configs/keep.upf");

    // A disk that fills up part-way through the text.
    c->vertexHandles.assign(100, Vector3d(1, 2, 3));
    const LimitedRun full = runWithFileSizeLimit(256, [&] {
        c->save("keep.upf");
        return true;
    });
    // A failed save is only printed: the run ends normally with status 0 and the message is its
    // whole output.
    EXPECT_EQ(full.status, 0) << full.output;
    EXPECT_EQ(full.output, "I/O error\n");
    EXPECT_EQ(slurp("data/configs/keep.upf"), good);
    // The single entry is keep.upf. A temporary file left by the failed save would make it two.
    EXPECT_EQ(entryCount("data/configs"), 1);
    // The same object can still save after a failure, and its new text replaces the old file.
    c->vertexHandles.assign(1, Vector3d(1, 2, 3));
    c->save("keep.upf");
    EXPECT_EQ(slurp("data/configs/keep.upf"), good + "vertex_handle 1 2 3\n");

    // A mesh name that would not read back as one word is refused.
    c->meshFileName = "my cow.obj";
    testing::internal::CaptureStdout();
    c->save("keep.upf");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: invalid mesh name \"my cow.obj\""),
              std::string::npos);
    // The refusal comes before any writing, so the file from the previous save is unchanged.
    EXPECT_EQ(slurp("data/configs/keep.upf"), good + "vertex_handle 1 2 3\n");

    // No folder at all: reported, nothing written.
    c->meshFileName = "cow.obj";
    std::filesystem::remove_all("data/configs");
    testing::internal::CaptureStdout();
    c->save("keep.upf");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "I/O error\n");
    // The failed save doesn't clear the path, so the configuration keeps the name it had.
    EXPECT_EQ(c->configPath, "data/configs/keep.upf");
}

// === Default voxel resolution

// The text after "<stem>_" is read as atoi reads it; other configurations'
// caches never count; a resolution above the panel's 256 is reported and
// skipped.
TEST_F(ModelConfigTest, DefaultResolutionComesOnlyFromThisConfigurationsCaches) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        int32_t resolution;
        std::string message;  // empty: nothing printed
    };
    const std::string above = "Warning: the voxel cache ";
    // As with atoi, blanks and a plus sign before the digits are accepted and text after them is
    // ignored, so "bunny_ 90" and "bunny_+72" give 90 and 72 and the larger wins. Zero, negative
    // and missing numbers are dropped silently. A file above 256 is skipped, so 257 beside 64
    // gives 64, and alone it leaves the default 50.
    const std::vector<Case> cases = {
        {"no cache", {}, 50, ""},
        {"largest of two", {"bunny_64.vox", "bunny_128.vox"}, 128, ""},
        {"text after the number", {"bunny_64_old.vox"}, 64, ""},
        {"blank and sign before the digits", {"bunny_ 90.vox", "bunny_+72.vox"}, 90, ""},
        {"the panel's largest", {"bunny_256.vox", "bunny_64.vox"}, 256, ""},
        {"above the largest", {"bunny_257.vox", "bunny_64.vox"}, 64,
         above + "bunny_257.vox is above the largest resolution (256); it is not used\n"},
        {"far above, alone", {"bunny_512_old.vox"}, 50, above + "bunny_512_old.vox"},
        {"beyond any integer", {"bunny_99999999999999999999.vox"}, 50,
         above + "bunny_99999999999999999999.vox"},
        {"no positive number", {"bunny_0.vox", "bunny_-8.vox", "bunny_old.vox", "bunny_.vox"}, 50, ""},
        {"another configuration's caches", {"bunny2_200.vox", "xbunny_250.vox", "bunnyx_30.vox"}, 50, ""},
        {"weight caches and leftovers", {"bunny_130.bbw", "bunny_120.vox.tmp"}, 50, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case, because a larger cache left by an earlier one would
        // win.
        std::filesystem::remove_all("data/configs");
        std::filesystem::create_directories("data/configs");
        for (const char* file : c.files) writeFile(std::string("data/configs/") + file, "");
        // No bunny.upf is written here: the cache names alone decide the resolution, even for a
        // new configuration.
        EXPECT_EQ(open("bunny.upf")->voxelResolution, c.resolution);
        if (c.message.empty())
            EXPECT_EQ(printed, "");
        else
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }

    // A stem with an underscore: x_128.vox belongs to x.upf, not to x_1.upf.
    writeFile("data/configs/x_128.vox", "");
    // The name has to begin with the stem and an underscore. "x_128.vox" begins with "x_1" but not
    // with "x_1_".
    EXPECT_EQ(open("x_1.upf")->voxelResolution, 50);
    EXPECT_EQ(open("x.upf")->voxelResolution, 128);

    // With no folder to list, the default stays and the listing's own message is the only output.
    std::filesystem::remove_all("data/configs");
    EXPECT_EQ(open("bunny.upf")->voxelResolution, 50);
    EXPECT_EQ(printed, "Unable to open specified directory.\n");
}

// === Plane frames

TEST_F(ModelConfigTest, PlaneFrameFollowsTheRotation) {
    auto c = open("f.upf");
    // AngleAxisd needs a unit axis; otherwise q would not be a rotation and its conjugate would
    // not be its inverse.
    const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Vector3d(1, 2, -0.5).normalized()));
    c->rotation[1] = q;
    // Assigning a rotation leaves the frame as it was, so this call has to follow every such
    // change.
    c->updatePlaneFrame(1);
    // The frame is the view's fixed directions brought back into model space.
    const Eigen::Matrix3d back = q.conjugate().toRotationMatrix();
    EXPECT_TRUE(c->objectives[1].n.isApprox(back * Vector3d(0, -1, 0)));
    EXPECT_TRUE(c->objectives[1].u.isApprox(back * Vector3d(1, 0, 0)));
    EXPECT_TRUE(c->objectives[1].v.isApprox(back * Vector3d(0, 0, 1)));
    // Updating goal 1 must leave goal 0's frame alone.
    expectDefaultGoal(*c, 0);
}

// === Helpers and goal operations without a session

TEST_F(ModelConfigTest, FileSystemHelpers) {
    writeFile("data/configs/a.upf", "");
    writeFile("data/configs/b.upf.bak", "");
    writeFile("data/configs/c.vox", "");
    // The old entry shows that a successful listing replaces the contents and does not append to
    // them.
    std::vector<std::string> names{"stale"};
    listDirectory("data/configs/", ".upf", names);
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    // The filter matches anywhere in the name, so b.upf.bak is listed too. It is case-sensitive,
    // as the next call shows.
    EXPECT_EQ(names, (std::vector<std::string>{"a.upf", "b.upf.bak"}));
    listDirectory("data/configs/", ".UPF", names);
    EXPECT_TRUE(names.empty());

    names = {"kept"};
    testing::internal::CaptureStdout();
    listDirectory("no/such/dir", ".upf", names);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open specified directory.\n");
    // When the folder can't be opened, the caller's list is left as it was.
    EXPECT_EQ(names, std::vector<std::string>{"kept"});

    EXPECT_TRUE(isFileReadable("data/configs/a.upf"));
    EXPECT_FALSE(isFileReadable("data/configs/none.upf"));

    std::string name = "bunny.upf";
    removeExtension(name);
    EXPECT_EQ(name, "bunny");
    // A name shorter than an extension becomes empty. configStem() differs here: it returns "ab"
    // whole.
    name = "ab";
    removeExtension(name);
    EXPECT_EQ(name, "");
}

TEST_F(ModelConfigTest, GoalOperationsWithoutASessionDoNothing) {
    SessionState::config = nullptr;
    SessionState::mesh = nullptr;
    // Starts away from zero so that the check below proves the call wrote to it even without a
    // configuration.
    float measure = 3.0f;
    EXPECT_EQ(objectiveStatus(Vector3d(0.5, 0.5, 0.5), 0, &measure), OUTSIDE);
    EXPECT_EQ(measure, 0.0f);
    // Nothing is compared after these two calls; the point is that they return while both session
    // pointers are null.
    updateSupport();
    updateSupportOf(0);

    auto c = open("s.upf");
    SessionState::config = c.get();
    // There are only goals 0 and 1, so index 2 is out of range and must be answered without
    // reading the arrays.
    EXPECT_EQ(objectiveStatus(Vector3d(0.5, 0.5, 0.5), 2, &measure), OUTSIDE);
    // No support polygon built yet: a standing goal is OUTSIDE.
    EXPECT_EQ(objectiveStatus(Vector3d(0.5, 0.5, 0.5), 0, &measure), OUTSIDE);
    // A suspended goal exactly at its point gives no number: UNSATISFIED.
    c->standing[1] = false;
    // Point and support coincide, so there is no direction to measure an angle from. The result is
    // NaN, and a NaN must not count as reaching the objective.
    c->supportPoint[1] = Vector3d(0.5, 0.5, 0.5);
    EXPECT_EQ(objectiveStatus(Vector3d(0.5, 0.5, 0.5), 1, &measure), UNSATISFIED);
    EXPECT_TRUE(std::isnan(measure));
    // The next point is 0.4 straight below the support, along goal 1's n = (0, -1, 0). An
    // objective of 0 is still met, so the limit itself counts as satisfied.
    c->objectives[1].angleObjective = 0.0;
    EXPECT_EQ(objectiveStatus(Vector3d(0.5, 0.1, 0.5), 1, &measure), SATISFIED);
    // c is destroyed on return, and later tests in this process would otherwise find a dangling
    // pointer.
    SessionState::config = nullptr;
}

// === Session state

TEST(SessionStateDefaults, StartValuesAndRestore) {
    // These are process-wide statics, so the start values hold only if earlier tests put back what
    // they changed.
    EXPECT_EQ(SessionState::step, SessionState::startstep);
    EXPECT_EQ(SessionState::startstep, 1.0);
    EXPECT_EQ(SessionState::lambda, 20.0);
    EXPECT_EQ(SessionState::mu, 0.75);
    EXPECT_EQ(SessionState::hullDepth, 2);
    EXPECT_TRUE(SessionState::useScaling);
    EXPECT_FALSE(SessionState::fixedMu);
    EXPECT_EQ(SessionState::currentObj, 0);
    EXPECT_EQ(SessionState::iterationCount, 0);
    EXPECT_EQ(SessionState::config, nullptr);
    EXPECT_EQ(SessionState::mesh, nullptr);
    EXPECT_EQ(SessionState::intersector, nullptr);
    EXPECT_EQ(SessionState::innerSurface, nullptr);
    EXPECT_EQ(SessionState::voxelGrid, nullptr);
    EXPECT_EQ(SessionState::handles, nullptr);
    EXPECT_EQ(SessionState::balancer, nullptr);

    // Each value differs from its default, so a field that the restore skips would show.
    SessionState::startstep = 0.5;
    SessionState::step = 0.01;
    SessionState::hullDepth = 7;
    SessionState::currentObj = 1;
    SessionState::lambda = 3;
    SessionState::mu = 0.1;
    SessionState::fixedMu = true;
    SessionState::restoreSessionDefaults();
    // The step is restored from the current startstep, here 0.5, and not from a fixed 1.0.
    EXPECT_EQ(SessionState::step, 0.5);
    EXPECT_EQ(SessionState::hullDepth, 2);
    EXPECT_EQ(SessionState::currentObj, 0);
    EXPECT_EQ(SessionState::lambda, 20.0);
    EXPECT_EQ(SessionState::mu, 0.75);
    EXPECT_TRUE(SessionState::fixedMu);  // only the panel changes it
    // startstep has to be set back before the second restore, which copies it into step. This
    // leaves the start values in place for later tests.
    SessionState::startstep = 1.0;
    SessionState::fixedMu = false;
    SessionState::restoreSessionDefaults();
}

}  // namespace
