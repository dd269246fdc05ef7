#pragma once
// Scoped use of what GDI lends rather than creates: a window's device context, an object
// selected into one, the context of a paint. Each is given back on every path out.

#include <windows.h>

namespace mossgate {

// GetDC's context, given back with the window it came from; nullptr: the screen's.
class window_dc {
  public:
    explicit window_dc(HWND hwnd) noexcept : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
    ~window_dc() {
        if (dc_) ReleaseDC(hwnd_, dc_);
    }
    window_dc(const window_dc&) = delete;
    window_dc& operator=(const window_dc&) = delete;

    HDC get() const noexcept { return dc_; }

  private:
    HWND hwnd_;
    HDC dc_;
};

// An object selected into a context; the one it replaced goes back in, so the object can be
// deleted afterwards.
class selected_object {
  public:
    selected_object(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(SelectObject(dc, object)) {}
    ~selected_object() { SelectObject(dc_, old_); }
    selected_object(const selected_object&) = delete;
    selected_object& operator=(const selected_object&) = delete;

  private:
    HDC dc_;
    HGDIOBJ old_;
};

// BeginPaint to EndPaint, for one WM_PAINT.
class paint_scope {
  public:
    explicit paint_scope(HWND hwnd) noexcept : hwnd_(hwnd), dc_(BeginPaint(hwnd, &paint_)) {}
    ~paint_scope() { EndPaint(hwnd_, &paint_); }
    paint_scope(const paint_scope&) = delete;
    paint_scope& operator=(const paint_scope&) = delete;

    HDC dc() const noexcept { return dc_; }

  private:
    HWND hwnd_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

}  // namespace mossgate
