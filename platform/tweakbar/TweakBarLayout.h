#pragma once
// Geometry of the tweak bars, for tests that click rows (in-process or with
// xdotool). All coordinates are window pixels with y from the top, as GLUT
// and xdotool count them.
//
// A bar placed with position='X Y' size='W H' covers [X, X+W) x [Y, Y+H):
//   - a title row of TW_TITLE_HEIGHT pixels at the top;
//   - then one row of TW_ROW_HEIGHT pixels per visible row, in the order of
//     the bar's visible variables. A group shows as a header row at the place
//     of its first member, followed by its visible members (groups are open
//     by default); a separator is a row of its own; a quaternion takes two
//     rows (its label, then its four fields x y z w across the bar).
//   Row r (0-based over the visible rows) spans
//     y in [Y + TW_TITLE_HEIGHT + r*TW_ROW_HEIGHT, ... + TW_ROW_HEIGHT)
//   and its centre is at y = Y + TW_TITLE_HEIGHT + r*TW_ROW_HEIGHT + TW_ROW_HEIGHT/2.
//   Rows that do not fit entirely inside the bar are not drawn (no scrolling).
//   - Labels start at X + TW_BAR_PADDING (members of a group are indented by
//     TW_GROUP_INDENT more); values occupy the column
//       [X + W - TW_BAR_PADDING - V, X + W - TW_BAR_PADDING)
//     where V is the bar's valueswidth (TW_DEFAULT_VALUES_WIDTH unless set).
//   - Where to click, by kind of row (twRowCentre answers with this point):
//       button: the row centre x = X + W/2 (the button spans the row);
//       bool: the check box, x = values column start + TW_ROW_HEIGHT/2;
//       number: the text field, x = centre of [values start,
//         values end - 2*TW_ROW_HEIGHT - 2*TW_ITEM_GAP); the "-" and "+"
//         buttons are squares of TW_ROW_HEIGHT at the right end of the
//         values column ("+" last, TW_ITEM_GAP apart): "+" centre
//         x = values end - TW_ROW_HEIGHT/2, "-" centre x = that minus
//         (TW_ROW_HEIGHT + TW_ITEM_GAP);
//       enumeration, text, colour: the centre of the values column;
//       group header, separator, read-only value: the centre of the row
//       (read-only numbers show no "-"/"+" buttons; a click there does nothing
//       but is still taken by the bar).
//   - An enumeration: click its row (press and release); the list opens
//     below the row in the next frame (above it when it would not fit above
//     the window's bottom edge; the program's lists open below). Item k (0-based, in the order of the
//     enumeration's values) is centred at
//       x = values column centre,
//       y = row bottom + TW_POPUP_FIRST_OFFSET + k*TW_POPUP_ITEM_HEIGHT
//     (row bottom = Y + TW_TITLE_HEIGHT + (r+1)*TW_ROW_HEIGHT); click it.
//     twPopupItemCentre answers from the last frame drawn.
//   - A number field: click it (editing starts and the text is selected),
//     type the new value and Enter; the value is taken when editing ends
//     (Enter, Tab or a click elsewhere). A "+"/"-" click adds/subtracts the
//     step at once. Values are clamped to min/max.
//
// The functions answer from the last frame drawn by TwDraw; they return false
// when the bar, the variable or the row was not drawn in it.

constexpr int TW_TITLE_HEIGHT = 18;
constexpr int TW_ROW_HEIGHT = 15;
constexpr int TW_BAR_PADDING = 4;
constexpr int TW_GROUP_INDENT = 8;
constexpr int TW_ITEM_GAP = 2;
constexpr int TW_DEFAULT_VALUES_WIDTH = 140;
constexpr int TW_POPUP_ITEM_HEIGHT = 15;
constexpr int TW_POPUP_FIRST_OFFSET = 10;

// Rectangle [x, x+w) x [y, y+h) of a bar in the last frame drawn.
bool twBarRect(const char* barName, int* x, int* y, int* w, int* h);
// Row of a variable (or group header) in the last frame drawn.
bool twRowRect(const char* barName, const char* varName, int* x, int* y, int* w, int* h);
// Point to click to operate the row (see above).
bool twRowCentre(const char* barName, const char* varName, int* x, int* y);
// Centre of item k of the enumeration list open in the last frame drawn.
bool twPopupItemCentre(int k, int* x, int* y);
// True while a bar text field is being edited (keys go to it).
bool twTextEditing();
