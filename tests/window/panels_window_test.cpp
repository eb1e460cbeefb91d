// The bar "Uprightify" through the real event path: the program on an X
// server of its own, its rows clicked and typed into with xdotool, the files
// it writes read back. Every step waits for the picture that shows its
// effect to stop changing, or for a file or a console line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ModelConfig.h"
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
constexpr int ROW_USE_SCALING = 8, ROW_USE_SCALING_OPENED = 15, ROW_USE_SCALING_VOXELIZED = 17;

int rowTop(int row) {
    return BAR_Y + TW_TITLE_HEIGHT + row * TW_ROW_HEIGHT;
}
int rowCentre(int row) {
    return rowTop(row) + TW_ROW_HEIGHT / 2;
}

const Screenshot::Pixel BAR_GREY{40, 40, 40};

struct Rect {
    int x0, y0, x1, y1;
};
constexpr Rect BAR{BAR_X, BAR_Y, BAR_X + BAR_W, BAR_Y + BAR_H};
constexpr Rect SCENE{300, 0, WindowSession::WINDOW_WIDTH, WindowSession::WINDOW_HEIGHT};

// The bar's grey over most of its area. Before its first frame the window
// is black, which is no more white than the bar.
bool barDrawn(const Screenshot& s) {
    return s.countNear(BAR.x0, BAR.y0, BAR.x1, BAR.y1, BAR_GREY, 6) > BAR_W * BAR_H / 2;
}

// Pixels of the bar's row "rowA" in "a" that differ from its row "rowB" in "b":
// few when both show the same row.
int64_t rowDifference(const Screenshot& a, int rowA, const Screenshot& b, int rowB) {
    int64_t count = 0;
    for (int y = 0; y < TW_ROW_HEIGHT; ++y)
        for (int x = BAR_X; x < BAR_X + BAR_W; ++x) {
            const Screenshot::Pixel p = a.at(x, rowTop(rowA) + y), q = b.at(x, rowTop(rowB) + y);
            if (std::abs(p.r - q.r) > 16 || std::abs(p.g - q.g) > 16 || std::abs(p.b - q.b) > 16) ++count;
        }
    return count;
}

// The picture once it has stopped changing: screenshots are taken until one
// satisfies "done" and shows the rectangle exactly as the screenshot before
// it. A picture taken while the window is still changing (the first frame of
// an edit, say) is never returned. Two screenshots can fall within one frame
// when frames come more slowly than screenshots, so "done" must describe the
// picture the caller waits for, not merely a changed one. Fails the test on
// timeout, unless "mayTimeOut" (the caller tries again).
std::optional<Screenshot> settledPicture(WindowSession& session, const std::string& name, const Rect& r,
                                         const std::function<bool(const Screenshot&)>& done,
                                         int timeoutMs = 120000, bool mayTimeOut = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::optional<Screenshot> previous = session.screenshot(name);
    while (previous && std::chrono::steady_clock::now() < deadline && session.running()) {
        std::optional<Screenshot> next = session.screenshot(name);
        if (!next) break;
        if (done(*next) && next->countDifferent(*previous, r.x0, r.y0, r.x1, r.y1, 0) == 0) return next;
        previous = std::move(next);
    }
    if (!mayTimeOut)
        ADD_FAILURE() << "the picture \"" << name << "\" never settled; program output:\n"
                      << session.output();
    return std::nullopt;
}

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
        prepare();
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(session.waitForLine("LOADING UPF PLUGIN..."));
        ASSERT_TRUE(session.findWindow());
        // A settled frame with the bar drawn: from then on the bar takes its
        // clicks, and a later difference means an edit.
        first = settledPicture(session, "first", BAR, barDrawn);
        ASSERT_TRUE(first.has_value());
        // The configurations as the program found them at its start.
        listDirectory(session.pathIn("data/configs/"), ".upf", listedAtStart);
    }
    // Changes to the working directory before the program starts.
    virtual void prepare() {}

    // Replaces the text of cfgNewFile with "name". Keys reach the field only
    // once the click on it has started editing in a drawn frame; on a loaded
    // machine the click can land while the bar still shows it merely hovered,
    // and the keys typed then go elsewhere: click and type again until the new
    // text shows.
    void typeConfigName(const std::string& name) {
        const Rect field{VALUES_X0, rowTop(ROW_NEW_FILE), VALUES_X0 + TW_DEFAULT_VALUES_WIDTH,
                         rowTop(ROW_NEW_FILE + 1)};
        const auto idle = settledPicture(session, "field-idle", BAR, barDrawn);
        ASSERT_TRUE(idle.has_value());
        const auto differs = [&](const Screenshot& a, const Screenshot& b, int64_t pixels) {
            return a.countDifferent(b, field.x0, field.y0, field.x1, field.y1, 16) > pixels;
        };
        for (int attempt = 0; attempt < 4; ++attempt) {
            session.click(1, VALUES_CENTRE, rowCentre(ROW_NEW_FILE));
            const auto editing = settledPicture(
                session, "field-editing", field, [&](const Screenshot& s) { return differs(s, *idle, 5); },
                10000, true);
            if (!editing) continue;
            std::vector<std::string> keys = {"xdotool", "key", "--delay", "20", "End"};
            for (int i = 0; i < 24; ++i) keys.push_back("BackSpace");
            session.runTool(keys);
            session.runTool({"xdotool", "type", "--delay", "20", name});
            session.runTool({"xdotool", "key", "Return"});
            // The new text is shown.
            const auto typed = settledPicture(session, "field-typed", field, [&](const Screenshot& s) {
                return differs(s, *editing, 20) && differs(s, *idle, 20);
            });
            if (typed) return;
        }
        FAIL() << "the name field never showed the typed name; output:\n" << session.output();
    }
    void clickButton(int row) { session.click(1, BUTTON_X, rowCentre(row)); }

    // After Open/Create: waits until the bar shows the document's seven rows
    // of settings ("Use scaling" seven rows further down than at the start);
    // "opened" receives that picture.
    void waitForDocumentRows(std::optional<Screenshot>& opened) {
        opened = settledPicture(session, "opened", BAR, [&](const Screenshot& s) {
            return rowDifference(*first, ROW_USE_SCALING, s, ROW_USE_SCALING_OPENED) < 50;
        });
        ASSERT_TRUE(opened.has_value()) << "the document's rows are not shown";
    }

    // Waits until the file exists in the working directory and holds "text".
    bool waitForFile(const std::string& relative, const std::string& text = "", int timeoutMs = 120000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (fs::exists(session.pathIn(relative))) {
                std::ifstream in(session.pathIn(relative));
                std::ostringstream all;
                all << in.rdbuf();
                if (all.str().find(text) != std::string::npos) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << relative << " never appeared with \"" << text << "\"; output:\n"
                              << session.output();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Chooses the entry "name" in cfgFile. The list shows "New..." and then
    // the configurations in the order the program found them in data/configs/
    // at its start (the order of the directory listing, not of the names):
    // the entry's place is looked up in the same listing.
    void chooseConfiguration(const std::string& name) {
        const std::vector<std::string>& listed = listedAtStart;
        const auto at = std::find(listed.begin(), listed.end(), name);
        ASSERT_NE(at, listed.end()) << name << " is not listed";
        const int k = 1 + static_cast<int>(at - listed.begin());

        const int rowBottom = rowTop(1);
        const int listY0 = rowBottom, listY1 = rowBottom + TW_POPUP_FIRST_OFFSET +
                                               static_cast<int>(listed.size() + 1) * TW_POPUP_ITEM_HEIGHT;
        const Rect list{VALUES_X0, listY0, BAR_X + BAR_W, listY1};
        const auto before = settledPicture(session, "before-list", BAR, barDrawn);
        ASSERT_TRUE(before.has_value());
        // The pointer onto the row first (the row shows as hovered), then the
        // click opens the list below it.
        session.mouseMove(VALUES_CENTRE, rowCentre(0));
        const auto onRow = settledPicture(session, "on-row", BAR, [&](const Screenshot& s) {
            return s.countDifferent(*before, VALUES_X0, rowTop(0), BAR_X + BAR_W, rowBottom, 16) > 100;
        });
        ASSERT_TRUE(onRow.has_value());
        session.click(1, VALUES_CENTRE, rowCentre(0));
        const auto open = settledPicture(session, "list", list, [&](const Screenshot& s) {
            return s.countDifferent(*onRow, VALUES_X0, listY0 + TW_POPUP_FIRST_OFFSET, BAR_X + BAR_W, listY1,
                                    16) > 500;
        });
        ASSERT_TRUE(open.has_value());
        // Onto the entry first: it is taken once it shows as hovered.
        const int itemY = rowBottom + TW_POPUP_FIRST_OFFSET + k * TW_POPUP_ITEM_HEIGHT;
        session.mouseMove(VALUES_CENTRE, itemY);
        const auto hovered = settledPicture(session, "hovered", list, [&](const Screenshot& s) {
            return s.countDifferent(*open, VALUES_X0, itemY - 5, BAR_X + BAR_W, itemY + 5, 16) > 100;
        });
        ASSERT_TRUE(hovered.has_value());
        // Press and release in frames of their own: a list entry is taken on
        // the release over it.
        session.runTool({"xdotool", "mousedown", "1"});
        const auto pressed = settledPicture(session, "pressed", list, [&](const Screenshot& s) {
            return s.countDifferent(*hovered, VALUES_X0, itemY - 5, BAR_X + BAR_W, itemY + 5, 16) > 100;
        });
        session.runTool({"xdotool", "mouseup", "1"});
        ASSERT_TRUE(pressed.has_value());
        // The list closes, the entry chosen: with a configuration chosen the
        // name and mesh rows are hidden.
        const auto closed = settledPicture(session, "chosen", BAR, [&](const Screenshot& s) {
            return s.countDifferent(*hovered, VALUES_X0, listY0, BAR_X + BAR_W, listY1, 16) > 200;
        });
        ASSERT_TRUE(closed.has_value());
    }

    WindowSession session;
    std::optional<Screenshot> first;
    std::vector<std::string> listedAtStart;
};

}  // namespace

TEST_F(PanelsWindow, CreateVoxelizeSaveTwiceAndReopenFromTheCaches) {
    // Create "mycow.upf" on the cow: Save writes it.
    ASSERT_NO_FATAL_FAILURE(typeConfigName("mycow.upf"));
    clickButton(ROW_OPEN);
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/configs/mycow.upf", "mesh_rotation"));
    EXPECT_EQ(firstLine(session.pathIn("data/configs/mycow.upf")), "mesh cow.obj");

    // The document's seven rows of settings come before Voxelize.
    std::optional<Screenshot> opened;
    ASSERT_NO_FATAL_FAILURE(waitForDocumentRows(opened));

    // Voxelize at the default resolution 50: the preparation's lines in order.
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
    // row that was at 15 is now at 17. The frames right after Voxelize come
    // slowly and need not show the new rows yet: the bar is awaited until it
    // shows "Use scaling" there, and stays so.
    int64_t moved = -1;
    const auto useScalingMoved = [&](const Screenshot& s) {
        moved = rowDifference(*opened, ROW_USE_SCALING_OPENED, s, ROW_USE_SCALING_VOXELIZED);
        return moved < 50;
    };
    ASSERT_TRUE(settledPicture(session, "voxelized", BAR, useScalingMoved).has_value())
        << "\"Use scaling\" is not two rows further down: " << moved << " pixels differ";

    // First Save: caches, index 0 of the .opt file and of both prints.
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/prints/mycow_50_0_inner.stl", "endsolid UPF"));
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
    ASSERT_TRUE(waitForFile("data/prints/mycow_50_1_inner.stl", "endsolid UPF"));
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
    ASSERT_TRUE(session.waitForLine("invalid configuration name \"../x.upf\"", 30000, from));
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
    ASSERT_TRUE(waitForFile("data/configs/mycow.upf", "mesh_rotation"));
}

// The name field left at ".upf": Open/Create starts the configuration ".upf"
// on the mesh chosen, and Save writes it under that name.
TEST_F(PanelsWindow, TheNameLeftAtDotUpfStartsThatConfiguration) {
    const size_t from = session.outputSize();
    clickButton(ROW_OPEN);
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/configs/.upf", "mesh_rotation"));
    EXPECT_EQ(firstLine(session.pathIn("data/configs/.upf")), "mesh cow.obj");
    EXPECT_EQ(session.output().find("invalid configuration name", from), std::string::npos)
        << session.output();
}

// The configurations found at start are offered after "New...", a name that
// merely contains ".upf" as well; choosing one hides the name and mesh
// fields, and Open/Create then Save work on that file.
class PanelsWindowListed : public PanelsWindow {
  protected:
    void prepare() override {
        for (const char* name : {"a.upf", "b.upf", "x.upf.bak"})
            session.writeFile("data/configs/" + std::string(name), "mesh cow.obj\n");
    }
};

TEST_F(PanelsWindowListed, ConfigFileOffersTheListedConfigurations) {
    for (const std::string name : {"x.upf.bak", "b.upf"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(chooseConfiguration(name));
        // With a configuration chosen the rows are cfgFile, openCfg, saveCfg.
        const size_t from = session.outputSize();
        session.click(1, BUTTON_X, rowCentre(1));
        session.click(1, BUTTON_X, rowCentre(2));
        EXPECT_TRUE(waitForFile("data/configs/" + name, "mesh_rotation"));
        EXPECT_EQ(firstLine(session.pathIn("data/configs/" + name)), "mesh cow.obj");
        EXPECT_EQ(session.output().find("invalid configuration name", from), std::string::npos)
            << session.output();
    }
    EXPECT_EQ(firstLine(session.pathIn("data/configs/a.upf")), "mesh cow.obj");
    EXPECT_FALSE(fs::exists(session.pathIn("data/configs/.upf")));
}

// Through the bar: a new configuration "keep" beside the existing "keep.upf"
// is refused (the two would share their caches, ".opt" files and prints) and
// writes nothing; "keep.upf" then opens and saves, and the configuration
// "keep.saving" beside it, once the name of a save's temporary, keeps its
// bytes.
class PanelsWindowSameStem : public PanelsWindow {
  protected:
    void prepare() override {
        session.writeFile("data/configs/keep.upf", "mesh cow.obj\n");
        session.writeFile("data/configs/keep.saving", "mesh cow.obj\nmesh_rotation 0 1 0 0\n");
    }
};

TEST_F(PanelsWindowSameStem, ANewNameWithAnExistingStemIsRefusedAndSavesKeepOtherFiles) {
    const auto before = snapshot(session.workDir());
    ASSERT_NO_FATAL_FAILURE(typeConfigName("keep"));
    size_t from = session.outputSize();
    clickButton(ROW_OPEN);
    ASSERT_TRUE(session.waitForLine("\"keep\" would share its caches", 30000, from));
    const std::string refusal = session.output().substr(from);
    EXPECT_NE(refusal.find("existing configuration \"keep.upf\" (data/configs/keep.upf)"), std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("nothing opened"), std::string::npos) << refusal;
    EXPECT_EQ(changedFiles(before, snapshot(session.workDir())), std::vector<std::string>{});

    ASSERT_NO_FATAL_FAILURE(typeConfigName("keep.upf"));
    clickButton(ROW_OPEN);
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/configs/keep.upf", "mesh_rotation"));
    EXPECT_EQ(changedFiles(before, snapshot(session.workDir())),
              std::vector<std::string>{"data/configs/keep.upf"});
}

// Through the bar: with "rev" open and voxelized, a Save under the name of
// the existing configuration "keep.upf" is refused with the file named and
// writes nothing; "rev" then saves on under its own name.
class PanelsWindowOtherConfiguration : public PanelsWindow {
  protected:
    void prepare() override {
        session.writeFile("data/configs/keep.upf", "mesh cow.obj\nmesh_rotation 0.965926 0 0 -0.258819\n");
        session.writeFile("data/configs/keep_50.vox", "keep's voxels\n");
        session.writeFile("data/configs/keep_50.bbw", "keep's weights\n");
    }
};

TEST_F(PanelsWindowOtherConfiguration, ASaveUnderItsNameIsRefused) {
    ASSERT_NO_FATAL_FAILURE(typeConfigName("rev.upf"));
    clickButton(ROW_OPEN);
    std::optional<Screenshot> opened;
    ASSERT_NO_FATAL_FAILURE(waitForDocumentRows(opened));
    size_t from = session.outputSize();
    clickButton(ROW_VOXELIZE_OPENED);
    ASSERT_TRUE(session.waitForLine("Interpolating BBW for mesh vertices", 180000, from));
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/prints/rev_50_0_inner.stl", "endsolid UPF"));

    const auto before = snapshot(session.pathIn("data"));
    ASSERT_NO_FATAL_FAILURE(typeConfigName("keep.upf"));
    from = session.outputSize();
    clickButton(ROW_SAVE);
    EXPECT_TRUE(
        session.waitForLine("Error: \"keep.upf\" exists (data/configs/keep.upf) and is not the open "
                            "configuration; open it to change it; nothing saved",
                            60000, from));
    // Saved after the refused Save was done with: only its own files are new.
    ASSERT_NO_FATAL_FAILURE(typeConfigName("rev.upf"));
    clickButton(ROW_SAVE);
    ASSERT_TRUE(waitForFile("data/prints/rev_50_1_inner.stl", "endsolid UPF"));
    EXPECT_EQ(changedFiles(before, snapshot(session.pathIn("data"))),
              (std::vector<std::string>{"configs/rev_50_1.opt", "prints/rev_50_1_inner.stl",
                                        "prints/rev_50_1_outer.stl"}));
}

// A shadow shader that does not compile: the log is printed, and the program
// runs on without shadows. A document opens and is drawn in the crystal view
// and in the opaque view (Ctrl+C, here F3), and no OpenGL error is reported.
class PanelsWindowBrokenShadowShader : public PanelsWindow {
  protected:
    void prepare() override { session.writeFile("resources/PCFShadow.frag", "void main() { not GLSL }\n"); }
};

TEST_F(PanelsWindowBrokenShadowShader, TheProgramDrawsWithoutShadows) {
    EXPECT_NE(session.output().find("Shader 'resources/PCFShadow.frag' failed compilation."),
              std::string::npos)
        << session.output();
    const auto sceneChanged = [](const Screenshot& a, const Screenshot& b) {
        return a.countDifferent(b, SCENE.x0, SCENE.y0, SCENE.x1, SCENE.y1, 16) > 5000;
    };
    clickButton(ROW_OPEN);
    const auto crystal = settledPicture(session, "crystal", SCENE,
                                        [&](const Screenshot& s) { return sceneChanged(s, *first); });
    ASSERT_TRUE(crystal.has_value());
    session.key("F3");
    const auto opaque = settledPicture(session, "opaque", SCENE,
                                       [&](const Screenshot& s) { return sceneChanged(s, *crystal); });
    ASSERT_TRUE(opaque.has_value());
    EXPECT_TRUE(session.running());
    const std::string out = session.output();
    for (const char* error : {"GL error", "OpenGL error", "crystal view failed"})
        EXPECT_EQ(out.find(error), std::string::npos) << error << " in:\n" << out;
}
