#include "bootstrap/window/win32/win32_log_view.hpp"

#include <stdexcept>

#include "bootstrap/platform/platform.hpp"

namespace mossgate {

namespace {

// Edit controls break lines at CR LF only.
std::wstring with_crlf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
        out += text[i];
    }
    return out;
}

}  // namespace

void Win32LogView::create(HWND parent) {
    hwnd_ = CreateWindowExW(
        0, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL, 0, 0, 0,
        0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_) throw std::runtime_error("cannot create the log view");
    // No limit on what the log keeps (the default stops at 32K characters).
    SendMessageW(hwnd_, EM_SETLIMITTEXT, 0, 0);
    set_read_only(true);
}

void Win32LogView::set_read_only(bool on) {
    SendMessageW(hwnd_, EM_SETREADONLY, on ? TRUE : FALSE, 0);
}

void Win32LogView::insert_at_end(const std::string& text) {
    // A selection the user is making or copying stays as it was.
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    const int length = GetWindowTextLengthW(hwnd_);
    SendMessageW(hwnd_, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    const std::wstring line = with_crlf(platform::to_wide(text));
    SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    if (start != end) SendMessageW(hwnd_, EM_SETSEL, start, static_cast<LPARAM>(end));
}

void Win32LogView::scroll_to_end() {
    SendMessageW(hwnd_, WM_VSCROLL, SB_BOTTOM, 0);
}

}  // namespace mossgate
