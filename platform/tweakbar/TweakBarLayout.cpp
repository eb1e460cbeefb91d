// Tweak bars: where the last frame drew bars, rows and list items.
#include "TweakBarLayout.h"

#include <cmath>

#include "TweakBarDetail.h"

using namespace twdetail;

bool twBarRect(const char* barName, int* x, int* y, int* w, int* h) {
    CTwBar* bar = barName ? findBar(barName) : nullptr;
    // On failure the outputs keep their old values, so callers must test the result before using
    // them.
    if (!bar || !bar->drawn) return false;
    *x = int(bar->drawnRect.Min.x);
    *y = int(bar->drawnRect.Min.y);
    *w = int(bar->drawnRect.GetWidth());
    *h = int(bar->drawnRect.GetHeight());
    return true;
}

// Shared look-up of the two row queries: null names, unknown bars and bars not drawn give nullptr.
// The result points into the bar's own row list, so use it at once.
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

// Rounds down to a whole pixel: a click point at y = 45.5 gives 45. Unlike a plain cast, floor
// also rounds down left of or above the window, so -0.5 gives -1.
bool twRowCentre(const char* barName, const char* varName, int* x, int* y) {
    const RowPlace* r = findRow(barName, varName);
    if (!r) return false;
    *x = int(std::floor(r->click.x));
    *y = int(std::floor(r->click.y));
    return true;
}

bool twPopupItemCentre(int k, int* x, int* y) {
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
    if (k < 0 || k >= int(st().popupItems.size())) return false;
    *x = int(std::floor(st().popupItems[size_t(k)].x));
    *y = int(std::floor(st().popupItems[size_t(k)].y));
    return true;
}

bool twTextEditing() {
    return st().live && st().textEditing;
}
