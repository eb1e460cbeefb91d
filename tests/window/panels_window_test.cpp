// The bar "Uprightify" through the real event path: the program on an X
// server of its own, its rows clicked and typed into with xdotool, the files
// it writes read back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TweakBarLayout.h"
#include "WindowSession.h"

namespace fs = std::filesystem;

namespace {

// The bar "Uprightify": position='3 3' size='300 397', default values width.
constexpr int BAR_X = 3, BAR_Y = 3, BAR_W = 300, BAR_H = 397;
constexpr int VALUES_X0 = BAR_X + BAR_W - TW_BAR_PADDING - TW_DEFAULT_VALUES_WIDTH;
constexpr int VALUES_CENTRE = VALUES_X0 + TW_DEFAULT_VALUES_WIDTH / 2;
constexpr int BUTTON_X = BAR_X + BAR_W / 2;

// Visible rows of the bar with "New..." chosen. No document: cfgFile,
// cfgNewFile, meshFile, openCfg, saveCfg, sep1, voxelize, ... Once opened, the
// seven rows of the document settings (the rotation takes two) come before
// voxelize; once voxelized, balanceMode and hullDepth follow sep2.
constexpr int ROW_NEW_FILE = 1, ROW_OPEN = 3, ROW_SAVE = 4;
constexpr int ROW_VOXELIZE_OPENED = 13;
constexpr int ROW_USE_SCALING_OPENED = 15, ROW_USE_SCALING_VOXELIZED = 17;

int rowTop(int row) {
    return BAR_Y + TW_TITLE_HEIGHT + row * TW_ROW_HEIGHT;
}
int rowCentre(int row) {
    return rowTop(row) + TW_ROW_HEIGHT / 2;
}

const Screenshot::Pixel WHITE{255, 255, 255};

std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), root).string();
        if (name.find(".png") != std::string::npos || name.find(".ppm") != std::string::npos) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files[name] = text.str();
    }
    return files;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

class PanelsWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        session.addMesh("cow.obj");
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(session.waitForLine("LOADING UPF PLUGIN..."));
        ASSERT_TRUE(session.findWindow());
        // A frame with the bar drawn: from then on the bar takes its clicks.
        ASSERT_TRUE(session
                        .waitForPicture("first",
                                        [](const Screenshot& s) {
                                            return s.countNear(BAR_X, BAR_Y, BAR_X + BAR_W, BAR_Y + BAR_H,
                                                               WHITE, 8) < BAR_W * BAR_H / 2;
                                        })
                        .has_value());
    }

    // Waits until two screenshots in a row show the bar alike: the start-up
    // frames are over, so that a later difference means an edit.
    std::optional<Screenshot> stableBar() {
        std::optional<Screenshot> previous = session.screenshot("stable");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (previous && std::chrono::steady_clock::now() < deadline) {
            std::optional<Screenshot> next = session.screenshot("stable");
            if (!next) break;
            if (next->countDifferent(*previous, BAR_X, BAR_Y, BAR_X + BAR_W, BAR_Y + BAR_H, 8) == 0)
                return next;
            previous = next;
        }
        ADD_FAILURE() << "the bar never settled";
        return std::nullopt;
    }

    // Replaces the text of cfgNewFile with "name". Keys reach the field only
    // once the click on it has started editing in a drawn frame; on a loaded
    // machine the click can land while the bar still shows it merely hovered,
    // and the keys typed then go elsewhere: click and type again until the new
    // text shows.
    void typeConfigName(const std::string& name) {
        const int x0 = VALUES_X0, x1 = VALUES_X0 + TW_DEFAULT_VALUES_WIDTH;
        const int y0 = rowTop(ROW_NEW_FILE), y1 = rowTop(ROW_NEW_FILE + 1);
        const auto idle = stableBar();
        ASSERT_TRUE(idle.has_value());
        for (int attempt = 0; attempt < 4; ++attempt) {
            session.click(1, VALUES_CENTRE, rowCentre(ROW_NEW_FILE));
            std::optional<Screenshot> editing;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!editing && std::chrono::steady_clock::now() < deadline) {
                const auto shot = session.screenshot("field-editing");
                ASSERT_TRUE(shot.has_value());
                if (shot->countDifferent(*idle, x0, y0, x1, y1, 16) > 5) editing = shot;
            }
            if (!editing) continue;
            std::vector<std::string> keys = {"xdotool", "key", "--delay", "20", "End"};
            for (int i = 0; i < 24; ++i) keys.push_back("BackSpace");
            session.runTool(keys);
            session.runTool({"xdotool", "type", "--delay", "20", name});
            session.runTool({"xdotool", "key", "Return"});
            // The new text is shown.
            const auto typedDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < typedDeadline) {
                const auto shot = session.screenshot("field-typed");
                ASSERT_TRUE(shot.has_value());
                if (shot->countDifferent(*editing, x0, y0, x1, y1, 16) > 20 &&
                    shot->countDifferent(*idle, x0, y0, x1, y1, 16) > 20)
                    return;
            }
        }
        FAIL() << "the name field never showed the typed name; output:\n" << session.output();
    }
    void clickButton(int row) { session.click(1, BUTTON_X, rowCentre(row)); }

    // Waits until the file exists in the working directory.
    bool waitForFile(const std::string& relative, int timeoutMs = 120000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!fs::exists(session.pathIn(relative))) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << relative << " never appeared; output:\n" << session.output();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    WindowSession session;
};

}  // namespace

TEST_F(PanelsWindow, CreateVoxelizeSaveTwiceAndReopenFromTheCaches) {
    // Create "mycow.upf" on the cow: Save writes it.
    ASSERT_NO_FATAL_FAILURE(typeConfigName("mycow.upf"));
    clickButton(ROW_OPEN);
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/configs/mycow.upf"));
    EXPECT_EQ(firstLine(session.pathIn("data/configs/mycow.upf")), "mesh cow.obj");

    // Voxelize at the default resolution 50: the preparation's lines in order.
    const auto opened = session.screenshot("opened");
    ASSERT_TRUE(opened.has_value());
    size_t from = session.outputSize();
    clickButton(ROW_VOXELIZE_OPENED);
    ASSERT_TRUE(session.waitForLine("Interpolating BBW for mesh vertices", 180000, from));
    const std::string out = session.output().substr(from);
    size_t at = 0;
    for (const char* line :
         {"Voxelizing mesh", "Initializing voxel grid data structure", "Creating handles in the voxel grid",
          "Creating inner surface mesh", "Computing BBW", "Interpolating BBW for mesh vertices"}) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order:\n" << out;
        at = found;
    }

    // Two rows appear above "Use scaling" (balanceMode and hullDepth): the
    // row that was at 15 is now at 17.
    const int rowShift = (ROW_USE_SCALING_VOXELIZED - ROW_USE_SCALING_OPENED) * TW_ROW_HEIGHT;
    const auto voxelized = session.waitForPicture("voxelized", [&](const Screenshot& s) {
        return s.countDifferent(*opened, BAR_X, rowTop(ROW_USE_SCALING_OPENED), BAR_X + BAR_W,
                                rowTop(ROW_USE_SCALING_OPENED + 2), 16) > 200;
    });
    ASSERT_TRUE(voxelized.has_value());
    int64_t moved = 0;
    for (int y = rowTop(ROW_USE_SCALING_OPENED); y < rowTop(ROW_USE_SCALING_OPENED + 1); ++y)
        for (int x = BAR_X; x < BAR_X + BAR_W; ++x) {
            const Screenshot::Pixel a = opened->at(x, y), b = voxelized->at(x, y + rowShift);
            if (std::abs(a.r - b.r) > 16 || std::abs(a.g - b.g) > 16 || std::abs(a.b - b.b) > 16) ++moved;
        }
    EXPECT_LT(moved, 50) << "\"Use scaling\" is not two rows further down";

    // First Save: caches, index 0 of the .opt file and of both prints.
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/prints/mycow_50_0_inner.stl"));
    for (const char* path : {"data/configs/mycow_50.vox", "data/configs/mycow_50.bbw",
                             "data/configs/mycow_50_0.opt", "data/prints/mycow_50_0_outer.stl"})
        EXPECT_TRUE(fs::exists(session.pathIn(path))) << path;

    // Second Save: index 1, the caches untouched.
    const std::string vox = session.pathIn("data/configs/mycow_50.vox");
    const std::string bbw = session.pathIn("data/configs/mycow_50.bbw");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(vox, old);
    fs::last_write_time(bbw, old);
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/prints/mycow_50_1_inner.stl"));
    EXPECT_TRUE(fs::exists(session.pathIn("data/configs/mycow_50_1.opt")));
    EXPECT_TRUE(fs::exists(session.pathIn("data/prints/mycow_50_1_outer.stl")));
    EXPECT_EQ(fs::last_write_time(vox), old);
    EXPECT_EQ(fs::last_write_time(bbw), old);

    // Reopening reads both caches.
    from = session.outputSize();
    clickButton(ROW_OPEN);
    clickButton(ROW_VOXELIZE_OPENED);
    ASSERT_TRUE(session.waitForLine("Interpolating BBW for mesh vertices", 120000, from));
    const std::string again = session.output().substr(from);
    EXPECT_NE(again.find("Reading voxels from file"), std::string::npos) << again;
    EXPECT_NE(again.find("Reading BBW from file"), std::string::npos) << again;
    EXPECT_EQ(again.find("Computing BBW"), std::string::npos) << again;
}

TEST_F(PanelsWindow, TypedParentPathWritesNothingOutsideData) {
    const std::string parent = fs::path(session.workDir()).parent_path().string();
    const bool parentHadX = fs::exists(parent + "/x.upf");

    ASSERT_NO_FATAL_FAILURE(typeConfigName("mycow.upf"));
    clickButton(ROW_OPEN);
    const auto before = snapshot(session.workDir());

    // Open/Create and Save with the name refused: both say so, nothing is written.
    ASSERT_NO_FATAL_FAILURE(typeConfigName("../x.upf"));
    size_t from = session.outputSize();
    clickButton(ROW_OPEN);
    ASSERT_TRUE(session.waitForLine("invalid configuration name", 30000, from));
    from = session.outputSize();
    clickButton(ROW_SAVE);
    ASSERT_TRUE(session.waitForLine("nothing saved", 30000, from));

    EXPECT_EQ(snapshot(session.workDir()), before);
    EXPECT_FALSE(fs::exists(session.pathIn("data/x.upf")));
    EXPECT_FALSE(fs::exists(session.pathIn("x.upf")));
    EXPECT_EQ(fs::exists(parent + "/x.upf"), parentHadX);

    // The document opened before is still open: Save under its name works.
    ASSERT_NO_FATAL_FAILURE(typeConfigName("mycow.upf"));
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/configs/mycow.upf"));
}

// The configurations found at start are offered after "New..." in name
// order, a name that merely contains ".upf" as well; choosing one hides the
// name and mesh fields, and Open/Create then Save work on that file.
TEST(PanelsWindowStart, ConfigFileOffersTheListedConfigurations) {
    WindowSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    session.addMesh("cow.obj");
    session.writeFile("data/configs/a.upf", "mesh cow.obj\n");
    session.writeFile("data/configs/b.upf", "mesh cow.obj\n");
    session.writeFile("data/configs/x.upf.bak", "mesh cow.obj\n");
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.waitForLine("LOADING UPF PLUGIN..."));
    ASSERT_TRUE(session.findWindow());

    // Settled bar, then the list of cfgFile (row 0) opened below its row.
    const int rowBottom = rowTop(1);
    const auto chooseEntry = [&](int k) {
        std::optional<Screenshot> before = session.screenshot("before-list");
        for (int i = 0; i < 600 && before; ++i) {
            const auto next = session.screenshot("before-list");
            if (!next) break;
            const bool settled =
                next->countDifferent(*before, BAR_X, BAR_Y, BAR_X + BAR_W, BAR_Y + BAR_H, 8) == 0 &&
                next->countNear(BAR_X, BAR_Y, BAR_X + BAR_W, BAR_Y + BAR_H, WHITE, 8) < BAR_W * BAR_H / 2;
            before = next;
            if (settled) break;
        }
        ASSERT_TRUE(before.has_value());
        const int listY0 = rowBottom, listY1 = rowBottom + TW_POPUP_FIRST_OFFSET + 4 * TW_POPUP_ITEM_HEIGHT;
        // The pointer onto the row first (the row shows as hovered), then the
        // click opens the list below it.
        session.mouseMove(VALUES_CENTRE, rowCentre(0));
        const auto onRow = session.waitForPicture("on-row", [&](const Screenshot& s) {
            return s.countDifferent(*before, VALUES_X0, rowTop(0), BAR_X + BAR_W, rowBottom, 16) > 100;
        });
        ASSERT_TRUE(onRow.has_value());
        session.click(1, VALUES_CENTRE, rowCentre(0));
        const auto open = session.waitForPicture("list", [&](const Screenshot& s) {
            return s.countDifferent(*onRow, VALUES_X0, listY0 + TW_POPUP_FIRST_OFFSET, BAR_X + BAR_W, listY1,
                                    16) > 500;
        });
        ASSERT_TRUE(open.has_value());
        // Onto the entry first: it is taken once it shows as hovered.
        const int itemY = rowBottom + TW_POPUP_FIRST_OFFSET + k * TW_POPUP_ITEM_HEIGHT;
        session.mouseMove(VALUES_CENTRE, itemY);
        const auto hovered = session.waitForPicture("hovered", [&](const Screenshot& s) {
            return s.countDifferent(*open, VALUES_X0, itemY - 5, BAR_X + BAR_W, itemY + 5, 16) > 100;
        });
        ASSERT_TRUE(hovered.has_value());
        // Press and release in frames of their own: a list entry is taken on
        // the release over it.
        session.runTool({"xdotool", "mousedown", "1"});
        const auto pressed = session.waitForPicture("pressed", [&](const Screenshot& s) {
            return s.countDifferent(*hovered, VALUES_X0, itemY - 5, BAR_X + BAR_W, itemY + 5, 16) > 100;
        });
        session.runTool({"xdotool", "mouseup", "1"});
        ASSERT_TRUE(pressed.has_value());
        const auto closed = session.waitForPicture("chosen", [&](const Screenshot& s) {
            return s.countDifferent(*hovered, VALUES_X0, listY0, BAR_X + BAR_W, listY1, 16) > 200;
        });
        std::system(("cp " + session.workDir() + "/*.png /tmp/panels-dbg/").c_str());
        ASSERT_TRUE(closed.has_value());
    };

    // "New...", a.upf, b.upf, x.upf.bak: the fourth entry is offered, and refused.
    ASSERT_NO_FATAL_FAILURE(chooseEntry(3));
    // With a configuration chosen the rows are cfgFile, openCfg, saveCfg.
    size_t from = session.outputSize();
    session.click(1, BUTTON_X, rowCentre(1));
    ASSERT_TRUE(session.waitForLine("invalid configuration name \"x.upf.bak\"", 30000, from));

    // b.upf: opened and saved under its own name.
    ASSERT_NO_FATAL_FAILURE(chooseEntry(2));
    session.click(1, BUTTON_X, rowCentre(1));
    session.click(1, BUTTON_X, rowCentre(2));
    const std::string b = session.pathIn("data/configs/b.upf");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text;
    while (text.find("mesh_rotation") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(b);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        if (text.find("mesh_rotation") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(text.find("mesh_rotation"), std::string::npos) << "b.upf was not saved:\n"
                                                             << text << session.output();
    EXPECT_EQ(firstLine(b), "mesh cow.obj");
    EXPECT_EQ(firstLine(session.pathIn("data/configs/a.upf")), "mesh cow.obj");
    EXPECT_FALSE(fs::exists(session.pathIn("data/configs/.upf")));
}
