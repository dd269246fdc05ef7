#pragma once
// Where the window's parts stand and which font each wears. Pixels of the layout are at
// 96 DPI and scale with the window's monitor; the window's extra size goes to the log and to
// the width of the content column.

#include <windows.h>

#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/window/win32/win32_paint.hpp"

namespace mossgate {

struct ViewControls {
    HWND hero_title = nullptr;
    HWND subtitle = nullptr;
    HWND version = nullptr;
    HWND stage = nullptr;
    HWND detail = nullptr;
    HWND bar = nullptr;
    HWND progress_text = nullptr;
    HWND log_heading = nullptr;
    HWND log = nullptr;
};

// Set on the controls, which keep using them: whoever holds these keeps them as long as the
// controls, or until the controls wear others.
struct ViewFonts {
    unique_font base;
    unique_font title;       // stage line, log heading
    unique_font hero_title;  // product title
    unique_font log;
};

int scaled(int pixels, UINT dpi);

// The DPI of the monitor the window is on.
UINT window_dpi(HWND hwnd);

// The window size whose client area is `width` by `height` at `dpi`.
SIZE outer_size(int width, int height, DWORD style, UINT dpi);

ViewFonts make_fonts(UINT dpi);
void apply_fonts(const ViewControls& controls, const ViewFonts& fonts);

// Places the controls in `window`'s client area and returns what is painted around them.
Panels lay_out(HWND window, const ViewControls& controls, const ViewFonts& fonts, UINT dpi);

}  // namespace mossgate
