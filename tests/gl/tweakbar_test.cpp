// Tweak bars in a real GL context (one GLUT window for the program): define
// strings, hit testing against the last frame, clicks that arrive between
// two frames, key shortcuts, text editing, the GL state around TwDraw and
// the pixels it draws.
#include "TweakBar.h"

#include <GL/freeglut.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "TweakBarLayout.h"

extern "C" {
GLuint glCreateShader(GLenum type);
void glShaderSource(GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length);
void glCompileShader(GLuint shader);
GLuint glCreateProgram();
void glAttachShader(GLuint program, GLuint shader);
void glLinkProgram(GLuint program);
void glUseProgram(GLuint program);
void glDeleteProgram(GLuint program);
void glDeleteShader(GLuint shader);
void glActiveTexture(GLenum texture);
void glGenVertexArrays(GLsizei n, GLuint* arrays);
void glBindVertexArray(GLuint array);
void glDeleteVertexArrays(GLsizei n, const GLuint* arrays);
void glGenBuffers(GLsizei n, GLuint* buffers);
void glBindBuffer(GLenum target, GLuint buffer);
void glDeleteBuffers(GLsizei n, const GLuint* buffers);
}

namespace {

constexpr int WIDTH = 1024, HEIGHT = 768;

class GlutWindow : public ::testing::Environment {
  public:
    void SetUp() override {
        // No display is a broken set-up: glutInit then stops the program.
        int argc = 1;
        char name[] = "tweakbar_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
        glutInitWindowSize(WIDTH, HEIGHT);
        window_ = glutCreateWindow("tweakbar_test");
    }
    void TearDown() override {
        if (window_) glutDestroyWindow(window_);
    }

  private:
    int window_ = 0;
};
const auto* const s_Window = ::testing::AddGlobalTestEnvironment(new GlutWindow);

// What the callbacks saw.
struct Calls {
    int buttons = 0;
    int sets = 0, gets = 0;
    unsigned value = 7;
    bool flag = false;
    int copies = 0;
    GLint programInCallback = -1;
    std::vector<std::string> order;
};
Calls g_Calls;

void buttonCB(void* client) {
    ++static_cast<Calls*>(client)->buttons;
    glGetIntegerv(GL_CURRENT_PROGRAM, &static_cast<Calls*>(client)->programInCallback);
}
void setValueCB(const void* value, void* client) {
    auto* c = static_cast<Calls*>(client);
    ++c->sets;
    c->value = *static_cast<const unsigned*>(value);
}
void getValueCB(void* value, void* client) {
    auto* c = static_cast<Calls*>(client);
    ++c->gets;
    *static_cast<unsigned*>(value) = c->value;
}
void setFlagCB(const void* value, void* client) {
    auto* c = static_cast<Calls*>(client);
    ++c->sets;
    c->flag = *static_cast<const bool*>(value);
}
void getFlagCB(void* value, void* client) {
    *static_cast<bool*>(value) = static_cast<Calls*>(client)->flag;
}
void copyStringCB(std::string& destination, const std::string& source) {
    ++g_Calls.copies;
    destination = source;
}
void deleteAllCB(void*) {
    TwDeleteAllBars();
}

class TweakBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_Calls = Calls();
        ASSERT_EQ(TwInit(TW_OPENGL, nullptr), 1) << TwGetLastError();
        ASSERT_EQ(TwWindowSize(WIDTH, HEIGHT), 1);
    }
    void TearDown() override { TwTerminate(); }

    void frame() {
        glViewport(0, 0, WIDTH, HEIGHT);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ASSERT_EQ(TwDraw(), 1) << TwGetLastError();
    }
    // Press and release between two frames, as GLUT delivers a quick click.
    static void click(int x, int y) {
        TwMouseMotion(x, y);
        TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT);
        TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT);
    }
    static void clickRow(const char* bar, const char* var) {
        int x = 0, y = 0;
        ASSERT_TRUE(twRowCentre(bar, var, &x, &y)) << bar << "/" << var;
        click(x, y);
    }
    static void type(const std::string& text, int expected) {
        for (char c : text)
            EXPECT_EQ(TwEventKeyboardGLUT(static_cast<unsigned char>(c), 0, 0), expected) << c;
    }
    // Clicks the number or text field of bar/var, types "text" ('\b' is
    // Backspace) and Enter, and draws the frame that takes it.
    void typeIntoField(const char* bar, const char* var, const std::string& text) {
        clickRow(bar, var);
        frame();
        ASSERT_TRUE(twTextEditing()) << var;
        type(text, 1);
        EXPECT_EQ(TwEventKeyboardGLUT(13, 0, 0), 1);
        frame();
    }
    // The colour drawn at window pixel (x, y from the top) in the last frame.
    static std::vector<int> pixelAt(int x, int y) {
        unsigned char p[4] = {0, 0, 0, 0};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, HEIGHT - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    // A bar laid out like the program's main bar.
    TwBar* mainBar() {
        TwBar* bar = TwNewBar("Uprightify");
        EXPECT_EQ(TwDefine(" Uprightify size='300 397' text=light alpha=255 color='40 40 40' position='3 3'"),
                  1);
        return bar;
    }
};

// === Define strings

TEST_F(TweakBarTest, DefineStringsTable) {
    TwBar* bar = mainBar();
    bool flag = false;
    float f = 0;
    int mode = 0;
    TwType supportType = TwDefineEnum("SupportModeType", nullptr, 0);
    ASSERT_EQ(TwAddVarRW(bar, "Display info", TW_TYPE_BOOLCPP, &flag, "key=F6 "), 1);
    ASSERT_EQ(TwAddVarRW(bar, "flatThres", TW_TYPE_FLOAT, &f,
                         " visible=false label='Flatten threshold' min=0.0 max=0.1 step=0.005 "),
              1);
    ASSERT_EQ(TwAddVarRW(bar, "supportMode", supportType, &mode,
                         " visible=false label='Stand/Suspend' enum='0 {Suspended}, 1 {Standing}' "),
              1);
    struct Case {
        const char* def;
        int result;
    };
    const Case cases[] = {
        {" Uprightify/flatThres visible=true ", 1},
        {" Uprightify/flatThres readonly ", 1},
        {" Uprightify/flatThres readwrite ", 1},
        {" Uprightify/'Display info' visible=false ", 1},
        {" Uprightify/Display info visible=true ", 0},  // unquoted blank: "Display" is unknown
        {" Uprightify size='300 397' position='3 3' valueswidth=100 ", 1},
        {" Uprightify unknownparam=3 alsoUnknown ", 1},  // unknown parameters are ignored
        {" Nowhere/flatThres visible=true ", 0},
        {" Nowhere size='10 10' ", 0},
        {" Uprightify/nothing visible=false ", 0},
        {" Uprightify size='abc' ", 0},
        {" Uprightify/flatThres label='unterminated ", 0},
        {" Uprightify/flatThres min=zero ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        EXPECT_EQ(TwDefine(c.def), c.result);
        if (c.result == 0) {
            ASSERT_NE(TwGetLastError(), nullptr);
            EXPECT_GT(std::string(TwGetLastError()).size(), 0u);
        }
    }
    // A variable define string with a bad value fails but the variable stays.
    EXPECT_EQ(TwAddVarRW(bar, "bad", TW_TYPE_FLOAT, &f, " step=-1 "), 0);
    EXPECT_EQ(TwAddVarRW(bar, "bad", TW_TYPE_FLOAT, &f, ""), 0);  // duplicate name
    // An enum clause on a variable that is no enumeration.
    EXPECT_EQ(TwDefine(" Uprightify/flatThres enum='0 {A}' "), 0);
}

// A list of integers is taken whole or not at all: a refused define leaves
// the bar where, as large and as coloured as it was.
TEST_F(TweakBarTest, IntegerListsWithTrailingGarbageAreRefused) {
    TwBar* bar = mainBar();
    bool b = false;
    ASSERT_EQ(TwAddVarRW(bar, "Display info", TW_TYPE_BOOLCPP, &b, ""), 1);
    frame();
    int clickX = 0, clickY = 0;
    ASSERT_TRUE(twRowCentre("Uprightify", "Display info", &clickX, &clickY));
    const char* const refused[] = {
        " Uprightify size='250 200 7' ",
        " Uprightify size='250 200x' ",
        " Uprightify size='250x200' ",
        " Uprightify size='250' ",
        " Uprightify position='40 50 junk' ",
        " Uprightify position='40 50.5' ",
        " Uprightify position='40, 50' ",
        " Uprightify position='99999999999 50' ",
        " Uprightify position='40 -99999999999' ",
        " Uprightify color='10 20 30 40' ",
        " Uprightify color='10 20 30;' ",
        " Uprightify alpha='128 0' ",
        " Uprightify alpha=12abc ",
        " Uprightify valueswidth='100px' ",
        " Uprightify valueswidth='60 60' ",
    };
    for (const char* def : refused) {
        SCOPED_TRACE(def);
        ASSERT_EQ(
            TwDefine(" Uprightify size='300 397' position='3 3' color='40 40 40' alpha=255 valueswidth=fit "),
            1);
        EXPECT_EQ(TwDefine(def), 0);
        ASSERT_NE(TwGetLastError(), nullptr);
        frame();
        int x, y, w, h;
        ASSERT_TRUE(twBarRect("Uprightify", &x, &y, &w, &h));
        EXPECT_EQ(x, 3);
        EXPECT_EQ(y, 3);
        EXPECT_EQ(w, 300);
        EXPECT_EQ(h, 397);
        int cx, cy;
        ASSERT_TRUE(twRowCentre("Uprightify", "Display info", &cx, &cy));
        EXPECT_EQ(cx, clickX);  // the values column did not move
        EXPECT_EQ(pixelAt(250, 300), (std::vector<int>{40, 40, 40}));
    }
    // The same lists without the garbage are taken.
    ASSERT_EQ(TwDefine(" Uprightify size='250 200' position='40 50' color='10 20 30' valueswidth=60 "), 1);
    frame();
    int x, y, w, h;
    ASSERT_TRUE(twBarRect("Uprightify", &x, &y, &w, &h));
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(w, 250);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(pixelAt(200, 200), (std::vector<int>{10, 20, 30}));
}

TEST_F(TweakBarTest, BarPlacementVisibilityAndRows) {
    TwBar* bar = mainBar();
    TwBar* stats = TwNewBar("Statistics");
    ASSERT_EQ(TwDefine(" Statistics size='300 314' text=light alpha=255 color='40 40 40' position='3 403' "
                       "valueswidth=100"),
              1);
    TwBar* hidden = TwNewBar("TweakBar");
    ASSERT_EQ(TwDefine(" TweakBar size='250 380' text=light alpha=255 color='40 40 40' position='1025 335' "
                       "valueswidth=100 visible=false "),
              1);
    unsigned u = 0;
    bool b = false;
    float zoom = 1;
    ASSERT_EQ(TwAddButton(bar, "openCfg", buttonCB, &g_Calls, " label='Open/Create' "), 1);
    ASSERT_EQ(TwAddSeparator(bar, "sep1", nullptr), 1);
    ASSERT_EQ(TwAddVarRW(bar, "multiObj", TW_TYPE_BOOLCPP, &b, " visible=false label='Multiple objectives' "),
              1);
    ASSERT_EQ(TwAddVarRW(bar, "voxRes", TW_TYPE_UINT32, &u, " label='Voxel grid resolution' max=256 step=2 "),
              1);
    ASSERT_EQ(TwAddVarRO(stats, "FPS", TW_TYPE_UINT32, &u, " label='FPS :' "), 1);
    ASSERT_EQ(
        TwAddVarRW(hidden, "Zoom", TW_TYPE_FLOAT, &zoom, " min=0.5 max=5 step=0.1 keyIncr=+ keyDecr=- "), 1);
    frame();

    int x, y, w, h;
    ASSERT_TRUE(twBarRect("Uprightify", &x, &y, &w, &h));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 397);
    ASSERT_TRUE(twBarRect("Statistics", &x, &y, &w, &h));
    EXPECT_EQ(y, 403);
    EXPECT_EQ(h, 314);
    EXPECT_FALSE(twBarRect("TweakBar", &x, &y, &w, &h));

    // Rows follow the visible variables at the documented offsets.
    const struct {
        const char* var;
        int row;
    } rows[] = {{"openCfg", 0}, {"sep1", 1}, {"voxRes", 2}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.var);
        ASSERT_TRUE(twRowRect("Uprightify", r.var, &x, &y, &w, &h));
        EXPECT_EQ(y, 3 + TW_TITLE_HEIGHT + r.row * TW_ROW_HEIGHT);
        EXPECT_EQ(h, TW_ROW_HEIGHT);
        EXPECT_EQ(x, 3 + TW_BAR_PADDING);
        EXPECT_EQ(w, 300 - 2 * TW_BAR_PADDING);
    }
    EXPECT_FALSE(twRowRect("Uprightify", "multiObj", &x, &y, &w, &h));

    // Showing a variable inserts its row; moving and hiding bars takes effect
    // with the next frame.
    ASSERT_EQ(TwDefine(" Uprightify/multiObj visible=true "), 1);
    ASSERT_EQ(TwDefine(" Statistics position='500 20' "), 1);
    ASSERT_EQ(TwDefine(" TweakBar visible=true "), 1);
    frame();
    ASSERT_TRUE(twRowRect("Uprightify", "voxRes", &x, &y, &w, &h));
    EXPECT_EQ(y, 3 + TW_TITLE_HEIGHT + 3 * TW_ROW_HEIGHT);
    ASSERT_TRUE(twBarRect("Statistics", &x, &y, &w, &h));
    EXPECT_EQ(x, 500);
    EXPECT_EQ(y, 20);
    EXPECT_TRUE(twBarRect("TweakBar", &x, &y, &w, &h));
}

TEST_F(TweakBarTest, ProgramLabelsAndValuesFitTheirColumns) {
    // The longest labels and values of the program's bars, in the bars'
    // widths: labels must fit beside the values column.
    ASSERT_NE(TwNewBar("probe"), nullptr);
    frame();  // the font is built with the first frame
    const struct {
        int barWidth, valuesWidth;
        std::vector<const char*> labels, values;
    } bars[] = {
        {300,
         TW_DEFAULT_VALUES_WIDTH,
         {"Config file :", "Voxel grid resolution", "Multiple objectives", "Hull voxel thickness",
          "Balancing algorithm", "Optimization file :", "Flatten threshold"},
         {"Plane Carving", "bunny00.obj", "Suspended", "0.100"}},
        {300,
         100,
         {"Energy 1 (obj1) :", "Start stepsize :", "Stab. obj 1 :"},
         {"SET_SUPPORT", "MOVE_TARGET", "1.23457e+06"}},
    };
    for (const auto& bar : bars) {
        const float labelColumn = float(bar.barWidth - 2 * TW_BAR_PADDING - bar.valuesWidth - TW_ITEM_GAP);
        for (const char* label : bar.labels) EXPECT_LE(ImGui::CalcTextSize(label).x, labelColumn) << label;
        // Enumerations show a list arrow of one row height beside the text.
        for (const char* value : bar.values)
            EXPECT_LE(ImGui::CalcTextSize(value).x + TW_ROW_HEIGHT + 8, float(bar.valuesWidth)) << value;
    }
}

// === Hit testing

TEST_F(TweakBarTest, EventsTakenOnlyInsideBarsOfTheLastFrame) {
    TwBar* bar = mainBar();
    TwBar* other = TwNewBar("Other");
    ASSERT_EQ(TwDefine(" Other size='100 100' position='500 500' visible=false "), 1);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(TwAddButton(bar, "openCfg", buttonCB, &g_Calls, " label='Open/Create' "), 1);

    // Nothing drawn yet: nothing is taken.
    EXPECT_EQ(TwMouseMotion(50, 50), 0);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), 0);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT), 0);
    frame();

    const struct {
        int x, y, taken;
    } points[] = {
        {3, 3, 1}, {302, 399, 1}, {303, 50, 0}, {50, 400, 0}, {2, 50, 0}, {550, 550, 0},  // "Other" is hidden
    };
    for (const auto& p : points) {
        SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(TwMouseMotion(p.x, p.y), p.taken);
        EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), p.taken);
        EXPECT_EQ(TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT), p.taken);
        EXPECT_EQ(TwMouseWheel(0), p.taken);
    }
    // The rectangles are those of the last frame drawn, not of the defines since.
    ASSERT_EQ(TwDefine(" Uprightify position='400 3' "), 1);
    TwMouseMotion(50, 50);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), 1);
    TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT);
    frame();
    TwMouseMotion(50, 50);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), 0);
    TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT);

    // F1: the viewer stops drawing the bars; until it draws again nothing is
    // taken and nothing queued in between reaches the bars.
    int x, y;
    ASSERT_TRUE(twRowCentre("Uprightify", "openCfg", &x, &y));
    EXPECT_EQ(TwEventSpecialGLUT(1, 0, 0), 0);
    EXPECT_EQ(TwMouseMotion(x, y), 0);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), 0);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT), 0);
    EXPECT_EQ(TwEventSpecialGLUT(1, 0, 0), 0);  // shown again
    frame();
    frame();
    EXPECT_EQ(g_Calls.buttons, 0);
    TwMouseMotion(x, y);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), 1);
    // A release that ends a press taken by a bar is the bar's, wherever it is.
    TwMouseMotion(900, 700);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT), 1);
}

// A bar is the events' at the place a frame drew it: shown again by a define
// or moved, it takes nothing at its old or new place until a frame has drawn
// it there, and a click it did not take never reaches its rows later.
TEST_F(TweakBarTest, ABarShownAgainByADefineTakesNoEventsBeforeAFrameHasDrawnIt) {
    TwBar* bar = mainBar();
    ASSERT_EQ(TwAddButton(bar, "openCfg", buttonCB, &g_Calls, " label='Open/Create' "), 1);
    frame();
    int x, y;
    ASSERT_TRUE(twRowCentre("Uprightify", "openCfg", &x, &y));

    ASSERT_EQ(TwDefine(" Uprightify visible=false "), 1);
    frame();
    ASSERT_EQ(TwDefine(" Uprightify visible=true "), 1);
    EXPECT_EQ(TwMouseMotion(x, y), 0);
    for (int k = 0; k < 2; ++k) {  // a double click, handled by one TwDraw
        EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), 0);
        EXPECT_EQ(TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT), 0);
    }
    EXPECT_EQ(TwMouseWheel(1), 0);
    frame();
    frame();
    EXPECT_EQ(g_Calls.buttons, 0);
    // Drawn there again: the bar's.
    TwMouseMotion(x, y);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), 1);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT), 1);
    frame();
    EXPECT_EQ(g_Calls.buttons, 1);

    // Moved: its new place is not yet its own.
    ASSERT_EQ(TwDefine(" Uprightify position='400 3' "), 1);
    const int movedX = x + 397;
    EXPECT_EQ(TwMouseMotion(movedX, y), 0);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), 0);
        EXPECT_EQ(TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT), 0);
    }
    frame();
    frame();
    EXPECT_EQ(g_Calls.buttons, 1);
    int nx, ny;
    ASSERT_TRUE(twRowCentre("Uprightify", "openCfg", &nx, &ny));
    EXPECT_EQ(nx, movedX);
    click(nx, ny);
    frame();
    EXPECT_EQ(g_Calls.buttons, 2);
}

// A press outside the bars is the viewer's, but the bars still see that the
// user clicked elsewhere: an open list closes, unchanged.
TEST_F(TweakBarTest, APressNoBarTookClosesAnOpenList) {
    TwBar* bar = mainBar();
    TwType type = TwDefineEnum("SupportModeType", nullptr, 0);
    ASSERT_EQ(TwAddVarCB(bar, "supportMode", type, setValueCB, getValueCB, &g_Calls,
                         " label='Stand/Suspend' enum='0 {Suspended}, 1 {Standing}' "),
              1);
    g_Calls.value = 1;
    frame();
    clickRow("Uprightify", "supportMode");
    frame();
    frame();
    int x, y;
    ASSERT_TRUE(twPopupItemCentre(0, &x, &y));
    EXPECT_EQ(TwMouseMotion(900, 700), 0);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT), 0);
    EXPECT_EQ(TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT), 0);
    frame();
    frame();
    EXPECT_FALSE(twPopupItemCentre(0, &x, &y));
    EXPECT_EQ(g_Calls.sets, 0);
    EXPECT_EQ(g_Calls.value, 1u);
}

// === Clicks between frames

TEST_F(TweakBarTest, ClickBetweenFramesFiresButtonOnceAndTogglesBool) {
    TwBar* bar = mainBar();
    bool info = false;
    ASSERT_EQ(TwAddButton(bar, "voxelize", buttonCB, &g_Calls, " label='Voxelize' "), 1);
    ASSERT_EQ(TwAddVarRW(bar, "Display info", TW_TYPE_BOOLCPP, &info, "key=F6 "), 1);
    ASSERT_EQ(TwAddButton(bar, "reset", deleteAllCB, nullptr, " label='Reset' "), 1);
    frame();

    // The callback runs with the caller's GL state (before TwDraw changes any).
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    const char* source = "void main() { gl_Position = gl_Vertex; }";
    glShaderSource(vs, 1, &source, nullptr);
    glCompileShader(vs);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glLinkProgram(program);
    glUseProgram(program);
    clickRow("Uprightify", "voxelize");
    frame();
    EXPECT_EQ(g_Calls.buttons, 1);
    EXPECT_EQ(g_Calls.programInCallback, GLint(program));
    frame();
    EXPECT_EQ(g_Calls.buttons, 1);
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteShader(vs);

    // Two clicks queued between the same two frames are two clicks.
    clickRow("Uprightify", "Display info");
    frame();
    EXPECT_TRUE(info);
    clickRow("Uprightify", "Display info");
    frame();
    EXPECT_FALSE(info);

    // A press on a row released elsewhere is no click.
    int x, y;
    ASSERT_TRUE(twRowCentre("Uprightify", "voxelize", &x, &y));
    TwMouseMotion(x, y);
    TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT);
    TwMouseMotion(700, 700);
    TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT);
    frame();
    EXPECT_EQ(g_Calls.buttons, 1);

    // A callback may delete every bar while the frame is being handled.
    clickRow("Uprightify", "reset");
    frame();
    frame();
    EXPECT_FALSE(twBarRect("Uprightify", &x, &y, &x, &y));
}

int g_FlushFromCallback = -1;
void flushFromCallbackCB(void*) {
    g_FlushFromCallback = twFlushEvents();
}

// What the bars were given before the program ends is carried out when
// asked, without a frame drawn: a click on a button (whole, or its release
// after a drawn press), a number typed before it, in their order.
TEST_F(TweakBarTest, PendingEventsAreCarriedOutWhenAskedWithoutDrawing) {
    TwBar* bar = mainBar();
    float angle = 5;
    ASSERT_EQ(TwAddVarRW(bar, "angleObj", TW_TYPE_FLOAT, &angle, " min=0 max=45 step=1 "), 1);
    ASSERT_EQ(TwAddButton(bar, "saveCfg", buttonCB, &g_Calls, " label='Save' "), 1);
    ASSERT_EQ(TwAddButton(bar, "flush", flushFromCallbackCB, nullptr, ""), 1);
    frame();
    EXPECT_EQ(twFlushEvents(), 1);  // nothing queued: nothing to do

    clickRow("Uprightify", "saveCfg");
    EXPECT_EQ(twFlushEvents(), 1);
    EXPECT_EQ(g_Calls.buttons, 1);
    EXPECT_EQ(twFlushEvents(), 1);
    EXPECT_EQ(g_Calls.buttons, 1);

    // Its press drawn already, its release not.
    int x, y;
    ASSERT_TRUE(twRowCentre("Uprightify", "saveCfg", &x, &y));
    TwMouseMotion(x, y);
    TwMouseButton(TW_MOUSE_PRESSED, TW_MOUSE_LEFT);
    frame();
    EXPECT_EQ(g_Calls.buttons, 1);
    TwMouseButton(TW_MOUSE_RELEASED, TW_MOUSE_LEFT);
    EXPECT_EQ(twFlushEvents(), 1);
    EXPECT_EQ(g_Calls.buttons, 2);

    // A value typed, then the button: the value is stored when it runs.
    clickRow("Uprightify", "angleObj");
    frame();
    type("2e1", 1);
    TwEventKeyboardGLUT(13, 0, 0);
    clickRow("Uprightify", "saveCfg");
    EXPECT_EQ(twFlushEvents(), 1);
    EXPECT_EQ(angle, 20.f);
    EXPECT_EQ(g_Calls.buttons, 3);

    // Not from inside a callback (the frame being built is not ended there).
    clickRow("Uprightify", "flush");
    frame();
    EXPECT_EQ(g_FlushFromCallback, 0);
    frame();
}

TEST_F(TweakBarTest, CallbackVariableEditsCallSetAndShowThroughGet) {
    TwBar* bar = mainBar();
    ASSERT_EQ(TwAddVarCB(bar, "voxRes", TW_TYPE_UINT32, setValueCB, getValueCB, &g_Calls,
                         " label='Voxel grid resolution' max=256 step=2 "),
              1);
    frame();
    EXPECT_GT(g_Calls.gets, 0);

    // "+" adds the step at once.
    int x, y, rx, ry, rw, rh;
    ASSERT_TRUE(twRowRect("Uprightify", "voxRes", &rx, &ry, &rw, &rh));
    click(rx + rw - TW_ROW_HEIGHT / 2, ry + TW_ROW_HEIGHT / 2);
    frame();
    EXPECT_EQ(g_Calls.sets, 1);
    EXPECT_EQ(g_Calls.value, 9u);
    // "-" subtracts it.
    click(rx + rw - TW_ROW_HEIGHT / 2 - TW_ROW_HEIGHT - TW_ITEM_GAP, ry + TW_ROW_HEIGHT / 2);
    frame();
    EXPECT_EQ(g_Calls.sets, 2);
    EXPECT_EQ(g_Calls.value, 7u);

    // Typed values: taken on Enter, clamped to max, and nothing is set while typing.
    ASSERT_TRUE(twRowCentre("Uprightify", "voxRes", &x, &y));
    click(x, y);
    frame();
    ASSERT_TRUE(twTextEditing());
    type("1000", 1);
    frame();
    EXPECT_EQ(g_Calls.sets, 2);
    EXPECT_EQ(TwEventKeyboardGLUT(13, 0, 0), 1);
    frame();
    EXPECT_EQ(g_Calls.sets, 3);
    EXPECT_EQ(g_Calls.value, 256u);
    EXPECT_FALSE(twTextEditing());
    const int gets = g_Calls.gets;
    frame();
    EXPECT_GT(g_Calls.gets, gets);

    // Read-only variables take no edits.
    ASSERT_EQ(TwDefine(" Uprightify/voxRes readonly "), 1);
    frame();
    click(rx + rw - TW_ROW_HEIGHT / 2, ry + TW_ROW_HEIGHT / 2);
    frame();
    frame();
    EXPECT_EQ(g_Calls.sets, 3);
    ASSERT_EQ(TwDefine(" Uprightify/voxRes readwrite "), 1);
    frame();
    click(rx + rw - TW_ROW_HEIGHT / 2, ry + TW_ROW_HEIGHT / 2);
    frame();
    EXPECT_EQ(g_Calls.sets, 4);
    EXPECT_EQ(g_Calls.value, 256u);  // clamped at max
}

TEST_F(TweakBarTest, NumbersAreClampedAndFormattedByPrecision) {
    TwBar* bar = TwNewBar("Statistics");
    ASSERT_EQ(TwDefine(" Statistics size='300 314' position='3 403' valueswidth=100"), 1);
    double mu = 0.5;
    ASSERT_EQ(TwAddVarRW(bar, "mu", TW_TYPE_DOUBLE, &mu, " label='Mu :' precision=2 min=0 max=1 step=0.1"),
              1);
    frame();
    int x, y;
    ASSERT_TRUE(twRowCentre("Statistics", "mu", &x, &y));
    click(x, y);
    frame();
    type("-3", 1);
    TwEventKeyboardGLUT(13, 0, 0);
    frame();
    EXPECT_EQ(mu, 0.0);
    click(x, y);
    frame();
    type("0.25", 1);
    // A click elsewhere ends the editing and takes the value.
    click(900, 700);
    frame();
    frame();
    EXPECT_DOUBLE_EQ(mu, 0.25);
}

// A typed value is the number it writes, decimal or scientific, with a
// sign, clamped to the variable's limits (and to its type's range; integers
// to the nearest); text that is no number leaves the value and calls nothing.
TEST_F(TweakBarTest, TypedNumbersAreTheNumbersTheyWrite) {
    TwBar* bar = mainBar();
    float flat = 0, angle = 0, far = 0;
    double offset = 0;
    ASSERT_EQ(TwAddVarRW(bar, "flatThres", TW_TYPE_FLOAT, &flat, " min=0.0 max=0.1 step=0.005 "), 1);
    ASSERT_EQ(TwAddVarRW(bar, "angleObj", TW_TYPE_FLOAT, &angle, " min=0 max=45 step=1 "), 1);
    ASSERT_EQ(TwAddVarCB(bar, "voxRes", TW_TYPE_UINT32, setValueCB, getValueCB, &g_Calls, " max=256 step=2 "),
              1);
    ASSERT_EQ(TwAddVarRW(bar, "offset", TW_TYPE_DOUBLE, &offset, " step=0.1 "), 1);
    ASSERT_EQ(TwAddVarRW(bar, "far", TW_TYPE_FLOAT, &far, ""), 1);
    const double UNCHANGED = -12345;  // the value before the edit
    struct Case {
        const char* var;
        const char* typed;
        double stored;
    };
    const Case cases[] = {
        {"flatThres", "5e-3", 0.005},
        {"flatThres", "5E-3", 0.005},
        {"flatThres", "0.05", 0.05},
        {"flatThres", "+0.05", 0.05},
        {"flatThres", ".07", 0.07},
        {"flatThres", " 3e-2 ", 0.03},
        {"flatThres", "1e9", 0.1},
        {"flatThres", "-5e-3", 0.0},
        {"flatThres", "abc", UNCHANGED},
        {"flatThres", "5e", UNCHANGED},
        {"flatThres", "0,05", UNCHANGED},
        {"flatThres", "1e-3x", UNCHANGED},
        {"flatThres", "--1", UNCHANGED},
        {"flatThres", "+-1", UNCHANGED},
        {"flatThres", "*2", UNCHANGED},
        {"flatThres", "0x1p-4", UNCHANGED},
        {"flatThres", "inf", UNCHANGED},
        {"flatThres", "nan", UNCHANGED},
        {"flatThres", ".", UNCHANGED},
        {"flatThres", "e5", UNCHANGED},
        {"flatThres", "1.2.3", UNCHANGED},
        {"flatThres", "\b", UNCHANGED},  // emptied
        {"angleObj", "2e1", 20},
        {"angleObj", "12", 12},
        {"angleObj", "4.5E+1", 45},
        {"angleObj", "-2e1", 0},
        {"voxRes", "6.4e1", 64},
        {"voxRes", "64.4", 64},
        {"voxRes", "63.6", 64},
        {"voxRes", "+1e2", 100},
        {"voxRes", "1e9", 256},
        {"voxRes", "-6", 0},
        {"voxRes", "abc", UNCHANGED},
        {"voxRes", "1e", UNCHANGED},
        {"offset", "-2.5e-3", -0.0025},
        {"offset", "+7", 7},
        {"offset", "1e400", DBL_MAX},
        {"offset", "-1e400", -DBL_MAX},
        {"far", "1e39", FLT_MAX},
        {"far", "-1e39", -FLT_MAX},
        {"far", "1e-3", 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.var << " <- \"" << c.typed << "\"");
        flat = 0.02f;
        angle = 5;
        g_Calls.value = 50;
        offset = 0.5;
        far = 1;
        const int sets = g_Calls.sets;
        frame();
        ASSERT_NO_FATAL_FAILURE(typeIntoField("Uprightify", c.var, c.typed));
        frame();
        EXPECT_FALSE(twTextEditing());
        const std::string var = c.var;
        if (var == "flatThres")
            EXPECT_EQ(flat, float(c.stored == UNCHANGED ? 0.02 : c.stored));
        else if (var == "angleObj")
            EXPECT_EQ(angle, float(c.stored == UNCHANGED ? 5 : c.stored));
        else if (var == "offset")
            EXPECT_EQ(offset, c.stored == UNCHANGED ? 0.5 : c.stored);
        else if (var == "far")
            EXPECT_EQ(far, float(c.stored == UNCHANGED ? 1 : c.stored));
        else {
            EXPECT_EQ(g_Calls.value, unsigned(c.stored == UNCHANGED ? 50 : c.stored));
            EXPECT_EQ(g_Calls.sets, sets + (c.stored == UNCHANGED ? 0 : 1));
        }
    }
}

TEST_F(TweakBarTest, EnumerationFromTheEnumClausePicksItemK) {
    TwBar* bar = mainBar();
    TwType type = TwDefineEnum("BalanceModeType", nullptr, 0);
    ASSERT_GE(type, TW_TYPE_ENUM_BASE);
    ASSERT_EQ(
        TwAddVarCB(
            bar, "balanceMode", type, setValueCB, getValueCB, &g_Calls,
            " label='Balancing algorithm' enum='0 {Plane Carving}, 1 {Empty}, 2 {Full}, 3 {Imported}' "),
        1);
    g_Calls.value = 1;
    frame();
    int rx, ry, rw, rh, x, y;
    ASSERT_TRUE(twRowRect("Uprightify", "balanceMode", &rx, &ry, &rw, &rh));
    clickRow("Uprightify", "balanceMode");
    frame();
    frame();
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(twPopupItemCentre(k, &x, &y));
        // The documented offsets.
        EXPECT_EQ(y, ry + rh + TW_POPUP_FIRST_OFFSET + k * TW_POPUP_ITEM_HEIGHT);
        EXPECT_NEAR(x, rx + rw - 140 / 2, 2);
    }
    EXPECT_FALSE(twPopupItemCentre(4, &x, &y));
    // The open list takes events even outside the bar.
    ASSERT_TRUE(twPopupItemCentre(3, &x, &y));
    EXPECT_EQ(TwMouseMotion(x, y), 1);
    click(x, y);
    frame();
    EXPECT_EQ(g_Calls.sets, 1);
    EXPECT_EQ(g_Calls.value, 3u);
    frame();
    EXPECT_FALSE(twPopupItemCentre(0, &x, &y));

    // From a string: values 0, 1, ... in order; an empty string has none.
    TwType files = TwDefineEnumFromString("MeshFileType", "cow.obj,bunny00.obj");
    int index = 0;
    ASSERT_EQ(TwAddVarRW(bar, "meshFile", files, &index, " label='Mesh file :' "), 1);
    frame();
    clickRow("Uprightify", "meshFile");
    frame();
    frame();
    ASSERT_TRUE(twPopupItemCentre(1, &x, &y));
    EXPECT_FALSE(twPopupItemCentre(2, &x, &y));
    click(x, y);
    frame();
    EXPECT_EQ(index, 1);
    TwType none = TwDefineEnumFromString("EmptyType", "");
    int noIndex = 0;
    ASSERT_EQ(TwAddVarRW(bar, "empty", none, &noIndex, ""), 1);
    frame();
    clickRow("Uprightify", "empty");
    frame();
    frame();
    EXPECT_FALSE(twPopupItemCentre(0, &x, &y));
}

float g_Quat[4] = {0, 0, 0, 1};
int g_QuatSets = 0;
void setQuatCB(const void* value, void*) {
    ++g_QuatSets;
    for (int k = 0; k < 4; ++k) g_Quat[k] = static_cast<const float*>(value)[k];
}
void getQuatCB(void* value, void*) {
    for (int k = 0; k < 4; ++k) static_cast<float*>(value)[k] = g_Quat[k];
}

TEST_F(TweakBarTest, QuaternionFieldsKeepUnitLength) {
    g_QuatSets = 0;
    g_Quat[0] = g_Quat[1] = g_Quat[2] = 0;
    g_Quat[3] = 1;
    TwBar* bar = mainBar();
    ASSERT_EQ(TwAddVarCB(bar, "meshRotation", TW_TYPE_QUAT4F, setQuatCB, getQuatCB, nullptr,
                         " visible=true label='Mesh rotation' opened=true "),
              1);
    frame();
    int x, y, w, h;
    ASSERT_TRUE(twRowRect("Uprightify", "meshRotation", &x, &y, &w, &h));
    EXPECT_EQ(h, 2 * TW_ROW_HEIGHT);
    // Field x is the first quarter of the second row.
    const int fieldX = x + w / 8, fieldY = y + TW_ROW_HEIGHT + TW_ROW_HEIGHT / 2;
    click(fieldX, fieldY);
    frame();
    type("1", 1);
    TwEventKeyboardGLUT(13, 0, 0);
    frame();
    ASSERT_EQ(g_QuatSets, 1);
    EXPECT_NEAR(g_Quat[0], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(g_Quat[3], std::sqrt(0.5), 1e-6);
    // A zero rotation is refused: w and then x set to 0 leave (0 0 0 0) out.
    g_Quat[0] = 1;
    g_Quat[3] = 0;
    frame();
    click(fieldX, fieldY);
    frame();
    type("0", 1);
    TwEventKeyboardGLUT(13, 0, 0);
    frame();
    EXPECT_EQ(g_QuatSets, 1);
    EXPECT_EQ(g_Quat[0], 1.f);
}

TEST_F(TweakBarTest, GroupsShowAHeaderRowAndCollapse) {
    TwBar* bar = TwNewBar("TweakBar");
    ASSERT_EQ(TwDefine(" TweakBar size='250 380' position='600 10' valueswidth=100 "), 1);
    float zoom = 1, shininess = 16;
    float ambient[4] = {0.4f, 0.2f, 0.8f, 1}, diffuse[4] = {1, 0.9f, 0.2f, 0.5f};
    ASSERT_EQ(TwAddVarRW(bar, "Zoom", TW_TYPE_FLOAT, &zoom, " min=0.5 max=5 step=0.1 "), 1);
    ASSERT_EQ(TwAddVarRW(bar, "Ambient", TW_TYPE_COLOR4F, ambient, " group='Material' "), 1);
    ASSERT_EQ(TwAddVarRW(bar, "Diffuse", TW_TYPE_COLOR4F, diffuse, " group='Material' "), 1);
    float dir[3] = {0, -0.8f, -0.6f};
    ASSERT_EQ(TwAddVarRW(bar, "LightDir", TW_TYPE_DIR3F, dir, " label='Light direction' open "), 1);
    ASSERT_EQ(TwAddVarRW(bar, "Shininess", TW_TYPE_FLOAT, &shininess, " group='Material' min=0 max=128"), 1);
    frame();
    const struct {
        const char* name;
        int row;
    } rows[] = {{"Zoom", 0},    {"Material", 1},  {"Ambient", 2},
                {"Diffuse", 3}, {"Shininess", 4}, {"LightDir", 5}};
    int x, y, w, h;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(twRowRect("TweakBar", r.name, &x, &y, &w, &h));
        EXPECT_EQ(y, 10 + TW_TITLE_HEIGHT + r.row * TW_ROW_HEIGHT);
    }
    clickRow("TweakBar", "Material");
    frame();
    EXPECT_FALSE(twRowRect("TweakBar", "Ambient", &x, &y, &w, &h));
    ASSERT_TRUE(twRowRect("TweakBar", "LightDir", &x, &y, &w, &h));
    EXPECT_EQ(y, 10 + TW_TITLE_HEIGHT + 2 * TW_ROW_HEIGHT);
    ASSERT_EQ(TwDefine(" TweakBar/Material opened=true "), 1);
    frame();
    EXPECT_TRUE(twRowRect("TweakBar", "Ambient", &x, &y, &w, &h));
}

// === Keys

TEST_F(TweakBarTest, KeyShortcutsToggleThroughSpecialKeys) {
    TwBar* bar = mainBar();
    bool naive = false, display = false;
    float zoom = 1;
    ASSERT_EQ(TwAddVarRW(bar, "Naive mode", TW_TYPE_BOOLCPP, &naive, "key=F8 "), 1);
    ASSERT_EQ(TwAddVarRW(bar, "Display info", TW_TYPE_BOOLCPP, &display, "key=F6 "), 1);
    ASSERT_EQ(TwAddVarCB(bar, "Fixed mu", TW_TYPE_BOOLCPP, setFlagCB, getFlagCB, &g_Calls, "key=F7 "), 1);
    TwBar* other = TwNewBar("TweakBar");
    ASSERT_EQ(TwAddVarRW(other, "Zoom", TW_TYPE_FLOAT, &zoom, " min=0.5 max=5 step=0.1 keyIncr=+ keyDecr=- "),
              1);
    frame();

    EXPECT_EQ(TwEventSpecialGLUT(6, 10, 10), 1);  // GLUT_KEY_F6
    EXPECT_TRUE(display);
    EXPECT_FALSE(naive);
    EXPECT_EQ(TwEventSpecialGLUT(8, 10, 10), 1);
    EXPECT_TRUE(naive);
    EXPECT_EQ(TwEventSpecialGLUT(7, 10, 10), 1);
    EXPECT_EQ(g_Calls.sets, 1);
    EXPECT_TRUE(g_Calls.flag);
    EXPECT_EQ(TwEventSpecialGLUT(6, 10, 10), 1);
    EXPECT_FALSE(display);
    EXPECT_EQ(TwEventSpecialGLUT(9, 10, 10), 0);  // no shortcut
    // With the bars hidden by the viewer's F1 the shortcuts still work.
    EXPECT_EQ(TwEventSpecialGLUT(1, 10, 10), 0);
    EXPECT_EQ(TwEventSpecialGLUT(6, 10, 10), 1);
    EXPECT_TRUE(display);
    EXPECT_EQ(TwEventSpecialGLUT(6, 10, 10), 1);
    EXPECT_EQ(TwEventSpecialGLUT(1, 10, 10), 0);
    frame();

    // Character shortcuts act but are not reported as taken (the key also
    // goes on to the plug-ins).
    EXPECT_EQ(TwEventKeyboardGLUT('+', 10, 10), 0);
    EXPECT_FLOAT_EQ(zoom, 1.1f);
    EXPECT_EQ(TwEventKeyboardGLUT('-', 10, 10), 0);
    EXPECT_EQ(TwEventKeyboardGLUT('-', 10, 10), 0);
    EXPECT_FLOAT_EQ(zoom, 0.9f);

    // Hidden bars take no keys either.
    ASSERT_EQ(TwDefine(" TweakBar visible=false "), 1);
    EXPECT_EQ(TwEventKeyboardGLUT('+', 10, 10), 0);
    EXPECT_FLOAT_EQ(zoom, 0.9f);

    // A read-only variable has no shortcut.
    ASSERT_EQ(TwDefine(" Uprightify/'Display info' readonly "), 1);
    EXPECT_EQ(TwEventSpecialGLUT(6, 10, 10), 0);
    EXPECT_FALSE(display);
}

int g_Modifiers = 0;  // GLUT's modifier bits as glutGetModifiers gives them
int fakeModifiers() {
    return g_Modifiers;
}

// The modifier state goes with every key, characters included: after Ctrl+A
// the characters typed without Ctrl replace the selected text, and a
// character typed with Ctrl held is no typing.
TEST_F(TweakBarTest, ModifiersFollowEveryKeySoTextTypedAfterCtrlAIsTaken) {
    TwGLUTModifiersFunc(fakeModifiers);
    TwBar* bar = mainBar();
    float angle = 5;
    std::string name = "cow.upf";
    ASSERT_EQ(TwAddVarRW(bar, "angleObj", TW_TYPE_FLOAT, &angle, " min=0 max=45 step=1 "), 1);
    ASSERT_EQ(TwAddVarRW(bar, "cfgNewFile", TW_TYPE_STDSTRING, &name, ""), 1);
    auto shown = [&](const std::string& var) {
        return var == "angleObj" ? std::to_string(int(angle)) : name;
    };
    for (const char* var : {"angleObj", "cfgNewFile"})
        for (const bool frameAfterCtrlA : {false, true}) {
            SCOPED_TRACE(::testing::Message() << var << (frameAfterCtrlA ? ", a frame after Ctrl+A" : ""));
            angle = 5;
            name = "cow.upf";
            g_Modifiers = 0;
            frame();
            clickRow("Uprightify", var);
            frame();
            ASSERT_TRUE(twTextEditing());
            // Ctrl pressed alone (its own state does not hold it yet), then A.
            EXPECT_EQ(TwEventSpecialGLUT(GLUT_KEY_CTRL_L, 0, 0), 0);
            g_Modifiers = GLUT_ACTIVE_CTRL;
            EXPECT_EQ(TwEventKeyboardGLUT(1, 0, 0), 1);
            g_Modifiers = 0;
            if (frameAfterCtrlA) frame();
            type("12", 1);
            EXPECT_EQ(TwEventKeyboardGLUT(13, 0, 0), 1);
            frame();
            EXPECT_EQ(shown(var), "12");

            // Ctrl held with a digit: a shortcut, not a digit.
            clickRow("Uprightify", var);
            frame();
            ASSERT_TRUE(twTextEditing());
            EXPECT_EQ(TwEventSpecialGLUT(107, 0, 0), 1);  // GLUT_KEY_END
            EXPECT_EQ(TwEventKeyboardGLUT(8, 0, 0), 1);
            g_Modifiers = GLUT_ACTIVE_CTRL;
            type("3", 1);
            g_Modifiers = 0;
            type("4", 1);
            EXPECT_EQ(TwEventKeyboardGLUT(13, 0, 0), 1);
            frame();
            EXPECT_EQ(shown(var), "14");
        }
}

TEST_F(TweakBarTest, TypingIntoATextFieldWritesThroughTheCopyFunction) {
    TwBar* bar = mainBar();
    TwCopyStdStringToClientFunc(copyStringCB);
    std::string cfgNewFile = ".upf";
    ASSERT_EQ(TwAddVarRW(bar, "cfgNewFile", TW_TYPE_STDSTRING, &cfgNewFile, " label=' ' "), 1);
    bool info = false;
    ASSERT_EQ(TwAddVarRW(bar, "Display info", TW_TYPE_BOOLCPP, &info, "key=F6 "), 1);
    frame();

    // Not editing: keys are not the bars'.
    type("br", 0);
    frame();
    EXPECT_EQ(cfgNewFile, ".upf");

    clickRow("Uprightify", "cfgNewFile");
    frame();
    ASSERT_TRUE(twTextEditing());
    EXPECT_EQ(TwEventSpecialGLUT(106, 0, 0), 1);  // GLUT_KEY_HOME
    type("bax", 1);
    EXPECT_EQ(TwEventKeyboardGLUT(8, 0, 0), 1);  // Backspace
    type("r", 1);
    frame();
    EXPECT_EQ(cfgNewFile, "bar.upf");
    EXPECT_GT(g_Calls.copies, 0);
    // Delete at the end does nothing; the arrow keys move the cursor.
    EXPECT_EQ(TwEventSpecialGLUT(107, 0, 0), 1);  // GLUT_KEY_END
    EXPECT_EQ(TwEventSpecialGLUT(100, 0, 0), 1);  // GLUT_KEY_LEFT
    EXPECT_EQ(TwEventKeyboardGLUT(127, 0, 0), 1);
    frame();
    EXPECT_EQ(cfgNewFile, "bar.up");
    EXPECT_EQ(TwEventKeyboardGLUT(13, 0, 0), 1);  // Enter ends the editing
    EXPECT_EQ(TwEventKeyboardGLUT('b', 0, 0), 0);
    frame();
    EXPECT_FALSE(twTextEditing());
    EXPECT_EQ(TwEventKeyboardGLUT('b', 0, 0), 0);
    frame();
    EXPECT_EQ(cfgNewFile, "bar.up");

    // A click on another row ends the editing too.
    clickRow("Uprightify", "cfgNewFile");
    frame();
    ASSERT_TRUE(twTextEditing());
    clickRow("Uprightify", "Display info");
    EXPECT_EQ(TwEventKeyboardGLUT('z', 0, 0), 0);
    frame();
    EXPECT_TRUE(info);
    EXPECT_FALSE(twTextEditing());
    EXPECT_EQ(cfgNewFile, "bar.up");
}

// === GL state and pixels

TEST_F(TweakBarTest, DrawRestoresTheGLState) {
    TwBar* bar = mainBar();
    bool b = false;
    ASSERT_EQ(TwAddVarRW(bar, "Display info", TW_TYPE_BOOLCPP, &b, ""), 1);
    frame();

    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    const char* source = "void main() { gl_Position = gl_Vertex; }";
    glShaderSource(vs, 1, &source, nullptr);
    glCompileShader(vs);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glLinkProgram(program);
    GLuint textures[2], vao, buffers[2];
    glGenTextures(2, textures);
    glGenVertexArrays(1, &vao);
    glGenBuffers(2, buffers);

    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glActiveTexture(GL_TEXTURE7);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glViewport(310, 20, 500, 400);
    glScissor(5, 6, 7, 8);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glBlendFunc(GL_ONE, GL_ZERO);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glTranslatef(1, 2, 3);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(2, 2, 2);

    ASSERT_EQ(TwDraw(), 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    auto integer = [](GLenum name) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        return v;
    };
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), GLint(program));
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE7);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), GLint(textures[1]));
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), GLint(textures[0]));
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), GLint(vao));
    EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), GLint(buffers[0]));
    EXPECT_EQ(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING), GLint(buffers[1]));
    GLint box[4];
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_EQ(box[0], 310);
    EXPECT_EQ(box[1], 20);
    EXPECT_EQ(box[2], 500);
    EXPECT_EQ(box[3], 400);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 5);
    EXPECT_EQ(box[3], 8);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(integer(GL_BLEND_DST_RGB), GL_ZERO);
    GLint modes[2];
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], GL_LINE);
    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
    GLfloat m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    EXPECT_FLOAT_EQ(m[12], 1);
    EXPECT_FLOAT_EQ(m[14], 3);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_FLOAT_EQ(m[0], 2);

    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(2, textures);
    glDeleteProgram(program);
    glDeleteShader(vs);
}

TEST_F(TweakBarTest, PixelsDrawnInsideTheBarOnly) {
    TwBar* bar = mainBar();
    bool b = false;
    ASSERT_EQ(TwAddVarRW(bar, "Display info", TW_TYPE_BOOLCPP, &b, ""), 1);
    // A reduced viewport and a current program must not move or hide the bar.
    glViewport(310, 0, 700, 700);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(TwDraw(), 1);
    std::vector<unsigned char> pixels(size_t(WIDTH) * HEIGHT * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    auto at = [&](int x, int yFromTop) { return &pixels[(size_t(HEIGHT - 1 - yFromTop) * WIDTH + x) * 4]; };
    int inside = 0, outside = 0;
    for (int y = 0; y < HEIGHT; y += 3)
        for (int x = 0; x < WIDTH; x += 3) {
            const unsigned char* p = at(x, y);
            const bool lit = p[0] + p[1] + p[2] > 0;
            const bool inBar = x >= 3 && x < 303 && y >= 3 && y < 400;
            if (inBar && lit) ++inside;
            if (!inBar && lit) ++outside;
        }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 100 * 130 / 9 * 9);  // nearly all of the bar
    // The bar's background is the defined colour.
    const unsigned char* p = at(250, 300);
    EXPECT_NEAR(p[0], 40, 2);
    EXPECT_NEAR(p[1], 40, 2);
    EXPECT_NEAR(p[2], 40, 2);
}

TEST_F(TweakBarTest, MinimisedWindowDrawsNothing) {
    TwBar* bar = mainBar();
    bool b = false;
    ASSERT_EQ(TwAddVarRW(bar, "Display info", TW_TYPE_BOOLCPP, &b, ""), 1);
    frame();
    ASSERT_EQ(TwWindowSize(0, 0), 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(TwDraw(), 1);
    unsigned char p[4] = {1, 1, 1, 1};
    glReadPixels(100, HEIGHT - 100, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(p[0] + p[1] + p[2], 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(TwWindowSize(WIDTH, HEIGHT), 1);
    frame();
    int x, y;
    EXPECT_TRUE(twRowCentre("Uprightify", "Display info", &x, &y));
}

TEST_F(TweakBarTest, CallsBeforeInitFailWithAMessage) {
    TwTerminate();
    EXPECT_EQ(TwNewBar("x"), nullptr);
    EXPECT_NE(TwGetLastError(), nullptr);
    EXPECT_EQ(TwDefine(" x visible=false "), 0);
    EXPECT_EQ(TwDraw(), 0);
    EXPECT_EQ(TwInit(TW_OPENGL, nullptr), 1);
    EXPECT_EQ(TwInit(TW_OPENGL, nullptr), 0);  // once
}

}  // namespace
