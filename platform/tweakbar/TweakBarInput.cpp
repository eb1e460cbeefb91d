// Tweak bars: the input queue between the event entry points and the
// frames that feed it to the widgets, and the key shortcuts.
#include <cfloat>

#include "TweakBarDetail.h"

namespace twdetail {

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

void enqueue(Event::Kind kind, int a, int b) {
    // Motions between other events only need the latest position, and
    // modifier states only the latest state.
    std::deque<Event>& q = st().queue;
    auto isPosition = [](Event::Kind k) { return k == Event::Motion || k == Event::Away; };
    if (!q.empty() && ((isPosition(kind) && isPosition(q.back().kind)) ||
                       (kind == Event::Mods && q.back().kind == Event::Mods))) {
        q.back() = Event{kind, a, b};
        return;
    }
    q.push_back(Event{kind, a, b});
}

void enqueueModifiers() {
    if (!st().getModifiers) return;
    enqueue(Event::Mods, st().getModifiers());
}

void enqueueKey(int index) {
    enqueue(Event::Key, index, 1);
    enqueue(Event::Key, index, 0);
}

// Moves queued events into ImGui's input state up to the first event that
// needs a frame of its own: a second change of one mouse button or a motion
// after a button change (a press and its release must both be seen, at their
// positions), a key after anything typed, a character after a key, a change
// of the modifiers after a key, a character or a button.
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
            case Event::Away:
                if (buttonsChanged)
                    stop = true;
                else if (e.kind == Event::Motion)
                    io.MousePos = ImVec2(float(e.a), float(e.b));
                else
                    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // ImGui's "no position"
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
            case Event::Mods: {
                const bool shift = (e.a & 1) != 0, ctrl = (e.a & 2) != 0, alt = (e.a & 4) != 0;
                if (shift == io.KeyShift && ctrl == io.KeyCtrl && alt == io.KeyAlt) break;  // no change
                if (keyChanged || typed || buttonsChanged)
                    stop = true;
                else {
                    io.KeyShift = shift;
                    io.KeyCtrl = ctrl;
                    io.KeyAlt = alt;
                }
                break;
            }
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
}  // namespace twdetail
