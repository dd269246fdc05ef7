#pragma once
// The window classes of this program and the one window procedure behind all of them. The
// object a window stands for comes as CreateWindowExW's last argument and is kept in the
// window's user data: T learns its window with attach (at WM_NCCREATE), paints it with paint,
// answers every other message with handle, and forgets the window with detach once
// WM_NCDESTROY is answered. Messages that come before WM_NCCREATE get the system's default
// answer. Every window here paints all of its area, so its background is never erased first:
// that would flicker.

#include <windows.h>

namespace mossgate {

// Once per process; each window sets its own icon.
void register_window_class(const wchar_t* name, WNDPROC proc);

template <class T>
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* created = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
        if (created) created->attach(hwnd);
    }
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_PAINT) {
        self->paint();
        return 0;
    }
    const LRESULT result = self->handle(message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->detach();
    }
    return result;
}

}  // namespace mossgate
