#pragma once
// What the files of the tweak-bar layer share; not for its callers. The
// model (bars, variables, enumerations, the one State), and the functions
// that one concern offers the others. See TweakBar.h for where each lives.
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TweakBar.h"
#include "TweakBarLayout.h"

namespace twdetail {

enum class VarKind { RW, RO, CB, Button, Separator };

struct Var {
    std::string name;
    std::string label;
    std::string help;
    std::string group;
    VarKind kind = VarKind::RW;
    TwType type = TW_TYPE_UNDEF;
    void* data = nullptr;
    TwSetVarCallback set = nullptr;
    TwGetVarCallback get = nullptr;
    TwButtonCallback button = nullptr;
    void* clientData = nullptr;
    bool hasMin = false, hasMax = false, hasStep = false;
    double min = 0, max = 0, step = 0;
    int precision = -1;
    int key = 0, keyIncr = 0, keyDecr = 0;  // see keyCode
    bool visible = true;
    bool readonly = false;
    bool hls = false;
};

struct Group {
    std::string name;
    bool open = true;
    bool visible = true;
};

// Where a row was drawn in the last frame (window pixels).
struct RowPlace {
    std::string name;
    ImRect rect;
    ImVec2 click;
};

struct EnumType {
    std::string name;
    std::vector<std::pair<int, std::string>> values;
};

// Special keys are encoded as 256 + GLUT code, characters as themselves.
constexpr int SPECIAL_KEY = 256;
constexpr int GLUT_F1 = 1;
constexpr int GLUT_LEFT = 100, GLUT_UP = 101, GLUT_RIGHT = 102, GLUT_DOWN = 103;
constexpr int GLUT_HOME = 106, GLUT_END = 107;

}  // namespace twdetail

struct CTwBar {
    std::string name;
    std::string label;
    int x = 16, y = 16, w = 200, h = 320;
    int valuesWidth = TW_DEFAULT_VALUES_WIDTH;
    bool visible = true;
    bool lightText = true;
    float color[3] = {40 / 255.f, 40 / 255.f, 40 / 255.f};
    float alpha = 1.f;
    std::vector<twdetail::Var> vars;
    std::vector<twdetail::Group> groups;
    // Last frame drawn.
    bool drawn = false;
    ImRect drawnRect;
    std::vector<twdetail::RowPlace> rows;
};

namespace twdetail {

struct Event {
    // Away: the pointer as far as the widgets are concerned is on no bar (a
    // press that no bar took follows; it must not reach a row drawn there
    // since). Mods: GLUT's modifier bits, ahead of the event they go with.
    enum Kind { Motion, Away, Button, Wheel, Key, Char, Mods } kind;
    int a = 0, b = 0;
};

struct State {
    ImGuiContext* context = nullptr;
    std::vector<std::unique_ptr<CTwBar>> bars;
    std::vector<EnumType> enums;
    std::string lastError;
    TwCopyStdStringToClient copyString = nullptr;
    int (*getModifiers)(void) = nullptr;
    int windowWidth = 0, windowHeight = 0;
    bool windowSizeSet = false;
    // Input.
    std::deque<Event> queue;
    int mouseX = -1, mouseY = -1;
    int wheelPos = 0;
    unsigned takenButtons = 0;  // bit per ImGui button: its press went to a bar
    unsigned downButtons = 0;   // bit per ImGui button: down as far as the queue goes
    bool live = false;          // a frame was drawn and the bars were not hidden since
    bool textEditing = false;
    ImRect activeTextRect;
    bool dropFocus = false;
    // Last frame drawn.
    std::vector<ImRect> popupRects;
    std::vector<ImVec2> popupItems;
    // Frame building.
    bool inDraw = false;
    std::vector<std::function<void()>> actions;
    std::unordered_map<ImGuiID, std::string> pending;  // text of number edits not taken yet
    std::vector<ImGuiID> seenFields;                   // number fields of the frame being built
    std::chrono::steady_clock::time_point lastFrame;
    bool hadFrame = false;
};

// === Model (TweakBarModel.cpp)

State& st();
// Sets the last error; returns 0 for the caller to pass on.
int fail(const std::string& message);
CTwBar* findBar(const std::string& name);
bool knownBar(const TwBar* bar);
Var* findVar(CTwBar& bar, const std::string& name);
Group* findGroup(CTwBar& bar, const std::string& name);
EnumType* enumOf(TwType type);
int components(TwType type);
bool isNumber(TwType type);
bool knownType(TwType type);

// === Define strings (TweakBarDefine.cpp)

// One line of a TwDefine string; false (with the last error set) when it
// names nothing known or cannot be parsed.
bool defineLine(const std::string& line);
// The define string of a variable being added; false with the last error set.
bool defineVar(CTwBar& bar, Var& var, const std::string& def);

// === Values (TweakBarValues.cpp)

struct Value {
    double n[4] = {0, 0, 0, 0};
    bool b = false;
    int e = 0;
    std::string s;
};

// Bytes of a value in the variable's own type, as storage or callbacks hold it.
struct Packed {
    alignas(8) unsigned char bytes[32] = {};
    std::string s;
    void* ptr(TwType type) { return type == TW_TYPE_STDSTRING ? static_cast<void*>(&s) : bytes; }
};

void unpack(TwType type, const void* p, Value& v);
void pack(TwType type, const Value& v, void* p);
bool editable(const Var& v);
void readValue(const Var& var, Value& v);
// Limits x to the variable's min and max and to its type's range (integers
// rounded to the nearest).
double clampNumber(const Var& var, double x);
// The number a typed text writes: decimal or scientific, with a sign, blanks
// around it allowed; false for any other text. May give an infinity (beyond
// a double), for clampNumber.
bool parseTypedNumber(const std::string& text, double& out);
// Writes an edited value: storage at once, a set callback after the frame.
void writeValue(const Var& var, Value v);

// === Input queue (TweakBarInput.cpp)

int imguiButton(TwMouseButtonID button);
bool insideBars(int x, int y);
void enqueue(Event::Kind kind, int a = 0, int b = 0);
// The modifier state of the event being handled, ahead of it (nothing
// without a modifiers function).
void enqueueModifiers();
// A key press and release (after enqueueModifiers).
void enqueueKey(int index);
// Moves queued events into ImGui's input state up to the first event that
// needs a frame of its own; true when events are left for further frames.
bool applyQueuedEvents();
// Applies the key= / keyIncr= / keyDecr= shortcuts of every visible bar;
// true when one matched.
bool applyShortcuts(int code);

// === Frame building (TweakBarFrame.cpp)

void setupStyle();
void buildFrame(float deltaTime);
// After a frame: what the event handlers decide from until the next one.
void recordFrame();
void runActions();

}  // namespace twdetail
