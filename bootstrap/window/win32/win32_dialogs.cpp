#include "bootstrap/window/win32/win32_dialogs.hpp"

#include <commctrl.h>

#include <array>

#include "bootstrap/platform/platform.hpp"

namespace mossgate {

namespace {

// The buttons carry their own texts, so they read in Russian on any system.
const std::array<TASKDIALOG_BUTTON, 2> YES_NO{{{IDYES, L"Да"}, {IDNO, L"Нет"}}};
const std::array<TASKDIALOG_BUTTON, 1> OK_ONLY{{{IDOK, L"OK"}}};

HRESULT CALLBACK dialog_events(HWND hwnd, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
    if (auto* open = reinterpret_cast<HWND*>(data)) {
        if (notification == TDN_CREATED) *open = hwnd;
        if (notification == TDN_DESTROYED) *open = nullptr;
    }
    return S_OK;
}

void as_question(TASKDIALOGCONFIG& config) {
    config.dwFlags |= TDF_USE_HICON_MAIN;
    config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
    config.pButtons = YES_NO.data();
    config.cButtons = static_cast<UINT>(YES_NO.size());
    config.nDefaultButton = IDNO;
}

void as_error(TASKDIALOGCONFIG& config) {
    config.pszMainIcon = TD_ERROR_ICON;
    config.pButtons = OK_ONLY.data();
    config.cButtons = static_cast<UINT>(OK_ONLY.size());
    config.nDefaultButton = IDOK;
}

// The button pressed. `open`, when given, follows the box's window.
int run_box(HWND owner, const std::string& title, const std::string& text, bool question,
            HWND* open) {
    const std::wstring wide_title = platform::to_wide(title);
    const std::wstring wide_text = platform::to_wide(text);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.hInstance = GetModuleHandleW(nullptr);
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW | TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = wide_title.c_str();
    config.pszContent = wide_text.c_str();
    if (question) {
        as_question(config);
    } else {
        as_error(config);
    }
    config.pfCallback = dialog_events;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(open);
    // A box that cannot open leaves `pressed` at 0: a question reads as No, and the window
    // still shows the error itself.
    int pressed = 0;
    TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
    return pressed;
}

}  // namespace

bool ask_in_box(HWND owner, const std::string& title, const std::string& text, HWND& open) {
    return run_box(owner, title, text, true, &open) == IDYES;
}

void show_error_box(HWND owner, const std::string& title, const std::string& text) {
    run_box(owner, title, text, false, nullptr);
}

void answer_no(HWND question) {
    if (question) SendMessageW(question, TDM_CLICK_BUTTON, IDNO, 0);
}

}  // namespace mossgate
