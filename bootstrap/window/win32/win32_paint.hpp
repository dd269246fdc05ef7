#pragma once
// What the view draws with GDI rather than leaves to a control: the panels behind the
// controls, the header art, the flat bar and the window's icon. Shapes come from art_data.hpp,
// as in every view; colours from the view's palette, but for the art's own blocks and the icon,
// which are pictures.

#include <windows.h>

#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/window/art_data.hpp"
#include "bootstrap/window/win32/win32_palette.hpp"

namespace mossgate {

COLORREF rgb(art::Rgb color);

// Client rectangles of what is painted rather than a control.
struct Panels {
    RECT header{};
    RECT art{};
    RECT status_card{};
    RECT log_card{};
    RECT log{};  // the log view's own rectangle, which is a control
};

// The outer panel (which the header shares), the two cards, the palette's frames and the
// header art at `dpi`.
void paint_panels(HDC dc, const RECT& client, const Panels& panels, UINT dpi,
                  const ViewPalette& palette);

struct BarState {
    bool indeterminate = false;
    double maximum = 100.0;
    double value = 0.0;
    long long steps = 0;  // animation steps so far
};

// A one-pixel border around the trough, and the filled span.
void paint_bar(HDC dc, const RECT& rect, const BarState& state, const ViewPalette& palette);

// The 32 by 32 icon drawn from the icon's rectangles; empty when the system refuses one.
unique_icon draw_app_icon();

}  // namespace mossgate
