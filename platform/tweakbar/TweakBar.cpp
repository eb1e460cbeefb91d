// Tweak-bar panels drawn with Dear ImGui (fixed-function OpenGL backend).
//
// Sections
//   === Model: bars, variables, enumerations
//   === Define strings
//   === Values: reading, clamping, writing through storage or callbacks
//   === Input queue
//   === Frame building
//   === GL state guard
//   === C interface
//   === Layout queries
#include "TweakBar.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "TweakBarLayout.h"
#include "backends/imgui_impl_opengl2.h"

// The GL 1.3+ entry points used here are exported by libGL; declare them
// without pulling in a loader (the callers use GLEW, which must not meet
// another loader's names in one file).
extern "C" {
void glUseProgram(GLuint program);
void glActiveTexture(GLenum texture);
void glClientActiveTexture(GLenum texture);
void glBindVertexArray(GLuint array);
void glBindBuffer(GLenum target, GLuint buffer);
void glBindSampler(GLuint unit, GLuint sampler);
}

namespace {

// === Model: bars, variables, enumerations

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

}  // namespace

struct CTwBar {
    std::string name;
    std::string label;
    int x = 16, y = 16, w = 200, h = 320;
    int valuesWidth = TW_DEFAULT_VALUES_WIDTH;
    bool visible = true;
    bool lightText = true;
    float color[3] = {40 / 255.f, 40 / 255.f, 40 / 255.f};
    float alpha = 1.f;
    std::vector<Var> vars;
    std::vector<Group> groups;
    // Last frame drawn.
    bool drawn = false;
    ImRect drawnRect;
    std::vector<RowPlace> rows;
};

namespace {

struct Event {
    enum Kind { Motion, Button, Wheel, Key, Char, Mods } kind;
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
    std::unordered_map<ImGuiID, double> pending;  // number edits not taken yet
    std::vector<ImGuiID> seenFields;              // number fields of the frame being built
    std::chrono::steady_clock::time_point lastFrame;
    bool hadFrame = false;
};

State& st() {
    static State s;
    return s;
}

int fail(const std::string& message) {
    st().lastError = message;
    return 0;
}

CTwBar* findBar(const std::string& name) {
    for (auto& b : st().bars)
        if (b->name == name) return b.get();
    return nullptr;
}

bool knownBar(const TwBar* bar) {
    for (auto& b : st().bars)
        if (b.get() == bar) return true;
    return false;
}

Var* findVar(CTwBar& bar, const std::string& name) {
    for (Var& v : bar.vars)
        if (v.name == name) return &v;
    return nullptr;
}

Group* findGroup(CTwBar& bar, const std::string& name) {
    for (Group& g : bar.groups)
        if (g.name == name) return &g;
    return nullptr;
}

EnumType* enumOf(TwType type) {
    int index = type - TW_TYPE_ENUM_BASE;
    if (index < 0 || index >= int(st().enums.size())) return nullptr;
    return &st().enums[index];
}

int components(TwType type) {
    switch (type) {
        case TW_TYPE_COLOR3F:
        case TW_TYPE_DIR3F:
            return 3;
        case TW_TYPE_COLOR4F:
        case TW_TYPE_QUAT4F:
            return 4;
        default:
            return 1;
    }
}

bool isNumber(TwType type) {
    return type == TW_TYPE_UINT32 || type == TW_TYPE_FLOAT || type == TW_TYPE_DOUBLE;
}

bool knownType(TwType type) {
    return (type >= TW_TYPE_BOOLCPP && type <= TW_TYPE_STDSTRING) || enumOf(type) != nullptr;
}

// === Define strings

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// Reads a token up to white space (or '=' when stopAtEquals); quoted parts may
// hold blanks and lose their quotes. Returns false on an unterminated quote.
bool readToken(const std::string& s, size_t& i, std::string& out, bool stopAtEquals) {
    out.clear();
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) {
        if (stopAtEquals && s[i] == '=') break;
        if (isQuote(s[i])) {
            char q = s[i];
            size_t end = s.find(q, i + 1);
            if (end == std::string::npos) return false;
            out.append(s, i + 1, end - i - 1);
            i = end + 1;
        } else {
            out += s[i++];
        }
    }
    return true;
}

void skipBlanks(const std::string& s, size_t& i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
}

struct Param {
    std::string key;
    std::string value;
    bool hasValue = false;
};

// Splits "key=value flag key='a b' ..." into parameters.
bool parseParams(const std::string& s, size_t i, std::vector<Param>& out, std::string& error) {
    while (true) {
        skipBlanks(s, i);
        if (i >= s.size()) return true;
        Param p;
        if (!readToken(s, i, p.key, true)) {
            error = "unterminated quote in '" + s + "'";
            return false;
        }
        size_t j = i;
        skipBlanks(s, j);
        if (j < s.size() && s[j] == '=') {
            i = j + 1;
            skipBlanks(s, i);
            if (!readToken(s, i, p.value, false)) {
                error = "unterminated quote in '" + s + "'";
                return false;
            }
            p.hasValue = true;
        }
        if (p.key.empty()) {
            error = "parameter without a name in '" + s + "'";
            return false;
        }
        out.push_back(std::move(p));
    }
}

bool parseDouble(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) return false;
    while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == 0 && std::isfinite(out);
}

bool parseInts(const std::string& s, int* out, int count) {
    const char* p = s.c_str();
    for (int k = 0; k < count; ++k) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p) return false;
        out[k] = int(v);
        p = end;
    }
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == 0;
}

// A flag parameter ("readonly") or key=true/false/1/0.
bool parseBool(const Param& p, bool& out) {
    if (!p.hasValue) {
        out = true;
        return true;
    }
    std::string v = lower(p.value);
    if (v == "true" || v == "1")
        out = true;
    else if (v == "false" || v == "0")
        out = false;
    else
        return false;
    return true;
}

int keyCode(const std::string& text) {
    if (text.size() == 1) return static_cast<unsigned char>(text[0]);
    std::string k = lower(text);
    if (k.size() >= 2 && k[0] == 'f' && std::isdigit(static_cast<unsigned char>(k[1]))) {
        int n = std::atoi(k.c_str() + 1);
        if (n >= 1 && n <= 12) return SPECIAL_KEY + n;
    }
    if (k == "space") return ' ';
    if (k == "left") return SPECIAL_KEY + GLUT_LEFT;
    if (k == "right") return SPECIAL_KEY + GLUT_RIGHT;
    if (k == "up") return SPECIAL_KEY + GLUT_UP;
    if (k == "down") return SPECIAL_KEY + GLUT_DOWN;
    return 0;  // combinations with modifiers are not offered
}

// "0 {Suspended}, 1 {Standing}": value and label per entry.
bool parseEnumClause(const std::string& s, std::vector<std::pair<int, std::string>>& out) {
    out.clear();
    size_t i = 0;
    while (true) {
        skipBlanks(s, i);
        if (i >= s.size()) return !out.empty();
        char* end = nullptr;
        long v = std::strtol(s.c_str() + i, &end, 10);
        if (end == s.c_str() + i) return false;
        i = size_t(end - s.c_str());
        skipBlanks(s, i);
        std::string label = std::to_string(v);
        if (i < s.size() && s[i] == '{') {
            size_t close = s.find('}', i);
            if (close == std::string::npos) return false;
            label = s.substr(i + 1, close - i - 1);
            i = close + 1;
            skipBlanks(s, i);
        }
        out.emplace_back(int(v), label);
        if (i >= s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

bool applyBarParam(CTwBar& bar, const Param& p, std::string& error) {
    const std::string key = lower(p.key);
    auto bad = [&] {
        error = "bad value '" + p.value + "' for " + p.key + " of bar " + bar.name;
        return false;
    };
    if (key == "size") {
        int v[2];
        if (!p.hasValue || !parseInts(p.value, v, 2) || v[0] <= 0 || v[1] <= 0) return bad();
        bar.w = v[0];
        bar.h = v[1];
    } else if (key == "position") {
        int v[2];
        if (!p.hasValue || !parseInts(p.value, v, 2)) return bad();
        bar.x = v[0];
        bar.y = v[1];
    } else if (key == "color") {
        int v[3];
        if (!p.hasValue || !parseInts(p.value, v, 3)) return bad();
        for (int k = 0; k < 3; ++k) bar.color[k] = float(std::clamp(v[k], 0, 255)) / 255.f;
    } else if (key == "alpha") {
        int v;
        if (!p.hasValue || !parseInts(p.value, &v, 1)) return bad();
        bar.alpha = float(std::clamp(v, 0, 255)) / 255.f;
    } else if (key == "text") {
        std::string v = lower(p.value);
        if (v == "light")
            bar.lightText = true;
        else if (v == "dark")
            bar.lightText = false;
        else
            return bad();
    } else if (key == "valueswidth") {
        int v;
        if (lower(p.value) == "fit")
            bar.valuesWidth = TW_DEFAULT_VALUES_WIDTH;
        else if (!p.hasValue || !parseInts(p.value, &v, 1) || v <= 0)
            return bad();
        else
            bar.valuesWidth = v;
    } else if (key == "visible") {
        if (!parseBool(p, bar.visible)) return bad();
    } else if (key == "label") {
        bar.label = p.value;
    }
    // Other parameters (help, iconified, refresh, fontsize, ...) are ignored.
    return true;
}

bool applyVarParam(CTwBar& bar, Var& var, const Param& p, std::string& error) {
    const std::string key = lower(p.key);
    auto bad = [&] {
        error = "bad value '" + p.value + "' for " + p.key + " of " + bar.name + "/" + var.name;
        return false;
    };
    auto number = [&](double& out) { return p.hasValue && parseDouble(p.value, out); };
    if (key == "label") {
        var.label = p.value;
    } else if (key == "help") {
        var.help = p.value;
    } else if (key == "min") {
        if (!number(var.min)) return bad();
        var.hasMin = true;
    } else if (key == "max") {
        if (!number(var.max)) return bad();
        var.hasMax = true;
    } else if (key == "step") {
        if (!number(var.step) || var.step <= 0) return bad();
        var.hasStep = true;
    } else if (key == "precision") {
        double v;
        if (!number(v) || v < 0 || v > 12) return bad();
        var.precision = int(v);
    } else if (key == "key" || key == "keyincr" || key == "keydecr") {
        int code = p.hasValue ? keyCode(p.value) : 0;
        (key == "key" ? var.key : key == "keyincr" ? var.keyIncr : var.keyDecr) = code;
    } else if (key == "group") {
        var.group = p.value;
        if (!var.group.empty() && !findGroup(bar, var.group)) bar.groups.push_back(Group{var.group});
    } else if (key == "visible") {
        if (!parseBool(p, var.visible)) return bad();
    } else if (key == "readonly") {
        bool v;
        if (!parseBool(p, v)) return bad();
        var.readonly = v;
    } else if (key == "readwrite") {
        bool v;
        if (!parseBool(p, v)) return bad();
        var.readonly = !v;
    } else if (key == "colormode") {
        var.hls = lower(p.value) == "hls";
    } else if (key == "enum") {
        EnumType* e = enumOf(var.type);
        std::vector<std::pair<int, std::string>> values;
        if (!e) {
            error = "enum= on " + bar.name + "/" + var.name + ", which is not an enumeration";
            return false;
        }
        if (!parseEnumClause(p.value, values)) return bad();
        e->values = std::move(values);
    }
    // open/opened (compound values are always shown expanded), arrow, true,
    // false, ... are ignored.
    return true;
}

bool applyGroupParam(Group& group, const Param& p, std::string& error) {
    const std::string key = lower(p.key);
    bool v;
    if (key == "open" || key == "opened") {
        if (!parseBool(p, v)) return error = "bad value for " + p.key, false;
        group.open = v;
    } else if (key == "visible") {
        if (!parseBool(p, v)) return error = "bad value for " + p.key, false;
        group.visible = v;
    }
    return true;
}

template <class Apply>
bool applyAll(const std::vector<Param>& params, Apply apply) {
    std::string error;
    bool ok = true;
    for (const Param& p : params) {
        std::string e;
        if (!apply(p, e)) {
            ok = false;
            if (error.empty()) error = e;
        }
    }
    if (!ok) st().lastError = error;
    return ok;
}

// One line of a TwDefine string.
bool defineLine(const std::string& line) {
    size_t i = 0;
    skipBlanks(line, i);
    if (i >= line.size()) return true;
    std::string name;
    if (!readToken(line, i, name, false)) return fail("unterminated quote in '" + line + "'");
    std::vector<Param> params;
    std::string error;
    if (!parseParams(line, i, params, error)) return fail(error);
    size_t slash = name.find('/');
    CTwBar* bar = findBar(name.substr(0, slash));
    if (!bar) return fail("unknown bar '" + name.substr(0, slash) + "'");
    if (slash == std::string::npos)
        return applyAll(params, [&](const Param& p, std::string& e) { return applyBarParam(*bar, p, e); });
    std::string varName = name.substr(slash + 1);
    if (Var* var = findVar(*bar, varName))
        return applyAll(params,
                        [&](const Param& p, std::string& e) { return applyVarParam(*bar, *var, p, e); });
    if (Group* group = findGroup(*bar, varName))
        return applyAll(params,
                        [&](const Param& p, std::string& e) { return applyGroupParam(*group, p, e); });
    return fail("unknown variable '" + varName + "' in bar '" + bar->name + "'");
}

// === Values: reading, clamping, writing through storage or callbacks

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

void unpack(TwType type, const void* p, Value& v) {
    switch (type) {
        case TW_TYPE_BOOLCPP:
            v.b = *static_cast<const bool*>(p);
            break;
        case TW_TYPE_UINT32:
            v.n[0] = *static_cast<const unsigned*>(p);
            break;
        case TW_TYPE_FLOAT:
            v.n[0] = *static_cast<const float*>(p);
            break;
        case TW_TYPE_DOUBLE:
            v.n[0] = *static_cast<const double*>(p);
            break;
        case TW_TYPE_COLOR3F:
        case TW_TYPE_COLOR4F:
        case TW_TYPE_QUAT4F:
        case TW_TYPE_DIR3F:
            for (int k = 0; k < components(type); ++k) v.n[k] = static_cast<const float*>(p)[k];
            break;
        case TW_TYPE_STDSTRING:
            v.s = *static_cast<const std::string*>(p);
            break;
        default:
            v.e = *static_cast<const int*>(p);
            break;
    }
}

void pack(TwType type, const Value& v, void* p) {
    switch (type) {
        case TW_TYPE_BOOLCPP:
            *static_cast<bool*>(p) = v.b;
            break;
        case TW_TYPE_UINT32:
            *static_cast<unsigned*>(p) = unsigned(v.n[0]);
            break;
        case TW_TYPE_FLOAT:
            *static_cast<float*>(p) = float(v.n[0]);
            break;
        case TW_TYPE_DOUBLE:
            *static_cast<double*>(p) = v.n[0];
            break;
        case TW_TYPE_COLOR3F:
        case TW_TYPE_COLOR4F:
        case TW_TYPE_QUAT4F:
        case TW_TYPE_DIR3F:
            for (int k = 0; k < components(type); ++k) static_cast<float*>(p)[k] = float(v.n[k]);
            break;
        case TW_TYPE_STDSTRING:
            *static_cast<std::string*>(p) = v.s;
            break;
        default:
            *static_cast<int*>(p) = v.e;
            break;
    }
}

bool editable(const Var& v) {
    if (v.readonly) return false;
    if (v.kind == VarKind::RW) return v.data != nullptr;
    if (v.kind == VarKind::CB) return v.set != nullptr;
    return false;
}

void readValue(const Var& var, Value& v) {
    if (var.kind == VarKind::CB) {
        if (!var.get) return;
        Packed p;
        var.get(p.ptr(var.type), var.clientData);
        unpack(var.type, p.ptr(var.type), v);
    } else if (var.data) {
        unpack(var.type, var.data, v);
    }
}

double clampNumber(const Var& var, double x) {
    if (var.hasMin) x = std::max(x, var.min);
    if (var.hasMax) x = std::min(x, var.max);
    if (var.type == TW_TYPE_UINT32) x = std::clamp(std::round(x), 0.0, 4294967295.0);
    return x;
}

// Writes an edited value: storage at once, a set callback after the frame.
void writeValue(const Var& var, Value v) {
    if (isNumber(var.type)) v.n[0] = clampNumber(var, v.n[0]);
    if (var.kind == VarKind::RW) {
        if (var.type == TW_TYPE_STDSTRING) {
            std::string& target = *static_cast<std::string*>(var.data);
            if (st().copyString)
                st().copyString(target, v.s);
            else
                target = v.s;
        } else {
            pack(var.type, v, var.data);
        }
    } else if (var.kind == VarKind::CB && var.set) {
        auto packed = std::make_shared<Packed>();
        pack(var.type, v, packed->ptr(var.type));
        TwSetVarCallback set = var.set;
        void* client = var.clientData;
        TwType type = var.type;
        st().actions.push_back([set, client, type, packed] { set(packed->ptr(type), client); });
    }
}

// === Input queue

int imguiButton(TwMouseButtonID button) {
    switch (button) {
        case TW_MOUSE_LEFT:
            return 0;
        case TW_MOUSE_RIGHT:
            return 1;
        case TW_MOUSE_MIDDLE:
            return 2;
        default:
            return -1;
    }
}

bool insideBars(int x, int y) {
    if (!st().live) return false;
    ImVec2 p(float(x) + 0.5f, float(y) + 0.5f);
    for (auto& b : st().bars)
        if (b->visible && b->drawn && b->drawnRect.Contains(p)) return true;
    for (const ImRect& r : st().popupRects)
        if (r.Contains(p)) return true;
    return false;
}

void enqueue(Event::Kind kind, int a = 0, int b = 0) {
    // Motions between other events only need the latest position.
    std::deque<Event>& q = st().queue;
    if (kind == Event::Motion && !q.empty() && q.back().kind == Event::Motion) {
        q.back().a = a;
        q.back().b = b;
        return;
    }
    q.push_back(Event{kind, a, b});
}

void enqueueModifiers() {
    if (!st().getModifiers) return;
    enqueue(Event::Mods, st().getModifiers());
}

void enqueueKey(int index) {
    enqueueModifiers();
    enqueue(Event::Key, index, 1);
    enqueue(Event::Key, index, 0);
}

// Moves queued events into ImGui's input state up to the first event that
// needs a frame of its own: a second change of one mouse button or a motion
// after a button change (a press and its release must both be seen, at their
// positions), a key after anything typed, a character after a key.
// Returns true when events are left for further frames.
bool applyQueuedEvents() {
    ImGuiIO& io = ImGui::GetIO();
    std::deque<Event>& q = st().queue;
    io.MouseWheel = 0;
    unsigned buttonsChanged = 0;
    bool keyChanged = false, typed = false;
    while (!q.empty()) {
        const Event& e = q.front();
        bool stop = false;
        switch (e.kind) {
            case Event::Motion:
                if (buttonsChanged)
                    stop = true;
                else
                    io.MousePos = ImVec2(float(e.a), float(e.b));
                break;
            case Event::Button:
                if (buttonsChanged & (1u << e.a))
                    stop = true;
                else {
                    buttonsChanged |= 1u << e.a;
                    io.MouseDown[e.a] = e.b != 0;
                }
                break;
            case Event::Wheel:
                io.MouseWheel += float(e.a);
                break;
            case Event::Key:
                if (keyChanged || typed)
                    stop = true;
                else {
                    keyChanged = true;
                    io.KeysDown[e.a] = e.b != 0;
                }
                break;
            case Event::Char:
                if (keyChanged)
                    stop = true;
                else {
                    typed = true;
                    io.AddInputCharacter(unsigned(e.a));
                }
                break;
            case Event::Mods:
                if (keyChanged || typed)
                    stop = true;
                else {
                    io.KeyShift = (e.a & 1) != 0;
                    io.KeyCtrl = (e.a & 2) != 0;
                    io.KeyAlt = (e.a & 4) != 0;
                }
                break;
        }
        if (stop) return true;
        q.pop_front();
    }
    return false;
}

// Applies the key= / keyIncr= / keyDecr= shortcuts of every bar. Returns true
// when one matched.
bool applyShortcuts(int code) {
    bool taken = false;
    for (size_t bi = 0; bi < st().bars.size(); ++bi) {
        if (!st().bars[bi]->visible) continue;  // hidden bars take nothing
        for (size_t vi = 0; vi < st().bars[bi]->vars.size(); ++vi) {
            Var var = st().bars[bi]->vars[vi];  // a callback may add variables
            if (!editable(var)) continue;
            if (var.key == code && var.type == TW_TYPE_BOOLCPP) {
                Value v;
                readValue(var, v);
                v.b = !v.b;
                if (var.kind == VarKind::CB)
                    var.set(&v.b, var.clientData);
                else
                    *static_cast<bool*>(var.data) = v.b;
                taken = true;
            } else if ((var.keyIncr == code || var.keyDecr == code) && isNumber(var.type)) {
                Value v;
                readValue(var, v);
                double step = var.hasStep ? var.step : 1.0;
                v.n[0] = clampNumber(var, v.n[0] + (var.keyIncr == code ? step : -step));
                if (var.kind == VarKind::CB) {
                    Packed p;
                    pack(var.type, v, p.ptr(var.type));
                    var.set(p.ptr(var.type), var.clientData);
                } else {
                    pack(var.type, v, var.data);
                }
                taken = true;
            }
            if (st().bars.size() <= bi) return taken;  // bars deleted by a callback
        }
    }
    return taken;
}

// === Frame building

ImU32 shade(const float* c, float delta, float alpha) {
    return ImGui::GetColorU32(ImVec4(std::clamp(c[0] + delta, 0.f, 1.f), std::clamp(c[1] + delta, 0.f, 1.f),
                                     std::clamp(c[2] + delta, 0.f, 1.f), alpha));
}

std::string numberFormat(const Var& var) {
    if (var.type == TW_TYPE_UINT32) return "%.0f";
    int digits = var.precision;
    if (digits < 0 && var.hasStep) {
        digits = 0;
        for (double s = var.step; digits < 6 && std::fabs(s - std::round(s)) > 1e-9; s *= 10) ++digits;
    }
    if (digits < 0) return "%g";
    return "%." + std::to_string(digits) + "f";
}

std::string valueText(const Var& var, const Value& v) {
    char text[64];
    if (var.type == TW_TYPE_BOOLCPP) return v.b ? "ON" : "OFF";
    if (var.type == TW_TYPE_STDSTRING) return v.s;
    if (isNumber(var.type)) {
        std::snprintf(text, sizeof text, numberFormat(var).c_str(), v.n[0]);
        return text;
    }
    if (EnumType* e = enumOf(var.type)) {
        for (auto& value : e->values)
            if (value.first == v.e) return value.second;
        return std::to_string(v.e);
    }
    std::string s;
    for (int k = 0; k < components(var.type); ++k) {
        std::snprintf(text, sizeof text, "%s%.2f", k ? " " : "", v.n[k]);
        s += text;
    }
    return s;
}

// A number text field whose edits are taken when editing ends (Enter, Tab or
// a click elsewhere); returns true with the new value then.
bool numberField(const char* id, double& value, float width, const std::string& format) {
    ImGuiID key = ImGui::GetID(id);
    st().seenFields.push_back(key);
    auto it = st().pending.find(key);
    double shown = it != st().pending.end() ? it->second : value;
    ImGui::SetNextItemWidth(width);
    bool edited = ImGui::InputScalar(id, ImGuiDataType_Double, &shown, nullptr, nullptr, format.c_str(),
                                     ImGuiInputTextFlags_AutoSelectAll);
    if (edited) st().pending[key] = shown;
    if (ImGui::IsItemActive()) {
        st().activeTextRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        return false;
    }
    it = st().pending.find(key);
    if (it == st().pending.end()) return false;
    value = it->second;
    st().pending.erase(it);
    return true;
}

void numberRow(const Var& var, Value& v, float x, float y, float width) {
    const float h = TW_ROW_HEIGHT;
    const float fieldWidth = width - 2 * (h + TW_ITEM_GAP);
    const std::string format = numberFormat(var);
    ImGui::SetCursorPos(ImVec2(x, y));
    double n = v.n[0];
    bool commit = numberField("##n", n, fieldWidth, format);
    const double step = var.hasStep ? var.step : var.type == TW_TYPE_UINT32 ? 1.0 : 0.1;
    ImGui::SetCursorPos(ImVec2(x + fieldWidth + TW_ITEM_GAP, y));
    if (ImGui::Button("-", ImVec2(h, h))) n = v.n[0] - step, commit = true;
    ImGui::SetCursorPos(ImVec2(x + fieldWidth + TW_ITEM_GAP + h + TW_ITEM_GAP, y));
    if (ImGui::Button("+", ImVec2(h, h))) n = v.n[0] + step, commit = true;
    if (commit) {
        v.n[0] = n;
        writeValue(var, v);
    }
}

void vectorFields(const Var& var, Value& v, float x, float y, float width) {
    const int count = components(var.type);
    const float fieldWidth = (width - (count - 1) * TW_ITEM_GAP) / float(count);
    Value edited = v;
    bool commit = false;
    for (int k = 0; k < count; ++k) {
        ImGui::SetCursorPos(ImVec2(x + float(k) * (fieldWidth + TW_ITEM_GAP), y));
        ImGui::PushID(k);
        if (numberField("##c", edited.n[k], fieldWidth, "%.3f")) commit = true;
        ImGui::PopID();
    }
    if (!commit) return;
    if (var.type == TW_TYPE_QUAT4F) {
        // A rotation is kept at unit length; a zero quaternion is refused.
        double len = std::sqrt(edited.n[0] * edited.n[0] + edited.n[1] * edited.n[1] +
                               edited.n[2] * edited.n[2] + edited.n[3] * edited.n[3]);
        if (!(len > 1e-12) || !std::isfinite(len)) return;
        for (double& c : edited.n) c /= len;
    }
    writeValue(var, edited);
}

void colourRow(const Var& var, Value& v, float x, float y, float width, bool canEdit) {
    float c[4] = {float(v.n[0]), float(v.n[1]), float(v.n[2]),
                  var.type == TW_TYPE_COLOR4F ? float(v.n[3]) : 1.f};
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGuiColorEditFlags flags = ImGuiColorEditFlags_NoTooltip;
    if (var.type == TW_TYPE_COLOR4F) flags |= ImGuiColorEditFlags_AlphaPreviewHalf;
    if (ImGui::ColorButton("##swatch", ImVec4(c[0], c[1], c[2], c[3]), flags, ImVec2(width, TW_ROW_HEIGHT)) &&
        canEdit)
        ImGui::OpenPopup("##picker");
    if (ImGui::BeginPopup("##picker")) {
        ImGuiColorEditFlags pick = var.hls ? ImGuiColorEditFlags_DisplayHSV : ImGuiColorEditFlags_DisplayRGB;
        bool changed = var.type == TW_TYPE_COLOR4F
                           ? ImGui::ColorPicker4("##pick", c, pick | ImGuiColorEditFlags_AlphaBar)
                           : ImGui::ColorPicker3("##pick", c, pick);
        if (changed) {
            Value edited = v;
            for (int k = 0; k < 4; ++k) edited.n[k] = c[k];
            writeValue(var, edited);
        }
        ImGui::EndPopup();
    }
}

void enumRow(const Var& var, Value& v, float x, float y, float width) {
    EnumType* e = enumOf(var.type);
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::SetNextItemWidth(width);
    const std::string preview = valueText(var, v);
    if (ImGui::BeginCombo("##e", preview.c_str(), ImGuiComboFlags_HeightLarge)) {
        ImGuiWindow* popup = ImGui::GetCurrentWindow();
        // The list is copied: a set callback runs later, but the enumeration
        // can be redefined by another variable's define meanwhile.
        const auto values = e->values;
        for (size_t k = 0; k < values.size(); ++k) {
            ImGui::PushID(int(k));
            if (ImGui::Selectable(values[k].second.c_str(), values[k].first == v.e)) {
                Value edited = v;
                edited.e = values[k].first;
                writeValue(var, edited);
            }
            if (!popup->Hidden) {
                ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
                st().popupItems.push_back(ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2));
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void textRow(const Var& var, Value& v, float x, float y, float width) {
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::SetNextItemWidth(width);
    std::string text = v.s;
    bool changed = ImGui::InputText("##s", &text);
    if (ImGui::IsItemActive()) st().activeTextRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (changed) {
        Value edited = v;
        edited.s = text;
        writeValue(var, edited);
    }
}

// Draws one variable's row(s) at row index `row`; returns the rows used.
int buildVarRow(CTwBar& bar, const Var& var, int row, float indent) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 origin = window->Pos;
    const int rowsUsed = var.type == TW_TYPE_QUAT4F && var.kind != VarKind::Button ? 2 : 1;
    const float top = float(TW_TITLE_HEIGHT + row * TW_ROW_HEIGHT);
    if (top + float(rowsUsed * TW_ROW_HEIGHT) > float(bar.h)) return rowsUsed;  // clipped: no scrolling
    const float left = float(TW_BAR_PADDING) + indent;
    const float right = float(bar.w - TW_BAR_PADDING);
    const float valuesX = std::max(left, right - float(bar.valuesWidth));
    const float valuesW = right - valuesX;
    const ImRect rowRect(origin.x + left, origin.y + top, origin.x + right, origin.y + top + TW_ROW_HEIGHT);
    ImVec2 click((rowRect.Min.x + rowRect.Max.x) / 2, (rowRect.Min.y + rowRect.Max.y) / 2);
    const std::string& label = var.label.empty() ? var.name : var.label;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::PushID(var.name.c_str());

    if (var.kind == VarKind::Separator) {
        draw->AddLine(ImVec2(rowRect.Min.x, click.y), ImVec2(rowRect.Max.x, click.y),
                      shade(bar.color, 0.25f, 1.f));
    } else if (var.kind == VarKind::Button) {
        ImGui::SetCursorPos(ImVec2(left, top));
        if (ImGui::Button((label + "##button").c_str(), ImVec2(right - left, TW_ROW_HEIGHT)) && var.button &&
            !var.readonly) {
            TwButtonCallback callback = var.button;
            void* client = var.clientData;
            st().actions.push_back([callback, client] { callback(client); });
        }
    } else {
        const bool wide = rowsUsed == 2;
        ImGui::RenderTextClipped(
            ImVec2(rowRect.Min.x, rowRect.Min.y),
            ImVec2(wide ? rowRect.Max.x : origin.x + valuesX - TW_ITEM_GAP, rowRect.Max.y), label.c_str(),
            nullptr, nullptr, ImVec2(0.f, 0.5f));
        Value v;
        readValue(var, v);
        const bool canEdit = editable(var);
        const float vx = wide ? left : valuesX;
        const float vy = wide ? top + TW_ROW_HEIGHT : top;
        const float vw = wide ? right - left : valuesW;
        click = ImVec2(origin.x + vx + vw / 2, origin.y + vy + TW_ROW_HEIGHT / 2.f);
        if (var.type == TW_TYPE_COLOR3F || var.type == TW_TYPE_COLOR4F) {
            colourRow(var, v, vx, vy, vw, canEdit);
        } else if (!canEdit) {
            std::string text = valueText(var, v);
            ImGui::RenderTextClipped(ImVec2(origin.x + vx, origin.y + vy),
                                     ImVec2(origin.x + vx + vw, origin.y + vy + TW_ROW_HEIGHT), text.c_str(),
                                     nullptr, nullptr, ImVec2(0.f, 0.5f));
        } else if (var.type == TW_TYPE_BOOLCPP) {
            // A box one pixel smaller all round, so boxes of adjacent rows stay apart.
            ImGui::SetCursorPos(ImVec2(vx + 1, vy + 1));
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 0));
            bool b = v.b;
            if (ImGui::Checkbox("##b", &b)) {
                v.b = b;
                writeValue(var, v);
            }
            ImGui::PopStyleVar();
            click.x = origin.x + vx + TW_ROW_HEIGHT / 2.f;
        } else if (isNumber(var.type)) {
            numberRow(var, v, vx, vy, vw);
            click.x = origin.x + vx + (vw - 2 * (TW_ROW_HEIGHT + TW_ITEM_GAP)) / 2;
        } else if (var.type == TW_TYPE_QUAT4F || var.type == TW_TYPE_DIR3F) {
            vectorFields(var, v, vx, vy, vw);
        } else if (var.type == TW_TYPE_STDSTRING) {
            textRow(var, v, vx, vy, vw);
        } else if (enumOf(var.type)) {
            enumRow(var, v, vx, vy, vw);
        }
    }
    ImGui::PopID();
    ImRect whole = rowRect;
    whole.Max.y += float((rowsUsed - 1) * TW_ROW_HEIGHT);
    bar.rows.push_back(RowPlace{var.name, whole, click});
    return rowsUsed;
}

int buildGroupHeader(CTwBar& bar, Group& group, int row) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float top = float(TW_TITLE_HEIGHT + row * TW_ROW_HEIGHT);
    if (top + TW_ROW_HEIGHT > float(bar.h)) return 1;
    const float left = TW_BAR_PADDING, right = float(bar.w - TW_BAR_PADDING);
    ImGui::SetCursorPos(ImVec2(left, top));
    ImGui::PushID(("group:" + group.name).c_str());
    if (ImGui::InvisibleButton("##g", ImVec2(right - left, TW_ROW_HEIGHT))) group.open = !group.open;
    ImGui::PopID();
    const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(r.Min, r.Max, shade(bar.color, 0.12f, 1.f));
    ImGui::RenderArrow(draw, ImVec2(r.Min.x + 2, r.Min.y + 1), ImGui::GetColorU32(ImGuiCol_Text),
                       group.open ? ImGuiDir_Down : ImGuiDir_Right, 0.8f);
    ImGui::RenderTextClipped(ImVec2(r.Min.x + 16, r.Min.y), r.Max, group.name.c_str(), nullptr, nullptr,
                             ImVec2(0.f, 0.5f));
    (void)window;
    bar.rows.push_back(RowPlace{group.name, r, r.GetCenter()});
    return 1;
}

void buildBar(CTwBar& bar) {
    bar.rows.clear();
    ImGui::SetNextWindowPos(ImVec2(float(bar.x), float(bar.y)), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(float(bar.w), float(bar.h)), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(bar.color[0], bar.color[1], bar.color[2], bar.alpha));
    ImGui::PushStyleColor(
        ImGuiCol_Text, bar.lightText ? ImVec4(0.93f, 0.93f, 0.93f, 1.f) : ImVec4(0.05f, 0.05f, 0.05f, 1.f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(("##bar:" + bar.name).c_str(), nullptr, flags);
    ImGui::PopStyleVar(2);

    // Title row.
    const ImVec2 origin = ImGui::GetWindowPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 titleMax(origin.x + float(bar.w), origin.y + TW_TITLE_HEIGHT);
    draw->AddRectFilled(origin, titleMax, shade(bar.color, 0.18f, 1.f));
    const std::string& title = bar.label.empty() ? bar.name : bar.label;
    ImGui::RenderTextClipped(origin, titleMax, title.c_str(), nullptr, nullptr, ImVec2(0.5f, 0.5f));

    // Rows: variables in order, a group at the place of its first member.
    int row = 0;
    std::vector<bool> placed(bar.vars.size(), false);
    for (size_t i = 0; i < bar.vars.size(); ++i) {
        if (placed[i]) continue;
        const Var& var = bar.vars[i];
        if (var.group.empty()) {
            placed[i] = true;
            if (var.visible) row += buildVarRow(bar, var, row, 0.f);
            continue;
        }
        std::vector<size_t> members;
        for (size_t j = i; j < bar.vars.size(); ++j)
            if (!placed[j] && bar.vars[j].group == var.group) {
                placed[j] = true;
                members.push_back(j);
            }
        Group* group = findGroup(bar, var.group);
        bool anyVisible = false;
        for (size_t j : members) anyVisible = anyVisible || bar.vars[j].visible;
        if (!group || !group->visible || !anyVisible) continue;
        row += buildGroupHeader(bar, *group, row);
        if (!group->open) continue;
        for (size_t j : members)
            if (bar.vars[j].visible) row += buildVarRow(bar, bar.vars[j], row, float(TW_GROUP_INDENT));
    }
    ImGui::End();
    ImGui::PopStyleColor(2);
    bar.drawn = true;
    bar.drawnRect = ImRect(float(bar.x), float(bar.y), float(bar.x + bar.w), float(bar.y + bar.h));
}

void buildFrame(float deltaTime) {
    State& s = st();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(s.windowWidth), float(s.windowHeight));
    io.DeltaTime = deltaTime;
    ImGui_ImplOpenGL2_NewFrame();
    ImGui::NewFrame();
    if (s.dropFocus) {
        ImGui::ClearActiveID();
        s.pending.clear();
        s.dropFocus = false;
    }
    s.popupItems.clear();
    s.activeTextRect = ImRect();
    for (size_t i = 0; i < s.bars.size(); ++i) {
        CTwBar& bar = *s.bars[i];
        if (bar.visible)
            buildBar(bar);
        else
            bar.drawn = false, bar.rows.clear();
    }
}

// After a frame: what the event handlers decide from until the next one.
void recordFrame() {
    State& s = st();
    ImGuiContext& g = *GImGui;
    s.popupRects.clear();
    for (ImGuiWindow* w : g.Windows)
        if (w->Active && !w->Hidden && (w->Flags & ImGuiWindowFlags_Popup) &&
            !(w->Flags & ImGuiWindowFlags_Tooltip))
            s.popupRects.push_back(w->Rect());
    s.textEditing = g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
    // An edit whose field was not drawn (hidden meanwhile) is dropped.
    for (auto it = s.pending.begin(); it != s.pending.end();)
        if (std::find(s.seenFields.begin(), s.seenFields.end(), it->first) == s.seenFields.end())
            it = s.pending.erase(it);
        else
            ++it;
    s.seenFields.clear();
}

void runActions() {
    // Callbacks may add or remove bars and variables, or run TwDefine: they
    // run once the frame no longer walks the bars.
    std::vector<std::function<void()>> actions;
    actions.swap(st().actions);
    for (auto& action : actions) {
        action();
        if (!st().context) return;  // TwTerminate from a callback
    }
}

// === GL state guard

// Saves the GL state the fixed-function drawing touches and puts a neutral
// one in place; the destructor restores everything.
class GLStateGuard {
  public:
    GLStateGuard() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &m_Program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &m_ActiveTexture);
        glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &m_ClientActiveTexture);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_VertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_ArrayBuffer);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &m_UnpackBuffer);
        glGetIntegerv(GL_VIEWPORT, m_Viewport);
        glGetIntegerv(GL_SCISSOR_BOX, m_Scissor);
        for (int unit : {0, 7}) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_Texture[unit == 0 ? 0 : 1]);
        }
        glGetIntegerv(GL_SAMPLER_BINDING, &m_Sampler7);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_SAMPLER_BINDING, &m_Sampler0);

        glBindVertexArray(0);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &m_ElementBuffer0);
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        glClientActiveTexture(GL_TEXTURE0);
        glUseProgram(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glBindSampler(0, 0);
        for (GLenum cap : {GL_TEXTURE_1D,         GL_TEXTURE_3D,
                           GL_TEXTURE_CUBE_MAP,   GL_TEXTURE_RECTANGLE,
                           GL_TEXTURE_GEN_S,      GL_TEXTURE_GEN_T,
                           GL_TEXTURE_GEN_R,      GL_TEXTURE_GEN_Q,
                           GL_LIGHTING,           GL_FOG,
                           GL_ALPHA_TEST,         GL_STENCIL_TEST,
                           GL_DEPTH_TEST,         GL_CULL_FACE,
                           GL_COLOR_LOGIC_OP,     GL_FRAMEBUFFER_SRGB,
                           GL_RASTERIZER_DISCARD, GL_CLIP_DISTANCE0,
                           GL_CLIP_DISTANCE1,     GL_CLIP_DISTANCE2,
                           GL_CLIP_DISTANCE3,     GL_CLIP_DISTANCE4,
                           GL_CLIP_DISTANCE5,     GL_COLOR_MATERIAL,
                           GL_POLYGON_STIPPLE})
            glDisable(cap);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glMatrixMode(GL_TEXTURE);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
    }
    ~GLStateGuard() {
        glMatrixMode(GL_TEXTURE);
        glPopMatrix();
        glPopClientAttrib();
        glPopAttrib();
        glBindVertexArray(0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(m_ElementBuffer0));
        glBindVertexArray(GLuint(m_VertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_ArrayBuffer));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(m_UnpackBuffer));
        glUseProgram(GLuint(m_Program));
        glActiveTexture(GL_TEXTURE7);
        glBindTexture(GL_TEXTURE_2D, GLuint(m_Texture[1]));
        glBindSampler(7, GLuint(m_Sampler7));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(m_Texture[0]));
        glBindSampler(0, GLuint(m_Sampler0));
        glActiveTexture(GLenum(m_ActiveTexture));
        glClientActiveTexture(GLenum(m_ClientActiveTexture));
        glViewport(m_Viewport[0], m_Viewport[1], m_Viewport[2], m_Viewport[3]);
        glScissor(m_Scissor[0], m_Scissor[1], m_Scissor[2], m_Scissor[3]);
    }
    GLStateGuard(const GLStateGuard&) = delete;
    GLStateGuard& operator=(const GLStateGuard&) = delete;

  private:
    GLint m_Program = 0, m_ActiveTexture = GL_TEXTURE0, m_ClientActiveTexture = GL_TEXTURE0;
    GLint m_VertexArray = 0, m_ArrayBuffer = 0, m_ElementBuffer0 = 0, m_UnpackBuffer = 0;
    GLint m_Texture[2] = {0, 0};
    GLint m_Sampler0 = 0, m_Sampler7 = 0;
    GLint m_Viewport[4] = {0, 0, 0, 0};
    GLint m_Scissor[4] = {0, 0, 0, 0};
};

void setupStyle() {
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = ImVec2(4, 4);
    style.FramePadding = ImVec2(4, 1);
    style.ItemSpacing = ImVec2(4, 2);
    style.ItemInnerSpacing = ImVec2(TW_ITEM_GAP, 0);
    style.WindowRounding = 0;
    style.FrameRounding = 0;
    style.PopupRounding = 0;
    style.GrabRounding = 0;
    style.ScrollbarRounding = 0;
    style.WindowBorderSize = 0;
    style.PopupBorderSize = 1;
    // Fields and check boxes stand out from the dark grey bars.
    style.Colors[ImGuiCol_FrameBg] = ImVec4(0.26f, 0.29f, 0.36f, 1.f);
    style.Colors[ImGuiCol_FrameBgHovered] = ImVec4(0.33f, 0.38f, 0.48f, 1.f);
    style.Colors[ImGuiCol_FrameBgActive] = ImVec4(0.38f, 0.44f, 0.56f, 1.f);

    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    io.ConfigInputTextCursorBlink = false;  // steady pictures for screenshot comparisons
    io.KeyMap[ImGuiKey_Tab] = 9;
    io.KeyMap[ImGuiKey_Backspace] = 8;
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeyMap[ImGuiKey_Escape] = 27;
    io.KeyMap[ImGuiKey_Delete] = 127;
    io.KeyMap[ImGuiKey_Space] = ' ';
    io.KeyMap[ImGuiKey_LeftArrow] = SPECIAL_KEY + GLUT_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SPECIAL_KEY + GLUT_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SPECIAL_KEY + GLUT_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SPECIAL_KEY + GLUT_DOWN;
    io.KeyMap[ImGuiKey_Home] = SPECIAL_KEY + GLUT_HOME;
    io.KeyMap[ImGuiKey_End] = SPECIAL_KEY + GLUT_END;
    io.KeyMap[ImGuiKey_A] = 'A';
    io.KeyMap[ImGuiKey_C] = 'C';
    io.KeyMap[ImGuiKey_V] = 'V';
    io.KeyMap[ImGuiKey_X] = 'X';
    io.KeyMap[ImGuiKey_Y] = 'Y';
    io.KeyMap[ImGuiKey_Z] = 'Z';
}

bool requireInit() {
    if (st().context) return true;
    st().lastError = "the tweak bars are not initialised (TwInit)";
    return false;
}

int addVar(TwBar* bar, const char* name, TwType type, VarKind kind, const char* def, const Var& init) {
    if (!requireInit()) return 0;
    if (!bar || !knownBar(bar)) return fail("unknown bar");
    if (!name || !*name) return fail("a variable needs a name");
    if (findVar(*bar, name))
        return fail(std::string("variable '") + name + "' already exists in bar '" + bar->name + "'");
    if (kind != VarKind::Button && kind != VarKind::Separator && !knownType(type))
        return fail(std::string("unknown type for variable '") + name + "'");
    Var var = init;
    var.name = name;
    var.kind = kind;
    var.type = type;
    bar->vars.push_back(var);
    if (!def || !*def) return 1;
    std::vector<Param> params;
    std::string error;
    if (!parseParams(def, 0, params, error)) return fail(error);
    return applyAll(params, [&](const Param& p,
                                std::string& e) { return applyVarParam(*bar, bar->vars.back(), p, e); })
               ? 1
               : 0;
}

}  // namespace

// === C interface

int TwInit(TwGraphAPI graphAPI, void* device) {
    State& s = st();
    if (graphAPI != TW_OPENGL) return fail("only OpenGL is supported");
    if (s.context) return fail("the tweak bars are already initialised");
    if (!glGetString(GL_VERSION)) return fail("no current OpenGL context");
    IMGUI_CHECKVERSION();
    s.context = ImGui::CreateContext();
    ImGui::SetCurrentContext(s.context);
    setupStyle();
    ImGui_ImplOpenGL2_Init();
    {
        GLStateGuard guard;
        ImGui_ImplOpenGL2_CreateDeviceObjects();
    }
    s.lastError.clear();
    s.windowSizeSet = false;
    s.live = false;
    s.hadFrame = false;
    s.queue.clear();
    s.takenButtons = s.downButtons = 0;
    s.textEditing = false;
    return 1;
}

int TwTerminate() {
    State& s = st();
    if (!s.context) return fail("the tweak bars are not initialised (TwInit)");
    ImGui::SetCurrentContext(s.context);
    if (glGetString(GL_VERSION)) ImGui_ImplOpenGL2_Shutdown();
    ImGui::DestroyContext(s.context);
    s.context = nullptr;
    s.bars.clear();
    s.enums.clear();
    s.queue.clear();
    s.pending.clear();
    s.actions.clear();
    s.popupRects.clear();
    s.popupItems.clear();
    s.live = false;
    s.textEditing = false;
    s.copyString = nullptr;
    s.getModifiers = nullptr;
    return 1;
}

const char* TwGetLastError() {
    return st().lastError.empty() ? nullptr : st().lastError.c_str();
}

TwBar* TwNewBar(const char* barName) {
    if (!requireInit()) return nullptr;
    if (!barName || !*barName) return fail("a bar needs a name"), nullptr;
    if (findBar(barName)) return fail(std::string("bar '") + barName + "' already exists"), nullptr;
    auto bar = std::make_unique<CTwBar>();
    bar->name = barName;
    st().bars.push_back(std::move(bar));
    return st().bars.back().get();
}

int TwDeleteAllBars() {
    if (!requireInit()) return 0;
    st().bars.clear();
    st().popupRects.clear();
    st().popupItems.clear();
    return 1;
}

int TwDefine(const char* def) {
    if (!requireInit()) return 0;
    if (!def) return fail("no define string");
    std::string text(def);
    bool ok = true;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (!defineLine(text.substr(start, end - start))) ok = false;
        start = end + 1;
    }
    return ok ? 1 : 0;
}

int TwAddVarRW(TwBar* bar, const char* name, TwType type, void* var, const char* def) {
    if (!var) return fail(std::string("no storage for variable '") + (name ? name : "") + "'");
    Var init;
    init.data = var;
    return addVar(bar, name, type, VarKind::RW, def, init);
}

int TwAddVarRO(TwBar* bar, const char* name, TwType type, const void* var, const char* def) {
    if (!var) return fail(std::string("no storage for variable '") + (name ? name : "") + "'");
    Var init;
    init.data = const_cast<void*>(var);  // never written: RO variables stay read-only, "readwrite" or not
    init.readonly = true;
    return addVar(bar, name, type, VarKind::RO, def, init);
}

int TwAddVarCB(TwBar* bar, const char* name, TwType type, TwSetVarCallback setCallback,
               TwGetVarCallback getCallback, void* clientData, const char* def) {
    Var init;
    init.set = setCallback;
    init.get = getCallback;
    init.clientData = clientData;
    return addVar(bar, name, type, VarKind::CB, def, init);
}

int TwAddButton(TwBar* bar, const char* name, TwButtonCallback callback, void* clientData, const char* def) {
    Var init;
    init.button = callback;
    init.clientData = clientData;
    return addVar(bar, name, TW_TYPE_UNDEF, VarKind::Button, def, init);
}

int TwAddSeparator(TwBar* bar, const char* name, const char* def) {
    if (!requireInit()) return 0;
    if (!bar || !knownBar(bar)) return fail("unknown bar");
    // Separators may be anonymous; give them a name of their own.
    std::string n = name && *name ? name : "##separator" + std::to_string(bar->vars.size());
    return addVar(bar, n.c_str(), TW_TYPE_UNDEF, VarKind::Separator, def, Var());
}

TwType TwDefineEnum(const char* name, const TwEnumVal* enumValues, unsigned int nbValues) {
    if (!requireInit()) return TW_TYPE_UNDEF;
    if (!name || !*name) return fail("an enumeration needs a name"), TW_TYPE_UNDEF;
    std::vector<std::pair<int, std::string>> values;
    for (unsigned k = 0; enumValues && k < nbValues; ++k)
        values.emplace_back(enumValues[k].Value, enumValues[k].Label ? enumValues[k].Label : "");
    std::vector<EnumType>& enums = st().enums;
    for (size_t i = 0; i < enums.size(); ++i)
        if (enums[i].name == name) {
            if (!values.empty()) enums[i].values = std::move(values);
            return TwType(TW_TYPE_ENUM_BASE + int(i));
        }
    enums.push_back(EnumType{name, std::move(values)});
    return TwType(TW_TYPE_ENUM_BASE + int(enums.size()) - 1);
}

TwType TwDefineEnumFromString(const char* name, const char* enumString) {
    std::vector<std::string> labels;
    std::string text = enumString ? enumString : "";
    size_t start = 0;
    while (!text.empty() && start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string label = text.substr(start, end - start);
        size_t a = label.find_first_not_of(" \t"), b = label.find_last_not_of(" \t");
        labels.push_back(a == std::string::npos ? std::string() : label.substr(a, b - a + 1));
        start = end + 1;
    }
    std::vector<TwEnumVal> values;
    for (size_t k = 0; k < labels.size(); ++k) values.push_back(TwEnumVal{int(k), labels[k].c_str()});
    TwType type = TwDefineEnum(name, values.data(), unsigned(values.size()));
    if (EnumType* e = enumOf(type)) {
        if (values.empty()) e->values.clear();
    }
    return type;
}

void TwCopyStdStringToClientFunc(TwCopyStdStringToClient copyStdStringFunc) {
    st().copyString = copyStdStringFunc;
}

int TwWindowSize(int width, int height) {
    if (!requireInit()) return 0;
    if (width < 0 || height < 0) return fail("negative window size");
    st().windowWidth = width;
    st().windowHeight = height;
    st().windowSizeSet = true;
    return 1;
}

int TwDraw() {
    State& s = st();
    if (!requireInit()) return 0;
    if (s.inDraw) return fail("TwDraw called from a tweak-bar callback");
    ImGui::SetCurrentContext(s.context);
    if (!s.windowSizeSet) {
        // Without TwWindowSize the bars take the extent of the viewport.
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        s.windowWidth = viewport[0] + viewport[2];
        s.windowHeight = viewport[1] + viewport[3];
    }
    s.inDraw = true;
    struct DrawScope {
        ~DrawScope() { st().inDraw = false; }
    } scope;
    auto now = std::chrono::steady_clock::now();
    float dt = s.hadFrame ? std::chrono::duration<float>(now - s.lastFrame).count() : 1.f / 60.f;
    s.lastFrame = now;
    s.hadFrame = true;
    // Events that came in since the last frame are fed frame by frame; the
    // frames before the last one are built but not drawn.
    while (true) {
        bool more = applyQueuedEvents();
        buildFrame(std::max(dt, 1e-4f));
        dt = 1e-4f;
        if (!more) break;
        ImGui::EndFrame();
        recordFrame();
        runActions();
        if (!s.context) return 1;
        ImGui::SetCurrentContext(s.context);
    }
    ImGui::Render();
    recordFrame();
    // Callbacks run here, before the GL state is saved: they may draw and
    // build programs freely.
    runActions();
    if (!s.context) return 1;
    ImGui::SetCurrentContext(s.context);
    {
        GLStateGuard guard;
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    }
    s.live = true;
    return 1;
}

int TwMouseMotion(int mouseX, int mouseY) {
    State& s = st();
    if (!s.context) return 0;
    s.mouseX = mouseX;
    s.mouseY = mouseY;
    enqueue(Event::Motion, mouseX, mouseY);
    return insideBars(mouseX, mouseY) || (s.live && s.takenButtons != 0) ? 1 : 0;
}

int TwMouseButton(TwMouseAction action, TwMouseButtonID button) {
    State& s = st();
    const int b = imguiButton(button);
    if (!s.context || b < 0) return 0;
    const unsigned bit = 1u << b;
    if (action == TW_MOUSE_PRESSED) {
        if (!s.live) return 0;  // nothing drawn: the bars take nothing
        const bool inside = insideBars(s.mouseX, s.mouseY);
        if (s.downButtons & bit) enqueue(Event::Button, b, 0);  // a release GLUT never sent
        enqueue(Event::Button, b, 1);
        s.downButtons |= bit;
        if (inside)
            s.takenButtons |= bit;
        else
            s.takenButtons &= ~bit;
        // A press away from the field being edited ends the editing.
        if (s.textEditing &&
            !s.activeTextRect.Contains(ImVec2(float(s.mouseX) + 0.5f, float(s.mouseY) + 0.5f)))
            s.textEditing = false;
        return inside ? 1 : 0;
    }
    const bool taken = (s.takenButtons & bit) != 0;
    s.takenButtons &= ~bit;
    if (s.downButtons & bit) {
        enqueue(Event::Button, b, 0);
        s.downButtons &= ~bit;
    }
    return taken ? 1 : 0;
}

int TwMouseWheel(int pos) {
    State& s = st();
    if (!s.context) return 0;
    const int delta = pos - s.wheelPos;
    s.wheelPos = pos;
    if (!insideBars(s.mouseX, s.mouseY)) return 0;
    if (delta != 0) enqueue(Event::Wheel, delta);
    return 1;
}

int TwEventKeyboardGLUT(unsigned char glutKey, int mouseX, int mouseY) {
    State& s = st();
    if (!s.context) return 0;
    if (s.live && s.textEditing) {
        switch (glutKey) {
            case 8:
            case 127:
            case 27:
                enqueueKey(glutKey);
                break;
            case 9:
            case 13:
                enqueueKey(glutKey);
                s.textEditing = false;  // Enter and Tab end the editing
                break;
            default:
                if (glutKey >= 1 && glutKey <= 26)
                    enqueueKey('A' + glutKey - 1);  // Ctrl+letter
                else if (glutKey >= 32)
                    enqueue(Event::Char, glutKey);
                break;
        }
        return 1;
    }
    applyShortcuts(glutKey);
    return 0;
}

int TwEventSpecialGLUT(int glutKey, int mouseX, int mouseY) {
    State& s = st();
    if (!s.context) return 0;
    if (glutKey == GLUT_F1) {
        // The viewer's key that stops drawing the bars: until the next frame
        // drawn the bars take no events, and editing is dropped.
        s.live = false;
        s.queue.clear();
        for (int b = 0; b < 3; ++b)
            if (s.downButtons & (1u << b)) enqueue(Event::Button, b, 0);
        s.downButtons = s.takenButtons = 0;
        s.textEditing = false;
        s.dropFocus = true;
        return 0;
    }
    if (applyShortcuts(SPECIAL_KEY + glutKey)) return 1;
    if (s.live && s.textEditing) {
        switch (glutKey) {
            case GLUT_LEFT:
            case GLUT_RIGHT:
            case GLUT_UP:
            case GLUT_DOWN:
            case GLUT_HOME:
            case GLUT_END:
                enqueueKey(SPECIAL_KEY + glutKey);
                return 1;
            default:
                break;
        }
    }
    return 0;
}

int TwGLUTModifiersFunc(int (*glutGetModifiersFunc)(void)) {
    st().getModifiers = glutGetModifiersFunc;
    return 1;
}

// === Layout queries

bool twBarRect(const char* barName, int* x, int* y, int* w, int* h) {
    CTwBar* bar = barName ? findBar(barName) : nullptr;
    if (!bar || !bar->drawn) return false;
    *x = int(bar->drawnRect.Min.x);
    *y = int(bar->drawnRect.Min.y);
    *w = int(bar->drawnRect.GetWidth());
    *h = int(bar->drawnRect.GetHeight());
    return true;
}

static const RowPlace* findRow(const char* barName, const char* varName) {
    CTwBar* bar = barName ? findBar(barName) : nullptr;
    if (!bar || !bar->drawn || !varName) return nullptr;
    for (const RowPlace& r : bar->rows)
        if (r.name == varName) return &r;
    return nullptr;
}

bool twRowRect(const char* barName, const char* varName, int* x, int* y, int* w, int* h) {
    const RowPlace* r = findRow(barName, varName);
    if (!r) return false;
    *x = int(r->rect.Min.x);
    *y = int(r->rect.Min.y);
    *w = int(r->rect.GetWidth());
    *h = int(r->rect.GetHeight());
    return true;
}

bool twRowCentre(const char* barName, const char* varName, int* x, int* y) {
    const RowPlace* r = findRow(barName, varName);
    if (!r) return false;
    *x = int(std::floor(r->click.x));
    *y = int(std::floor(r->click.y));
    return true;
}

bool twPopupItemCentre(int k, int* x, int* y) {
    if (k < 0 || k >= int(st().popupItems.size())) return false;
    *x = int(std::floor(st().popupItems[size_t(k)].x));
    *y = int(std::floor(st().popupItems[size_t(k)].y));
    return true;
}

bool twTextEditing() {
    return st().live && st().textEditing;
}
