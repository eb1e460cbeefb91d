// Typing into the bar "Uprightify" and pressing its buttons through the real
// event path: the program on an X server of its own, driven with xdotool.
// What the keys did is read back from the configuration file that "Save"
// writes, and from the program's exit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UprightifyBar.h"
#include "WindowSession.h"

namespace fs = std::filesystem;

namespace {

// Rows of "Uprightify" with "New..." chosen: cfgFile, cfgNewFile (1),
// meshFile, openCfg (3), saveCfg (4), sep1; once a document is open
// multiObj (6), supportMode, flatThres (8), angleObj (9), meshRotation (two
// rows), voxRes (12), voxelize (13).
constexpr int ROW_NEW_FILE = 1, ROW_OPEN = 3, ROW_SAVE = 4, ROW_MULTI_OBJ = 6, ROW_FLAT_THRES = 8;
constexpr int ROW_VOX_RES = 12, ROW_VOXELIZE = 13;
using Bar = UprightifyBar;

const Screenshot::Pixel BAR_GREY{40, 40, 40};

struct Area {
    int x0, y0, x1, y1;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class PanelInputWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        session.addMesh("cow.obj");
        ASSERT_TRUE(session.launch("LOADING UPF PLUGIN..."));
        shown = session.waitForPicture("bar", [](const Screenshot& s) {
            return s.countNear(Bar::X, Bar::Y, Bar::X + Bar::W, Bar::Y + Bar::H, BAR_GREY, 6) >
                   Bar::W * Bar::H / 2;
        });
        ASSERT_TRUE(shown.has_value());
    }

    // Waits for a picture whose area differs from "before" in more than
    // "pixels" pixels and is the same in the screenshot taken after it: the
    // change is complete on the screen.
    std::optional<Screenshot> waitForChange(const std::string& name, const Area& a, const Screenshot& before,
                                            int64_t pixels) {
        std::optional<Screenshot> changed;
        const auto found = session.waitForPicture(name, [&](const Screenshot& s) {
            if (changed && s.countDifferent(*changed, a.x0, a.y0, a.x1, a.y1, 8) == 0) return true;
            changed.reset();
            if (s.countDifferent(before, a.x0, a.y0, a.x1, a.y1, 8) > pixels) changed = s;
            return false;
        });
        if (found) shown = found;
        return found;
    }

    // Clicks the field of "row" (x: where to click, x1: the field's right
    // end) and waits until it shows being edited, so that keys go to it;
    // then Ctrl+A, the text and Enter, as a user replaces a field's text.
    void replaceFieldText(int row, int x, int x1, const std::string& text) {
        const Area field{Bar::VALUES_X0, Bar::rowTop(row), x1, Bar::rowTop(row + 1)};
        const Screenshot before = *shown;
        session.click(1, x, Bar::rowCentre(row));
        ASSERT_TRUE(waitForChange("editing", field, before, 4).has_value())
            << "the field never took the click";
        session.runTool({"xdotool", "key", "ctrl+a"});
        session.runTool({"xdotool", "type", "--delay", "20", text});
        session.runTool({"xdotool", "key", "Return"});
    }

    // The name "name" for a new configuration on the cow, then Open/Create:
    // waits until the document's rows are shown.
    void createConfiguration(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(
            replaceFieldText(ROW_NEW_FILE, (Bar::VALUES_X0 + Bar::VALUES_X1) / 2, Bar::VALUES_X1, name));
        const Screenshot before = *shown;
        session.click(1, Bar::BUTTON_X, Bar::rowCentre(ROW_OPEN));
        const Area documentRows{Bar::X, Bar::rowTop(ROW_MULTI_OBJ), Bar::X + Bar::W,
                                Bar::rowTop(ROW_FLAT_THRES + 2)};
        ASSERT_TRUE(waitForChange("opened", documentRows, before, 300).has_value())
            << "\"" << name << "\" was not opened";
    }

    // Waits until "done" holds for the text of the file (empty while missing).
    bool waitForFileText(const std::string& relative, const std::function<bool(const std::string&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done(readFile(session.pathIn(relative)))) {
            if (std::chrono::steady_clock::now() > deadline || !session.running()) {
                ADD_FAILURE() << relative << " holds:\n"
                              << readFile(session.pathIn(relative)) << "\noutput:\n"
                              << session.output();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    WindowSession session;
    std::optional<Screenshot> shown;  // the last picture waited for
};

}  // namespace

// Ctrl+A in the name field, then the name without Ctrl: the characters are
// typed. A resolution typed as "2.4e1" is 24. Save clicked and ESC pressed
// at once while the program is busy voxelizing, so that both wait for the
// same turn of its event loop: the Save is carried out before the program
// ends, with exit code 0, and every file it writes is there.
TEST_F(PanelInputWindow, SaveClickedJustBeforeEscIsCarriedOut) {
    ASSERT_NO_FATAL_FAILURE(createConfiguration("mycow.upf"));
    ASSERT_NO_FATAL_FAILURE(
        replaceFieldText(ROW_VOX_RES, (Bar::VALUES_X0 + Bar::NUMBER_X1) / 2, Bar::NUMBER_X1, "2.4e1"));
    const size_t from = session.outputSize();
    session.click(1, Bar::BUTTON_X, Bar::rowCentre(ROW_VOXELIZE));
    ASSERT_TRUE(session.waitForLine("Voxelizing mesh", 60000, from));
    session.runTool({"xdotool", "mousemove", "--window", session.windowId(), std::to_string(Bar::BUTTON_X),
                     std::to_string(Bar::rowCentre(ROW_SAVE)), "click", "1", "key", "Escape"});
    const std::optional<int> code = session.waitForExit(300000);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << session.output();
    const std::string out = session.output().substr(from);
    EXPECT_NE(out.find("[colvoxer] changing resolution to 24\n"), std::string::npos) << out;
    for (const char* path : {"data/configs/mycow.upf", "data/configs/mycow_24.vox",
                             "data/configs/mycow_24.bbw", "data/configs/mycow_24_0.opt",
                             "data/prints/mycow_24_0_outer.stl", "data/prints/mycow_24_0_inner.stl"})
        EXPECT_TRUE(fs::exists(session.pathIn(path))) << path << ": Save was lost; output:\n" << out;
    const std::string saved = readFile(session.pathIn("data/configs/mycow.upf"));
    EXPECT_EQ(saved.substr(0, saved.find('\n')), "mesh cow.obj");
}

// A threshold typed in scientific notation after Ctrl+A is the number it
// writes: Save stores 0.005 (5e-3), not the field's maximum or its old value.
TEST_F(PanelInputWindow, ScientificNotationTypedAfterCtrlAIsTheNumberItWrites) {
    ASSERT_NO_FATAL_FAILURE(createConfiguration("sci.upf"));
    ASSERT_NO_FATAL_FAILURE(
        replaceFieldText(ROW_FLAT_THRES, (Bar::VALUES_X0 + Bar::NUMBER_X1) / 2, Bar::NUMBER_X1, "5e-3"));
    session.click(1, Bar::BUTTON_X, Bar::rowCentre(ROW_SAVE));
    ASSERT_TRUE(waitForFileText("data/configs/sci.upf", [](const std::string& text) {
        return text.find("flatten_threshold") != std::string::npos;
    }));
    EXPECT_NE(readFile(session.pathIn("data/configs/sci.upf")).find("flatten_threshold 0.005\n"),
              std::string::npos);
}
