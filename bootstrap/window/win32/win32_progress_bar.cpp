/*
 * Keeps one state, the bar's mode, maximum and value, and serves it to the drawing, to screen
 * readers and to a listener. The setters, the timer's step and stop_animation all end in
 * changed(), which asks for a repaint, announces a moved position and calls the listener. create
 * comes before start_animation, because the timer belongs to the window. Without a window the
 * setters only store their values.
 */
#include "bootstrap/window/win32/win32_progress_bar.hpp"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "bootstrap/window/bar_geometry.hpp"
#include "bootstrap/window/win32/win32_gdi.hpp"
#include "bootstrap/window/win32/win32_window_class.hpp"

namespace mossgate {

namespace {

const wchar_t* const BAR_CLASS = L"MossgateProgressBar";
constexpr UINT_PTR BAR_TIMER = 1;
// IAccessible's interface id, spelled here: MinGW's libuuid and liboleacc both define
// IID_IAccessible, and a static link that pulls in both fails.
constexpr IID ACCESSIBLE_IID{
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

}  // namespace

void Win32ProgressBar::create(HWND parent, const ViewPalette& palette) {
    palette_ = palette;
    register_window_class(BAR_CLASS, window_proc<Win32ProgressBar>);
    // `this` reaches window_proc at WM_NCCREATE, so attach has set hwnd_ before this call returns.
    // The caption is the bar's accessible name.
    hwnd_ = CreateWindowExW(0, BAR_CLASS, L"Ход выполнения", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                            parent, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd_) throw std::runtime_error("cannot create the progress bar");
}

void Win32ProgressBar::changed() {
    if (!hwnd_) return;
    InvalidateRect(hwnd_, nullptr, FALSE);
    // As the system's own progress bar does, so that a screen reader reads the new position.
    if (const int now = position(); now != announced_position_) {
        announced_position_ = now;
        NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
    }
    // Called even when the position stands still: a switch from indeterminate to filling at value
    // 0 leaves it at 0, yet the listener must learn the new mode.
    if (listener_) listener_();
}

void Win32ProgressBar::set_indeterminate(bool on) {
    state_.indeterminate = on;
    changed();
}

void Win32ProgressBar::set_maximum(double maximum) {
    state_.maximum = maximum;
    changed();
}

void Win32ProgressBar::set_value(double value) {
    state_.value = value;
    changed();
}

void Win32ProgressBar::start_animation() {
    if (animating_) return;
    animating_ = true;
    if (hwnd_) SetTimer(hwnd_, BAR_TIMER, STEP_INTERVAL_MS, nullptr);
}

// Also empties the bar: the value returns to 0 while the mode, the maximum and the step count
// stay.
void Win32ProgressBar::stop_animation() {
    animating_ = false;
    if (hwnd_) KillTimer(hwnd_, BAR_TIMER);
    state_.value = 0.0;
    changed();
}

// No KillTimer here: a window's timers go with it. Clearing the handle turns later changed() calls
// into no-ops.
void Win32ProgressBar::detach() {
    hwnd_ = nullptr;
    animating_ = false;
}

void Win32ProgressBar::step() {
    ++state_.steps;
    // The value creeps only in filling mode; the step count above advances in both.
    if (!state_.indeterminate) state_.value = bar::crept_value(state_.value, state_.maximum);
    changed();
}

void Win32ProgressBar::paint() const {
    const paint_scope painting(hwnd_);
    RECT rect;
    GetClientRect(hwnd_, &rect);
    paint_bar(painting.dc(), rect, state_, palette_);
}

// The system's proxy for a standard progress bar, which asks the two PBM_ messages below.
std::optional<LRESULT> Win32ProgressBar::accessible_object(WPARAM wparam, LPARAM lparam) const {
    // Object ids are negative 32-bit numbers, and a 64-bit lparam may carry one with or without
    // its sign extended, so only the low 32 bits are compared.
    if (static_cast<LONG>(lparam) != static_cast<LONG>(OBJID_CLIENT)) return std::nullopt;
    IAccessible* accessible = nullptr;
    if (FAILED(CreateStdAccessibleProxyW(hwnd_, L"msctls_progress32", OBJID_CLIENT, ACCESSIBLE_IID,
                                         reinterpret_cast<void**>(&accessible)))) {
        return std::nullopt;
    }
    const LRESULT object = LresultFromObject(ACCESSIBLE_IID, wparam, accessible);
    // LresultFromObject holds its own reference, so the one from the proxy's creation is given
    // back here.
    accessible->Release();
    return object;
}

int Win32ProgressBar::position() const {
    // A maximum of 0 or less would make the division below meaningless. Otherwise 33.3 of 100
    // gives 333, and 250 of 200 is clamped to 1000.
    if (state_.indeterminate || state_.maximum <= 0) return 0;
    return static_cast<int>(
        std::lround(std::clamp(state_.value / state_.maximum, 0.0, 1.0) * ACCESSIBLE_RANGE));
}

LRESULT Win32ProgressBar::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_TIMER:
            if (wparam != BAR_TIMER) break;
            step();
            return 0;
        case WM_GETOBJECT:
            if (const auto object = accessible_object(wparam, lparam)) return *object;
            break;
        case PBM_GETPOS:
            return position();
        case PBM_GETRANGE:
            if (auto* range = reinterpret_cast<PPBRANGE>(lparam)) {
                range->iLow = 0;
                range->iHigh = ACCESSIBLE_RANGE;
            }
            // A nonzero wparam asks for the low limit, zero for the high one; the range above is
            // filled only if the sender passed a struct.
            return wparam ? 0 : ACCESSIBLE_RANGE;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace mossgate
