// Tweak bars: the C interface the viewer and the plug-in call.
#include "TweakBar.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "TweakBarDetail.h"
#include "TweakBarGLState.h"
#include "backends/imgui_impl_opengl2.h"

using namespace twdetail;

namespace {

// The context pointer is the one test for being initialised: TwInit sets it and TwTerminate clears
// it. The mouse and keyboard entry points test it themselves and return 0 without leaving a
// message.
bool requireInit() {
    if (st().context) return true;
    st().lastError = "the tweak bars are not initialised (TwInit)";
    return false;
}

// Common end of the TwAdd functions, which fill "init" with storage or callbacks and leave the
// checks on bar, name and type to this one. Names are unique within a bar.
int addVar(TwBar* bar, const char* name, TwType type, VarKind kind, const char* def, const Var& init) {
    if (!requireInit()) return 0;
    if (!bar || !knownBar(bar)) return fail("unknown bar");
    if (!name || !*name) return fail("a variable needs a name");
    if (findVar(*bar, name))
        return fail(std::string("variable '") + name + "' already exists in bar '" + bar->name + "'");
    // Buttons and separators hold no value and come with TW_TYPE_UNDEF, so their type is not
    // tested.
    if (kind != VarKind::Button && kind != VarKind::Separator && !knownType(type))
        return fail(std::string("unknown type for variable '") + name + "'");
    Var var = init;
    var.name = name;
    var.kind = kind;
    var.type = type;
    // The variable joins the bar before its define string is read, so a 0 caused by a bad define
    // string still leaves the variable there.
    bar->vars.push_back(var);
    if (!def || !*def) return 1;
    return defineVar(*bar, bar->vars.back(), def) ? 1 : 0;
}

// Ends a frame that is not drawn and runs the callbacks it gave; false when
// one of them ended the tweak bars (TwTerminate).
bool endUndrawnFrame() {
    // EndFrame closes the frame without making draw data, where TwDraw's last frame uses Render.
    ImGui::EndFrame();
    recordFrame();
    runActions();
    if (!st().context) return false;
    // A callback may have made another ImGui context current.
    ImGui::SetCurrentContext(st().context);
    return true;
}

}  // namespace

int TwInit(TwGraphAPI graphAPI, void* device) {
    State& s = st();
    if (graphAPI != TW_OPENGL) return fail("only OpenGL is supported");
    if (s.context) return fail("the tweak bars are already initialised");
    // glGetString gives null without a current context, and the backend calls below need one.
    if (!glGetString(GL_VERSION)) return fail("no current OpenGL context");
    IMGUI_CHECKVERSION();
    s.context = ImGui::CreateContext();
    ImGui::SetCurrentContext(s.context);
    setupStyle();
    ImGui_ImplOpenGL2_Init();
    {
        // Creating the device objects changes GL state that belongs to the caller; the guard puts
        // it back at the end of this block.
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
    // The backend's shutdown makes GL calls, so it is left out when the GL context is already
    // gone. The ImGui context is destroyed either way.
    if (glGetString(GL_VERSION)) ImGui_ImplOpenGL2_Shutdown();
    ImGui::DestroyContext(s.context);
    // When a callback terminates, TwDraw and twFlushEvents are still running further up the stack;
    // they notice it by this null and return without touching ImGui again.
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

// The pointer leads into the stored message and holds only until that message changes. Null means
// there is none.
const char* TwGetLastError() {
    return st().lastError.empty() ? nullptr : st().lastError.c_str();
}

TwBar* TwNewBar(const char* barName) {
    if (!requireInit()) return nullptr;
    if (!barName || !*barName) return fail("a bar needs a name"), nullptr;
    if (findBar(barName)) return fail(std::string("bar '") + barName + "' already exists"), nullptr;
    auto bar = std::make_unique<CTwBar>();
    bar->name = barName;
    // The bar is owned through a unique_ptr, so the returned handle keeps its address as more bars
    // are added. It becomes invalid with TwDeleteAllBars or TwTerminate.
    st().bars.push_back(std::move(bar));
    return st().bars.back().get();
}

int TwDeleteAllBars() {
    if (!requireInit()) return 0;
    // Every TwBar handle given out dangles from here on. Enumerations are kept, so their type
    // codes can serve new bars.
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
    // Each line is a define of its own, and a failed one does not stop those after it. For "a\nb"
    // (size 3) the pieces start at 0 and 2; start then becomes 4 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (!defineLine(text.substr(start, end - start))) ok = false;
        start = end + 1;
    }
    return ok ? 1 : 0;
}

// The bar keeps the address, not a copy, so the storage must live as long as the variable does.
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
    // Tested here as well as in addVar, because the number of the bar's variables is read for the
    // name. An unnamed separator in a bar with 3 variables becomes "##separator3"; ImGui does not
    // display what follows "##".
    if (!bar || !knownBar(bar)) return fail("unknown bar");
    // Separators may be anonymous; give them a name of their own.
    std::string n = name && *name ? name : "##separator" + std::to_string(bar->vars.size());
    return addVar(bar, n.c_str(), TW_TYPE_UNDEF, VarKind::Separator, def, Var());
}

// The type code is TW_TYPE_ENUM_BASE plus the position in the list, so the third enumeration gets
// 0x102. Entries must therefore never be removed singly or reordered while variables use them.
TwType TwDefineEnum(const char* name, const TwEnumVal* enumValues, unsigned int nbValues) {
    if (!requireInit()) return TW_TYPE_UNDEF;
    if (!name || !*name) return fail("an enumeration needs a name"), TW_TYPE_UNDEF;
    std::vector<std::pair<int, std::string>> values;
    for (unsigned k = 0; enumValues && k < nbValues; ++k)
        values.emplace_back(enumValues[k].Value, enumValues[k].Label ? enumValues[k].Label : "");
    std::vector<EnumType>& enums = st().enums;
    for (size_t i = 0; i < enums.size(); ++i)
        if (enums[i].name == name) {
            // Defining a known name again returns the same code, and an empty list leaves the
            // earlier labels in place.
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
    // Blanks around a label are cut and empty entries keep their number: "a, ,b" gives 0 "a", 1 ""
    // and 2 "b". An empty string gives no labels at all.
    while (!text.empty() && start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string label = text.substr(start, end - start);
        size_t a = label.find_first_not_of(" \t"), b = label.find_last_not_of(" \t");
        labels.push_back(a == std::string::npos ? std::string() : label.substr(a, b - a + 1));
        start = end + 1;
    }
    // These entries point into the strings of "labels", which must not change any more;
    // TwDefineEnum copies the texts.
    std::vector<TwEnumVal> values;
    for (size_t k = 0; k < labels.size(); ++k) values.push_back(TwEnumVal{int(k), labels[k].c_str()});
    TwType type = TwDefineEnum(name, values.data(), unsigned(values.size()));
    if (EnumType* e = enumOf(type)) {
        // TwDefineEnum keeps old labels when given none, so an empty string has to clear them
        // here.
        if (values.empty()) e->values.clear();
    }
    return type;
}

// May be called before TwInit, which leaves the function in place; TwTerminate drops it.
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
    // Set while callbacks can run, so that a nested TwDraw or twFlushEvents is refused. The
    // destructor below resets it on every return, also after a callback has ended the tweak bars.
    s.inDraw = true;
    struct DrawScope {
        ~DrawScope() { st().inDraw = false; }
    } scope;
    auto now = std::chrono::steady_clock::now();
    // The first frame has no predecessor to measure from and takes 1/60 s.
    float dt = s.hadFrame ? std::chrono::duration<float>(now - s.lastFrame).count() : 1.f / 60.f;
    s.lastFrame = now;
    s.hadFrame = true;
    // Events that came in since the last frame are fed frame by frame; the
    // frames before the last one are built but not drawn.
    while (true) {
        bool more = applyQueuedEvents();
        // ImGui needs a time step above zero, hence the lower bound for two draws in quick
        // succession.
        buildFrame(std::max(dt, 1e-4f));
        // The elapsed time counts once: after 16 ms with three frames to build, the steps are 16,
        // 0.1 and 0.1 ms.
        dt = 1e-4f;
        if (!more) break;
        if (!endUndrawnFrame()) return 1;
    }
    // Render also ends the frame. Its draw data stays valid until the next frame begins, so the
    // callbacks can run before it is drawn.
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

int twFlushEvents() {
    State& s = st();
    if (!requireInit()) return 0;
    if (s.inDraw) return fail("twFlushEvents called from a tweak-bar callback");
    ImGui::SetCurrentContext(s.context);
    s.inDraw = true;
    struct DrawScope {
        ~DrawScope() { st().inDraw = false; }
    } scope;
    // The frames TwDraw would build for these events, without the drawing;
    // each frame's callbacks run before the next frame is built.
    while (!s.queue.empty()) {
        applyQueuedEvents();
        buildFrame(1e-4f);
        if (!endUndrawnFrame()) return 1;
    }
    return 1;
}

int TwMouseMotion(int mouseX, int mouseY) {
    State& s = st();
    if (!s.context) return 0;
    // Kept because button and wheel events arrive without coordinates.
    s.mouseX = mouseX;
    s.mouseY = mouseY;
    // Queued outside the bars too, so that the widgets see the pointer leave. While a button
    // pressed on a bar is held, the motion stays the bar's, as when a slider is dragged past its
    // edge.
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
        enqueueModifiers();
        if (s.downButtons & bit) enqueue(Event::Button, b, 0);  // a release GLUT never sent
        // A press no bar takes goes to the caller alone: the widgets see it
        // (it ends editing, closes a list) but on no bar, not even on one
        // drawn at its place after the last frame.
        if (!inside) enqueue(Event::Away);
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
    // The press decides who gets the release, wherever the pointer is by then: a drag begun in the
    // scene and ended over a bar still belongs to the caller.
    const bool taken = (s.takenButtons & bit) != 0;
    s.takenButtons &= ~bit;
    // After F1 has cleared the held buttons, the real release finds no bit here and is not queued
    // a second time.
    if (s.downButtons & bit) {
        enqueueModifiers();
        enqueue(Event::Button, b, 0);
        s.downButtons &= ~bit;
    }
    return taken ? 1 : 0;
}

int TwMouseWheel(int pos) {
    State& s = st();
    if (!s.context) return 0;
    const int delta = pos - s.wheelPos;
    // Stored before the test for bars, so turns made elsewhere do not pile up: from 5 to 8 outside
    // and then 9 over a bar scrolls by 1.
    s.wheelPos = pos;
    if (!insideBars(s.mouseX, s.mouseY)) return 0;
    if (delta != 0) enqueue(Event::Wheel, delta);
    return 1;
}

int TwEventKeyboardGLUT(unsigned char glutKey, int mouseX, int mouseY) {
    State& s = st();
    if (!s.context) return 0;
    // Every key carries the modifiers to the widgets, characters included:
    // the Ctrl of a Ctrl+A must not stay on for the characters after it.
    enqueueModifiers();
    if (s.live && s.textEditing) {
        // During editing every key counts as taken, even one that is not passed on, such as codes
        // 28 to 31.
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
    // The result is not used: a character that ran a shortcut still goes to the caller.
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
        // Comes after the clearing, which would discard these releases, and before the bits are
        // zeroed. Without them a press already delivered would stay down in the widgets.
        for (int b = 0; b < 3; ++b)
            if (s.downButtons & (1u << b)) enqueue(Event::Button, b, 0);
        s.downButtons = s.takenButtons = 0;
        s.textEditing = false;
        s.dropFocus = true;
        return 0;
    }
    enqueueModifiers();
    // SPECIAL_KEY keeps GLUT's special codes apart from characters of the same number. Shortcuts
    // go before text editing here, the reverse of TwEventKeyboardGLUT.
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
