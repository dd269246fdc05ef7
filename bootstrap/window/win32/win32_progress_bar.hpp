#pragma once
// The flat progress bar, a window of its own drawn with GDI in the view's palette: a border,
// the trough and the bar; the indeterminate indicator moves one step every 10 ms and bounces
// between the ends. Screen readers see a standard progress bar, told of each change of its
// position as one is. UI thread only.

#include <windows.h>

#include <functional>
#include <optional>

#include "bootstrap/window/updater_window.hpp"
#include "bootstrap/window/win32/win32_paint.hpp"

namespace mossgate {

class Win32ProgressBar final : public ProgressBarElement {
  public:
    Win32ProgressBar() = default;
    Win32ProgressBar(const Win32ProgressBar&) = delete;
    Win32ProgressBar& operator=(const Win32ProgressBar&) = delete;

    // The bar keeps its own copy of `palette`.
    void create(HWND parent, const ViewPalette& palette);
    HWND hwnd() const { return hwnd_; }
    // Called after every change of mode, maximum or value.
    void on_change(std::function<void()> listener) { listener_ = std::move(listener); }

    bool indeterminate() const { return state_.indeterminate; }
    double maximum() const { return state_.maximum; }
    double value() const { return state_.value; }
    bool animating() const { return animating_; }
    long long steps() const { return state_.steps; }
    // Where the bar stands, 0 to ACCESSIBLE_RANGE; 0 while indeterminate.
    int position() const;

    static constexpr int ACCESSIBLE_RANGE = 1000;

    void set_indeterminate(bool on) override;
    void set_maximum(double maximum) override;
    void set_value(double value) override;
    void start_animation() override;
    void stop_animation() override;

  private:
    // window_proc (win32_window_class.hpp) calls these four.
    template <class T>
    friend LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
    void attach(HWND hwnd) { hwnd_ = hwnd; }
    void paint() const;
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void detach();

    void step();
    std::optional<LRESULT> accessible_object(WPARAM wparam, LPARAM lparam) const;
    void changed();

    HWND hwnd_ = nullptr;
    ViewPalette palette_{};
    BarState state_;
    bool animating_ = false;
    int announced_position_ = 0;
    std::function<void()> listener_;
};

}  // namespace mossgate
