// Picking, keys, drags and the optimiser through the real event path: the
// program on an X server of its own, driven with xdotool, the configuration
// and ".opt" files it saves read back. Screen positions come from the known
// camera: eye (0, 0, 5) looking at the origin, fovy 45, near 1, far 40, the
// scene viewport right of the 300-pixel bar area, the model scaled by 2.7 over
// its largest extent, moved by (0, -0.1, 0) and centred at its mean vertex,
// turned by the goal's rotation.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeformableMesh.h"
#include "EmbreeIntersector.h"
#include "TweakBarLayout.h"
#include "WindowSession.h"

namespace fs = std::filesystem;

namespace {

// === Bars
// "Uprightify" at (3, 3), 300 wide, default values width; with "New..."
// chosen its rows are cfgFile, cfgNewFile, meshFile, openCfg, saveCfg, ...;
// once a document is open, voxelize is row 13.
constexpr int BAR_X = 3, BAR_Y = 3, BAR_W = 300, BAR_H = 397;
constexpr int VALUES_CENTRE = BAR_X + BAR_W - TW_BAR_PADDING - TW_DEFAULT_VALUES_WIDTH / 2;
constexpr int BUTTON_X = BAR_X + BAR_W / 2;
constexpr int ROW_NEW_FILE = 1, ROW_OPEN = 3, ROW_SAVE = 4, ROW_VOXELIZE = 13;
int rowCentre(int barY, int row) {
    return barY + TW_TITLE_HEIGHT + row * TW_ROW_HEIGHT + TW_ROW_HEIGHT / 2;
}

// "Statistics" at (3, 403), 300 wide, values width 100: the colour swatch of
// "Obj. 1" (row 17) in the middle of the values column.
constexpr int SWATCH_X = 3 + 300 - TW_BAR_PADDING - 100 / 2;
const int SWATCH_Y = rowCentre(403, 17);

// The bars' background (color='40 40 40', opaque).
const Screenshot::Pixel BAR_GREY{40, 40, 40};

bool isRed(const Screenshot::Pixel& p) {
    return p.r > 200 && p.g < 60 && p.b < 60;
}

// The cow of the tests, turned 30 degrees about -z so that it tips forward,
// and upright.
const char* const TIPPING = "mesh_rotation 0.965926 0 0 -0.258819\n";
const Eigen::Quaterniond TIPPING_ROTATION(0.965926, 0, 0, -0.258819);

// === The known camera
struct SceneCamera {
    Eigen::Matrix4d modelview;
    Eigen::Matrix4d projection;
    static constexpr int VX = 300, VY = 0, VW = 980, VH = 720;

    SceneCamera(const DeformableMesh& mesh, const Eigen::Quaterniond& rotation) {
        const Eigen::Vector3d mean = mesh.V.colwise().mean().transpose();
        const double extent = (mesh.V.colwise().maxCoeff() - mesh.V.colwise().minCoeff()).maxCoeff();
        const double scale = 2.7f / static_cast<float>(extent);
        Eigen::Affine3d view =
            Eigen::Translation3d(0, 0, -5) * Eigen::Scaling(scale) * Eigen::Translation3d(0, -0.1, 0);
        Eigen::Affine3d model = Eigen::Affine3d(rotation.toRotationMatrix()) * Eigen::Translation3d(-mean);
        modelview = (view * model).matrix();
        const double t = std::tan(M_PI / 8), xr = VW * t / VH, n = 1.0, f = 40.0;
        projection.setZero();
        projection(0, 0) = n / xr;
        projection(1, 1) = n / t;
        projection(2, 2) = -(f + n) / (f - n);
        projection(2, 3) = -2 * f * n / (f - n);
        projection(3, 2) = -1;
    }

    // Window position (y from the top, as xdotool and GLUT count) of a model point.
    void project(const Eigen::Vector3d& p, int& x, int& y) const {
        const Eigen::Vector4d c = projection * modelview * p.homogeneous();
        const double wx = VX + VW * (c.x() / c.w() + 1) / 2, wy = VY + VH * (c.y() / c.w() + 1) / 2;
        x = static_cast<int>(std::lround(wx));
        y = VH - static_cast<int>(std::lround(wy));
    }
    // Model point at window position (x, y from the top) and window depth d.
    Eigen::Vector3d unproject(double x, double y, double d) const {
        const Eigen::Vector4d ndc(2 * (x - VX) / VW - 1, 2 * (VH - y - VY) / VH - 1, 2 * d - 1, 1);
        const Eigen::Vector4d p = (projection * modelview).inverse() * ndc;
        return p.head<3>() / p.w();
    }
    double depth(const Eigen::Vector3d& p) const {
        const Eigen::Vector4d c = projection * modelview * p.homogeneous();
        return (c.z() / c.w() + 1) / 2;
    }
    Eigen::Vector3d eye() const { return modelview.inverse().col(3).head<3>(); }
};

// The model-space displacement of a drag from (x0, y0) to (x1, y1) at p's depth.
Eigen::Vector3d dragDisplacement(const SceneCamera& c, const Eigen::Vector3d& p, int x0, int y0, int x1,
                                 int y1) {
    const double d = c.depth(p);
    return c.unproject(x1, y1, d) - c.unproject(x0, y0, d);
}

// === Files
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Eigen::Vector3d> vertexHandles(const std::string& configText) {
    std::vector<Eigen::Vector3d> points;
    std::istringstream in(configText);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        Eigen::Vector3d p;
        if (words >> key >> p.x() >> p.y() >> p.z() && key == "vertex_handle") points.push_back(p);
    }
    return points;
}

struct OptFile {
    std::vector<int> filled;
    std::vector<Eigen::Vector3d> positions;
    std::vector<double> scales;
    int carved() const { return static_cast<int>(std::count(filled.begin(), filled.end(), 0)); }
};

// Reads a complete ".opt" file; false while it is missing or still short.
bool readOpt(const std::string& path, OptFile& opt) {
    std::ifstream in(path);
    std::string word;
    int n = 0, h = 0;
    if (!(in >> word >> n) || word != "balancing") return false;
    opt.filled.assign(n, 0);
    for (int& f : opt.filled)
        if (!(in >> f)) return false;
    if (!(in >> word >> h) || word != "handles") return false;
    opt.positions.assign(h, Eigen::Vector3d::Zero());
    opt.scales.assign(h, 0.0);
    for (int i = 0; i < h; ++i)
        if (!(in >> opt.positions[i].x() >> opt.positions[i].y() >> opt.positions[i].z() >> opt.scales[i]))
            return false;
    return true;
}

// The cow as the program reads it, with its extreme vertices along x (snout
// and tail) as handle points, and the picking wrapper over its rest shape.
struct Cow {
    DeformableMesh mesh{testDataPath("cow.obj")};
    EmbreeIntersector intersector{mesh.F, mesh.V};
    Eigen::Vector3d snout, tail;
    Cow() {
        Eigen::Index front, back;
        mesh.V.col(0).maxCoeff(&front);
        mesh.V.col(0).minCoeff(&back);
        snout = mesh.V.row(front).transpose();
        tail = mesh.V.row(back).transpose();
    }
    std::string handleLines() const {
        std::ostringstream out;
        for (const Eigen::Vector3d& p : {snout, tail})
            out << "vertex_handle " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
        return out.str();
    }
    // Entry and exit of the line from the eye through window pixel (x, y).
    bool castThrough(const SceneCamera& c, int x, int y, Eigen::Vector3d& entry,
                     Eigen::Vector3d& exit) const {
        const Eigen::Vector3d o = c.eye();
        const Eigen::Vector3d d = (c.unproject(x, y, 1.0) - o).normalized();
        return hit(o, d, entry) && hit(o + 50 * d, -d, exit);
    }
    bool hit(const Eigen::Vector3d& o, const Eigen::Vector3d& d, Eigen::Vector3d& p) const {
        const Eigen::Vector3f of = o.cast<float>(), df = d.cast<float>();
        float u, v;
        const int t = intersector.intersect(of.data(), df.data(), u, v);
        if (t < 0) return false;
        p = (1 - u - v) * mesh.V.row(mesh.F(t, 0)).transpose() + u * mesh.V.row(mesh.F(t, 1)).transpose() +
            v * mesh.V.row(mesh.F(t, 2)).transpose();
        return true;
    }
};

class InteractionWindow : public ::testing::Test {
  protected:
    // Starts the program on the configuration "<name>" holding "text" and opens it.
    void openConfiguration(const std::string& name, const std::string& text) {
        ASSERT_TRUE(session.ok()) << session.error();
        session.addMesh("cow.obj");
        session.writeFile("data/configs/" + name, text);
        configName = name;
        ASSERT_TRUE(session.start({}, 4));
        ASSERT_TRUE(session.waitForLine("LOADING UPF PLUGIN..."));
        ASSERT_TRUE(session.findWindow());
        const auto drawn = session.waitForPicture("first", [](const Screenshot& s) {
            return s.countNear(BAR_X, BAR_Y, BAR_X + BAR_W, BAR_Y + BAR_H, BAR_GREY, 6) > BAR_W * BAR_H / 2;
        });
        ASSERT_TRUE(drawn.has_value());
        // The name of an existing configuration typed as a new one opens it.
        // The bars take input once per frame: every step waits for the frame
        // that shows it before the next.
        const int fieldY = rowCentre(BAR_Y, ROW_NEW_FILE);
        auto fieldChanged = [&](const char* name, const Screenshot& before) {
            return session.waitForPicture(name, [&](const Screenshot& s) {
                return s.countDifferent(before, VALUES_CENTRE - 70, fieldY - 7, VALUES_CENTRE + 70,
                                        fieldY + 7, 16) > 4;
            });
        };
        session.click(1, VALUES_CENTRE, fieldY);
        const auto editing = fieldChanged("editing", *drawn);
        ASSERT_TRUE(editing.has_value());
        std::vector<std::string> keys = {"xdotool", "key", "--delay", "20", "End"};
        for (int i = 0; i < 12; ++i) keys.push_back("BackSpace");
        session.runTool(keys);
        session.runTool({"xdotool", "type", "--delay", "20", name});
        const auto typed = fieldChanged("typed", *editing);
        ASSERT_TRUE(typed.has_value());
        session.runTool({"xdotool", "key", "Return"});
        session.click(1, BUTTON_X, rowCentre(BAR_Y, ROW_OPEN));
        // The document's rows appear: the bar's lower half changes.
        const auto opened = session.waitForPicture("opened", [&](const Screenshot& s) {
            return s.countDifferent(*drawn, BAR_X, rowCentre(BAR_Y, 6), BAR_X + BAR_W, rowCentre(BAR_Y, 14),
                                    16) > 300;
        });
        ASSERT_TRUE(opened.has_value());
    }

    // Voxelize at the default resolution 50 (voxels and weights computed),
    // then the crystal view off, so that frames come quickly.
    void voxelize() {
        const size_t from = session.outputSize();
        session.click(1, BUTTON_X, rowCentre(BAR_Y, ROW_VOXELIZE));
        ASSERT_TRUE(session.waitForLine("Interpolating BBW for mesh vertices", 300000, from));
        session.key("ctrl+c");
    }

    // Clicks Save and waits for the configuration text to satisfy "done".
    std::string saveConfiguration(const std::function<bool(const std::string&)>& done) {
        session.click(1, BUTTON_X, rowCentre(BAR_Y, ROW_SAVE));
        const std::string path = session.pathIn("data/configs/" + configName);
        return waitFor([&] { return done(readFile(path)); }, "the saved configuration") ? readFile(path) : "";
    }

    // Clicks Save and reads ".opt" number k back once it is complete.
    OptFile saveOpt(int k) {
        session.click(1, BUTTON_X, rowCentre(BAR_Y, ROW_SAVE));
        std::string stem = configName.substr(0, configName.size() - 4);
        const std::string path = session.pathIn("data/configs/" + stem + "_50_" + std::to_string(k) + ".opt");
        OptFile opt;
        waitFor([&] { return readOpt(path, opt); }, path);
        return opt;
    }

    bool waitFor(const std::function<bool()>& done, const std::string& what, int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "waiting for " << what << " timed out; output:\n" << session.output();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // A right click on the scene point (x, y), arriving from elsewhere so that
    // the hover runs at that point first.
    void rightClick(int x, int y) {
        session.mouseMove(1250, 30);
        session.click(3, x, y);
    }

    WindowSession session{UPF_REAL_PROGRAM};
    std::string configName;
    Cow cow;
};

TEST_F(InteractionWindow, CreateModeRightClicksAddAndEraseAHandlePoint) {
    ASSERT_NO_FATAL_FAILURE(openConfiguration("tipcow.upf", std::string("mesh cow.obj\n") + TIPPING));
    const SceneCamera camera(cow.mesh, TIPPING_ROTATION);

    // The model's middle on the screen; the point the pick finds there is
    // the middle of the line's way through the model.
    int x, y;
    camera.project(cow.mesh.V.colwise().mean().transpose(), x, y);
    Eigen::Vector3d entry, exit;
    ASSERT_TRUE(cow.castThrough(camera, x, y, entry, exit));
    const Eigen::Vector3d expected = 0.5 * (entry + exit);

    session.key("alt+e");
    rightClick(x, y);
    const std::string withPoint =
        saveConfiguration([](const std::string& t) { return t.find("vertex_handle") != std::string::npos; });
    const std::vector<Eigen::Vector3d> points = vertexHandles(withPoint);
    ASSERT_EQ(points.size(), 1u) << withPoint;
    EXPECT_LT((points[0] - expected).norm(), 1e-4) << points[0].transpose() << " vs " << expected.transpose();

    // A right click beside the model adds nothing.
    rightClick(1250, 700);
    // A second right click on the point (the hover selects it) erases it.
    rightClick(x, y);
    const std::string without =
        saveConfiguration([](const std::string& t) { return t.find("vertex_handle") == std::string::npos; });
    EXPECT_EQ(without.rfind("mesh cow.obj\n", 0), 0u) << without;
}

TEST_F(InteractionWindow, BlankRunsTheOptimiserAroundAFixedHandleThenCarvingAndReset) {
    ASSERT_NO_FATAL_FAILURE(
        openConfiguration("tipcow.upf", std::string("mesh cow.obj\n") + TIPPING + cow.handleLines()));
    ASSERT_NO_FATAL_FAILURE(voxelize());
    const SceneCamera camera(cow.mesh, TIPPING_ROTATION);

    // The tipping cow: goal 0 red.
    ASSERT_TRUE(
        session.waitForPicture("red", [](const Screenshot& s) { return isRed(s.at(SWATCH_X, SWATCH_Y)); })
            .has_value());
    const OptFile rest = saveOpt(0);
    ASSERT_EQ(rest.positions.size(), 3u) << "support handle, snout, tail";
    EXPECT_EQ(rest.carved(), 0);

    // Fix the tail handle with a right click on it.
    int tx, ty;
    camera.project(rest.positions[2], tx, ty);
    rightClick(tx, ty);

    // 'b' (plane carving), then the blank: one step per frame with its
    // progress line, until the optimiser stops and prints its average.
    session.key("b");
    const size_t from = session.outputSize();
    session.key("space");
    ASSERT_TRUE(session.waitForLine("Average iteration time : ", 600000, from));
    const std::string log = session.output().substr(from);
    EXPECT_NE(log.find("0 -> "), std::string::npos) << log;
    EXPECT_NE(log.find("1 -> "), std::string::npos) << log;
    const auto changed = session.waitForPicture(
        "balanced", [](const Screenshot& s) { return !isRed(s.at(SWATCH_X, SWATCH_Y)); });
    ASSERT_TRUE(changed.has_value());

    const OptFile balanced = saveOpt(1);
    ASSERT_EQ(balanced.positions.size(), 3u);
    EXPECT_GT(balanced.carved(), 0) << "plane carving empties voxels";
    EXPECT_LT((balanced.positions[2] - rest.positions[2]).norm(), 1e-5) << "the fixed handle stays";
    EXPECT_EQ(balanced.scales[2], 1.0);
    EXPECT_GT((balanced.positions[1] - rest.positions[1]).norm() + std::abs(balanced.scales[1] - 1.0), 1e-3)
        << "the free handle moved or scaled";

    // 'r': handles back to rest, balancing mode Full (nothing carved).
    session.key("r");
    const OptFile reset = saveOpt(2);
    ASSERT_EQ(reset.positions.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT((reset.positions[i] - rest.positions[i]).norm(), 1e-5);
        EXPECT_EQ(reset.scales[i], 1.0);
    }
    EXPECT_EQ(reset.carved(), 0);
}

TEST_F(InteractionWindow, TranslateAndScaleDragsMoveAndScaleTheHoveredHandle) {
    // Upright: the drags below need not start the optimiser; the dragged
    // handle is fixed anyway, so that a started optimiser leaves it alone.
    ASSERT_NO_FATAL_FAILURE(openConfiguration("cow.upf", "mesh cow.obj\n" + cow.handleLines()));
    ASSERT_NO_FATAL_FAILURE(voxelize());
    const SceneCamera camera(cow.mesh, Eigen::Quaterniond::Identity());
    const OptFile rest = saveOpt(0);
    ASSERT_EQ(rest.positions.size(), 3u);
    int x, y;
    camera.project(rest.positions[2], x, y);
    rightClick(x, y);

    // TRANSLATE: 60 pixels right and 20 up, in the screen plane at the handle's depth.
    session.key("alt+t");
    session.drag(1, x, y, x + 60, y - 20);
    const Eigen::Vector3d moved =
        rest.positions[2] + dragDisplacement(camera, rest.positions[2], x, y, x + 60, y - 20);
    const OptFile translated = saveOpt(1);
    ASSERT_EQ(translated.positions.size(), 3u);
    EXPECT_LT((translated.positions[2] - moved).norm(), 2e-4)
        << translated.positions[2].transpose() << " vs " << moved.transpose();
    EXPECT_EQ(translated.scales[2], 1.0);

    // SCALE: 10 pixels right give +0.2.
    session.key("alt+z");
    camera.project(translated.positions[2], x, y);
    session.drag(1, x, y, x + 10, y);
    const OptFile scaled = saveOpt(2);
    ASSERT_EQ(scaled.positions.size(), 3u);
    EXPECT_NEAR(scaled.scales[2], 1.2, 1e-6);
    EXPECT_LT((scaled.positions[2] - translated.positions[2]).norm(), 1e-5);
}

}  // namespace
