/*
 * Registers a window class under the program's module with the given procedure, and throws if
 * Windows refuses.
 */
#include "bootstrap/window/win32/win32_window_class.hpp"

#include <stdexcept>

namespace mossgate {

void register_window_class(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    // Registering a name twice fails, so a second window of the same class would throw without
    // this check.
    if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &existing)) return;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = name;
    if (!RegisterClassExW(&window_class)) throw std::runtime_error("RegisterClassExW failed");
}

}  // namespace mossgate
