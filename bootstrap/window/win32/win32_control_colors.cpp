#include "bootstrap/window/win32/win32_control_colors.hpp"

namespace mossgate {

HBRUSH ControlColors::answer(HWND control, HDC dc) {
    const auto found = looks_.find(control);
    if (found == looks_.end()) return nullptr;
    SetTextColor(dc, found->second.text);
    SetBkColor(dc, found->second.background);
    return brush_for(found->second.background);
}

HBRUSH ControlColors::brush_for(COLORREF color) {
    auto found = brushes_.find(color);
    if (found == brushes_.end()) {
        found = brushes_.emplace(color, unique_brush(CreateSolidBrush(color))).first;
    }
    return found->second.get();
}

}  // namespace mossgate
