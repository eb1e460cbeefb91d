// Tweak bars: building a frame of the bars with Dear ImGui, and what is
// kept of it for the event handlers and the layout queries.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "TweakBarDetail.h"
#include "backends/imgui_impl_opengl2.h"

namespace twdetail {

namespace {

// Draws the bars afresh each frame with ImGui and keeps what event handling and layout queries
// need of the result. buildFrame opens the ImGui frame and walks the visible bars; each bar lays
// out its rows at computed positions, reads the values it shows and picks a widget by type. Edits
// go to writeValue and button presses to a queue of actions, so that their callbacks do not change
// the bars during the walk. recordFrame has to run between one frame and the next, to note pop-ups
// and text editing and to drop stale edits. runActions then empties the queue.
ImU32 shade(const float* c, float delta, float alpha) {
    return ImGui::GetColorU32(ImVec4(std::clamp(c[0] + delta, 0.f, 1.f), std::clamp(c[1] + delta, 0.f, 1.f),
                                     std::clamp(c[2] + delta, 0.f, 1.f), alpha));
}

// An unsigned integer shows no decimals, whatever its other settings. Otherwise an explicit
// precision wins over one derived from the step, and without either "%g" picks the shortest form.
std::string numberFormat(const Var& var) {
    if (var.type == TW_TYPE_UINT32) return "%.0f";
    int digits = var.precision;
    if (digits < 0 && var.hasStep) {
        digits = 0;
        // Counts how often the step must be multiplied by 10 to become whole: 0.25, 2.5, 25 gives
        // 2 digits, and a step of 1 gives 0. The tolerance absorbs binary rounding, and the limit
        // of 6 ends the loop for steps such as 1/3.
        for (double s = var.step; digits < 6 && std::fabs(s - std::round(s)) > 1e-9; s *= 10) ++digits;
    }
    if (digits < 0) return "%g";
    return "%." + std::to_string(digits) + "f";
}

// The text for read-only values and for the closed list of an enumeration. The types left after
// the early returns are the ones with several components, shown with two decimals and blanks
// between them.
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
        // A value without an entry in the enumeration shows as its number.
        return std::to_string(v.e);
    }
    std::string s;
    for (int k = 0; k < components(var.type); ++k) {
        std::snprintf(text, sizeof text, "%s%.2f", k ? " " : "", v.n[k]);
        s += text;
    }
    return s;
}

// A number text field whose text is taken when editing ends (Enter, Tab or
// a click elsewhere); returns true then with the number the text writes.
// The text is kept as typed (no character filtered out) and read only then:
// text that is no number leaves the value as it was.
bool numberField(const char* id, double& value, float width, const std::string& format) {
    // The ID depends on the ID stack, so callers must push something unique around fields with the
    // same name. It is also the key that keeps an edit's text from frame to frame.
    ImGuiID key = ImGui::GetID(id);
    st().seenFields.push_back(key);
    auto it = st().pending.find(key);
    std::string text;
    // A started edit shows its own text, not the variable's value, which may change meanwhile.
    if (it != st().pending.end()) {
        text = it->second;
    } else {
        char shown[64];
        std::snprintf(shown, sizeof shown, format.c_str(), value);
        text = shown;
    }
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputText(id, &text, ImGuiInputTextFlags_AutoSelectAll)) st().pending[key] = text;
    if (ImGui::IsItemActive()) {
        st().activeTextRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        return false;
    }
    // Looked up again because the insertion above can rehash the map and invalidate the iterator.
    // With no entry, the field was left without a change and there is nothing to commit.
    it = st().pending.find(key);
    if (it == st().pending.end()) return false;
    const bool number = parseTypedNumber(it->second, value);
    // Erased whether or not the text was a number, so an edit is taken at most once and the field
    // shows the variable's value again.
    st().pending.erase(it);
    return number;
}

// Lays out a text field followed by two square buttons, each a row high, with a gap before each
// button.
void numberRow(const Var& var, Value& v, float x, float y, float width) {
    const float h = TW_ROW_HEIGHT;
    const float fieldWidth = width - 2 * (h + TW_ITEM_GAP);
    const std::string format = numberFormat(var);
    ImGui::SetCursorPos(ImVec2(x, y));
    double n = v.n[0];
    bool commit = numberField("##n", n, fieldWidth, format);
    // Without a step of its own, an unsigned integer moves by 1 and other numbers by 0.1.
    const double step = var.hasStep ? var.step : var.type == TW_TYPE_UINT32 ? 1.0 : 0.1;
    ImGui::SetCursorPos(ImVec2(x + fieldWidth + TW_ITEM_GAP, y));
    // Steps start from the value read for this frame, not from text in the field, and replace a
    // number committed by the field in the same frame.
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
    // Edits are gathered in a copy and written once, so the components that were not edited go
    // back with their present values.
    Value edited = v;
    bool commit = false;
    for (int k = 0; k < count; ++k) {
        ImGui::SetCursorPos(ImVec2(x + float(k) * (fieldWidth + TW_ITEM_GAP), y));
        // The fields share one name; the index on the ID stack keeps their edits apart.
        ImGui::PushID(k);
        if (numberField("##c", edited.n[k], fieldWidth, "%.3f")) commit = true;
        ImGui::PopID();
    }
    if (!commit) return;
    if (var.type == TW_TYPE_QUAT4F) {
        // A rotation is kept at unit length; a zero quaternion is refused.
        double len = std::sqrt(edited.n[0] * edited.n[0] + edited.n[1] * edited.n[1] +
                               edited.n[2] * edited.n[2] + edited.n[3] * edited.n[3]);
        // Written as a negated comparison so that a NaN length is refused too. The finite check
        // matters because a typed number may be infinite. As an example, 0 0 0 2 has length 2 and
        // is stored as 0 0 0 1.
        if (!(len > 1e-12) || !std::isfinite(len)) return;
        for (double& c : edited.n) c /= len;
    }
    writeValue(var, edited);
}

void colourRow(const Var& var, Value& v, float x, float y, float width, bool canEdit) {
    // The picker edits this float copy. A colour without alpha gets 1, so its swatch is drawn
    // opaque.
    float c[4] = {float(v.n[0]), float(v.n[1]), float(v.n[2]),
                  var.type == TW_TYPE_COLOR4F ? float(v.n[3]) : 1.f};
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGuiColorEditFlags flags = ImGuiColorEditFlags_NoTooltip;
    if (var.type == TW_TYPE_COLOR4F) flags |= ImGuiColorEditFlags_AlphaPreviewHalf;
    // The swatch is drawn for read-only colours as well, but opens the picker only when the value
    // can be edited.
    if (ImGui::ColorButton("##swatch", ImVec4(c[0], c[1], c[2], c[3]), flags, ImVec2(width, TW_ROW_HEIGHT)) &&
        canEdit)
        ImGui::OpenPopup("##picker");
    // Opened and begun at the same level of the ID stack; a PushID around just one of the two
    // calls would keep the pop-up from appearing.
    if (ImGui::BeginPopup("##picker")) {
        ImGuiColorEditFlags pick = var.hls ? ImGuiColorEditFlags_DisplayHSV : ImGuiColorEditFlags_DisplayRGB;
        bool changed = var.type == TW_TYPE_COLOR4F
                           ? ImGui::ColorPicker4("##pick", c, pick | ImGuiColorEditFlags_AlphaBar)
                           : ImGui::ColorPicker3("##pick", c, pick);
        // True in each frame in which the picker changes the colour, so dragging writes
        // continuously, not just when the pop-up closes.
        if (changed) {
            Value edited = v;
            for (int k = 0; k < 4; ++k) edited.n[k] = c[k];
            writeValue(var, edited);
        }
        ImGui::EndPopup();
    }
}

// The type must be a known enumeration, since e is used unchecked; buildVarRow tests that before
// it calls.
void enumRow(const Var& var, Value& v, float x, float y, float width) {
    EnumType* e = enumOf(var.type);
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::SetNextItemWidth(width);
    const std::string preview = valueText(var, v);
    if (ImGui::BeginCombo("##e", preview.c_str(), ImGuiComboFlags_HeightLarge)) {
        // Inside BeginCombo the current window is the list's own pop-up, not the bar.
        ImGuiWindow* popup = ImGui::GetCurrentWindow();
        // The list is copied: a set callback runs later, but the enumeration
        // can be redefined by another variable's define meanwhile.
        const auto values = e->values;
        for (size_t k = 0; k < values.size(); ++k) {
            ImGui::PushID(int(k));
            if (ImGui::Selectable(values[k].second.c_str(), values[k].first == v.e)) {
                Value edited = v;
                // Stores the entry's value, not its index: for "0 {Off}, 5 {On}" choosing the
                // second writes 5.
                edited.e = values[k].first;
                writeValue(var, edited);
            }
            // ImGui keeps a new pop-up hidden while it measures its contents, so positions are
            // recorded only once the list can be seen.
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
    // Unlike a number field, each change of the text is written at once, as an unfinished string
    // is still a valid one.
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
    // SetCursorPos takes positions relative to the window, while the draw list, RenderTextClipped
    // and the recorded places use screen positions; the latter need this origin added.
    const ImVec2 origin = window->Pos;
    // A quaternion takes a label row and a second row of full width for its four fields.
    const int rowsUsed = var.type == TW_TYPE_QUAT4F && var.kind != VarKind::Button ? 2 : 1;
    const float top = float(TW_TITLE_HEIGHT + row * TW_ROW_HEIGHT);
    // The row count is returned even when nothing is drawn, so the rows below keep their places.
    // No RowPlace is recorded for such a row.
    if (top + float(rowsUsed * TW_ROW_HEIGHT) > float(bar.h)) return rowsUsed;  // clipped: no scrolling
    const float left = float(TW_BAR_PADDING) + indent;
    const float right = float(bar.w - TW_BAR_PADDING);
    // The values column is measured from the right edge, but never starts left of the label,
    // however large valuesWidth is.
    const float valuesX = std::max(left, right - float(bar.valuesWidth));
    const float valuesW = right - valuesX;
    const ImRect rowRect(origin.x + left, origin.y + top, origin.x + right, origin.y + top + TW_ROW_HEIGHT);
    ImVec2 click((rowRect.Min.x + rowRect.Max.x) / 2, (rowRect.Min.y + rowRect.Max.y) / 2);
    const std::string& label = var.label.empty() ? var.name : var.label;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The widgets of different rows reuse names such as "##n", so the variable's name on the ID
    // stack is what tells them apart.
    ImGui::PushID(var.name.c_str());

    if (var.kind == VarKind::Separator) {
        draw->AddLine(ImVec2(rowRect.Min.x, click.y), ImVec2(rowRect.Max.x, click.y),
                      shade(bar.color, 0.25f, 1.f));
    } else if (var.kind == VarKind::Button) {
        ImGui::SetCursorPos(ImVec2(left, top));
        // ImGui shows only the part before "##". A read-only button is still drawn, but pressing
        // it does nothing.
        if (ImGui::Button((label + "##button").c_str(), ImVec2(right - left, TW_ROW_HEIGHT)) && var.button &&
            !var.readonly) {
            // The lambda takes copies instead of a reference to var, because an earlier action may
            // remove the variable before this one runs.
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
        // The point recorded for clicking the row starts as the middle of the value area; the
        // check box and number branches move it onto the part that reacts.
        click = ImVec2(origin.x + vx + vw / 2, origin.y + vy + TW_ROW_HEIGHT / 2.f);
        // Colours are tested before canEdit because a read-only colour keeps its swatch, while
        // other read-only values are drawn as plain text.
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
            // A check box is as tall as the font plus twice the vertical padding. Taking that
            // padding from 1 to 0 removes a pixel above and below, and the shift by 1 centres the
            // box.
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
            // The middle of the text field alone, leaving out the width of the two step buttons.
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
    // rowRect covers the label row only; the recorded place spans both rows of a quaternion.
    ImRect whole = rowRect;
    whole.Max.y += float((rowsUsed - 1) * TW_ROW_HEIGHT);
    bar.rows.push_back(RowPlace{var.name, whole, click});
    return rowsUsed;
}

// Returns 1 also when the header does not fit, as buildVarRow does. A click flips group.open here,
// and buildBar reads it after the call, so the members appear or vanish in the same frame.
int buildGroupHeader(CTwBar& bar, Group& group, int row) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float top = float(TW_TITLE_HEIGHT + row * TW_ROW_HEIGHT);
    if (top + TW_ROW_HEIGHT > float(bar.h)) return 1;
    const float left = TW_BAR_PADDING, right = float(bar.w - TW_BAR_PADDING);
    ImGui::SetCursorPos(ImVec2(left, top));
    // The prefix keeps the ID apart from that of a variable with the same name.
    ImGui::PushID(("group:" + group.name).c_str());
    if (ImGui::InvisibleButton("##g", ImVec2(right - left, TW_ROW_HEIGHT))) group.open = !group.open;
    ImGui::PopID();
    const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The button itself is invisible, so the header is painted afterwards, background first, or
    // the fill would cover the arrow and the text.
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
    // Set in each frame, so the bar's own fields decide its place and size, not any window state
    // that ImGui keeps.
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
    // The window is identified by the bar's name; its label can change without giving ImGui a new
    // window. End must follow whatever Begin returns.
    ImGui::Begin(("##bar:" + bar.name).c_str(), nullptr, flags);
    // Padding and border are read by Begin, so they are popped at once and pop-ups opened from the
    // rows get the normal style. The colours stay until End because the rows use the text colour.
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
    // Marks the variables already dealt with. For a, b in group G, c, and d in G, the rows are a,
    // the header of G, b, d, c.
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
                // Members are marked even if the group turns out hidden or closed, so the outer
                // loop does not take them up again.
                placed[j] = true;
                members.push_back(j);
            }
        Group* group = findGroup(bar, var.group);
        bool anyVisible = false;
        for (size_t j : members) anyVisible = anyVisible || bar.vars[j].visible;
        // A group without a visible member gets no header and uses no row.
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
}  // namespace

void buildFrame(float deltaTime) {
    State& s = st();
    ImGuiIO& io = ImGui::GetIO();
    // ImGui reads the display size and the time step in NewFrame, so both must be set before it.
    io.DisplaySize = ImVec2(float(s.windowWidth), float(s.windowHeight));
    io.DeltaTime = deltaTime;
    ImGui_ImplOpenGL2_NewFrame();
    ImGui::NewFrame();
    // Has to come after NewFrame and before the bars are built: numberField would take the text of
    // a field that is no longer active as a finished edit. Clearing the pending texts discards it
    // instead.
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
    // Takes in colour pickers and the lists of enumerations, which are windows of their own and
    // may reach beyond their bar.
    for (ImGuiWindow* w : g.Windows)
        if (w->Active && !w->Hidden && (w->Flags & ImGuiWindowFlags_Popup) &&
            !(w->Flags & ImGuiWindowFlags_Tooltip))
            s.popupRects.push_back(w->Rect());
    // True only while the active item is a text field; a held button is active too, but has
    // another ID than the text state.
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
    // The swap leaves the shared list empty, so actions queued by a callback wait for the next
    // call and do not disturb this loop.
    actions.swap(st().actions);
    for (auto& action : actions) {
        action();
        if (!st().context) return;  // TwTerminate from a callback
    }
}

// Changes the current ImGui context, which must exist by then.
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
    // The thin border sets pop-ups off from the bars, which have none.
    style.PopupBorderSize = 1;
    // Fields and check boxes stand out from the dark grey bars.
    style.Colors[ImGuiCol_FrameBg] = ImVec4(0.26f, 0.29f, 0.36f, 1.f);
    style.Colors[ImGuiCol_FrameBgHovered] = ImVec4(0.33f, 0.38f, 0.48f, 1.f);
    style.Colors[ImGuiCol_FrameBgActive] = ImVec4(0.38f, 0.44f, 0.56f, 1.f);

    ImGuiIO& io = ImGui::GetIO();
    // Without file names ImGui writes no settings or log file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    io.ConfigInputTextCursorBlink = false;  // steady pictures for screenshot comparisons
    // Maps ImGui's keys to indices of its key state: characters use their own code, special keys
    // 256 plus the GLUT code, so the left arrow is 356. Key events must use the same numbers.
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
    // The letters serve ImGui's editing shortcuts such as copy and paste. They are registered as
    // capitals, so a key event for one has to carry the capital's code.
    io.KeyMap[ImGuiKey_A] = 'A';
    io.KeyMap[ImGuiKey_C] = 'C';
    io.KeyMap[ImGuiKey_V] = 'V';
    io.KeyMap[ImGuiKey_X] = 'X';
    io.KeyMap[ImGuiKey_Y] = 'Y';
    io.KeyMap[ImGuiKey_Z] = 'Z';
}

}  // namespace twdetail
