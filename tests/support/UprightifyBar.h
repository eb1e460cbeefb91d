#pragma once
// Where the program's bar "Uprightify" puts its rows in the window, for
// window tests that click and type into them: the bar is placed at (3, 3),
// 300 x 397, with the default values width; TweakBarLayout.h gives the row
// geometry. Header-only; the test needs platform/tweakbar on its include path.
#include "TweakBarLayout.h"

struct UprightifyBar {
    static constexpr int X = 3, Y = 3, W = 300, H = 397;
    // The values column, and the right end of a number field in it (its "-"
    // and "+" buttons follow).
    static constexpr int VALUES_X0 = X + W - TW_BAR_PADDING - TW_DEFAULT_VALUES_WIDTH;
    static constexpr int VALUES_X1 = VALUES_X0 + TW_DEFAULT_VALUES_WIDTH;
    static constexpr int NUMBER_X1 = VALUES_X1 - 2 * (TW_ROW_HEIGHT + TW_ITEM_GAP);
    // Where a button row is clicked.
    static constexpr int BUTTON_X = X + W / 2;

    static constexpr int rowTop(int row) { return Y + TW_TITLE_HEIGHT + row * TW_ROW_HEIGHT; }
    static constexpr int rowCentre(int row) { return rowTop(row) + TW_ROW_HEIGHT / 2; }
};
