#pragma once
// The text and background colours of the window's STATIC and EDIT controls, given to the
// system as it draws them (WM_CTLCOLORSTATIC, WM_CTLCOLOREDIT). The system keeps using the
// brushes it is given: keep this as long as the window.

#include <windows.h>

#include <map>

#include "bootstrap/platform/unique_handle.hpp"

namespace mossgate {

class ControlColors {
  public:
    struct Look {
        COLORREF text;
        COLORREF background;
    };

    void set(HWND control, const Look& look) { looks_[control] = look; }
    // Sets `dc`'s colours for `control` and returns the background's brush; nullptr for a
    // control without a look of its own.
    HBRUSH answer(HWND control, HDC dc);

  private:
    HBRUSH brush_for(COLORREF color);

    std::map<HWND, Look> looks_;
    std::map<COLORREF, unique_brush> brushes_;
};

}  // namespace mossgate
