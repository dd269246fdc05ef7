#include "bootstrap/window/win32/win32_window_view.hpp"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "bootstrap/platform/platform.hpp"
#include "bootstrap/window/win32/win32_dialogs.hpp"
#include "bootstrap/window/win32/win32_gdi.hpp"
#include "bootstrap/window/win32/win32_paint.hpp"
#include "bootstrap/window/win32/win32_window_class.hpp"

namespace mossgate {

namespace {

const wchar_t* const WINDOW_CLASS = L"MossgateWindow";

// The close button, Alt+F4 and the system menu send WM_CLOSE; the event loop's dialog handling
// turns Esc into IDCANCEL, as in a dialog box.
bool asks_to_close(UINT message, WPARAM wparam) {
    return message == WM_CLOSE ||
           (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL && HIWORD(wparam) == 0);
}

}  // namespace

Win32WindowView::Win32WindowView(Win32ViewSystem system)
    : system_(std::move(system)), taskbar_(system_.taskbar) {}

Win32WindowView::~Win32WindowView() {
    if (hwnd_) DestroyWindow(hwnd_);
}

void Win32WindowView::build(UpdaterWindow& window) {
    window_ = &window;
    palette_ = system_.high_contrast && system_.high_contrast() ? system_palette() : art_palette();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    create_window();
    fonts_ = make_fonts(dpi_);
    create_controls();
    apply_fonts(controls_, fonts_);
    bind_texts(window);
    window.progress = &bar_;
    window.log_text = &log_;
    bar_.on_change([this] { taskbar_.show_bar(bar_.indeterminate(), bar_.position()); });
    layout();
    // Before the worker starts, which reads it: the consent prompt of an entry that needs
    // administrator rights opens in front of this window rather than behind it.
    platform::set_owner_window(hwnd_);
}

void Win32WindowView::create_window() {
    // The icon: a refusal keeps the system's default one.
    icon_ = draw_app_icon();
    register_window_class(WINDOW_CLASS, window_proc<Win32WindowView>);
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    const SIZE size = outer_size(UpdaterWindow::WIDTH, UpdaterWindow::HEIGHT, style, 96);
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, WINDOW_CLASS, L"Mossgate", style, CW_USEDEFAULT,
                            CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) throw std::runtime_error("cannot create the window");
    taskbar_button_created_ = accept_taskbar_button_message(hwnd_);
    if (icon_) {
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
    }
    // The monitor the window opened on sets the scale.
    dpi_ = window_dpi(hwnd_);
    if (dpi_ != 96) {
        const SIZE scaled_size = outer_size(scaled(UpdaterWindow::WIDTH, dpi_),
                                            scaled(UpdaterWindow::HEIGHT, dpi_), style, dpi_);
        SetWindowPos(hwnd_, nullptr, 0, 0, scaled_size.cx, scaled_size.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Made in reading order, which screen readers follow.
void Win32WindowView::create_controls() {
    const ControlColors::Look hero_title{palette_.header_text, palette_.outer};
    const ControlColors::Look hero_muted{palette_.header_muted_text, palette_.outer};
    const ControlColors::Look title{palette_.card_text, palette_.card};
    const ControlColors::Look muted{palette_.card_muted_text, palette_.card};
    controls_.hero_title = label(L"Mossgate", hero_title);
    controls_.subtitle = label(L"Проверка обновлений и запуск лаунчера", hero_muted);
    controls_.version = label(L"", hero_muted);
    controls_.stage = label(L"", title);
    controls_.detail = label(L"", muted, SS_EDITCONTROL);
    bar_.create(hwnd_, palette_);
    bar_.set_indeterminate(true);
    bar_.set_maximum(100.0);
    bar_.set_value(0.0);
    bar_.start_animation();
    controls_.bar = bar_.hwnd();
    controls_.progress_text = label(L"", muted);
    // The heading stands right before the log view, so screen readers name the view by it.
    controls_.log_heading = label(L"Ход обновления", title);
    log_.create(hwnd_);
    colors_.set(log_.hwnd(), {palette_.log_text, palette_.log_background});
    controls_.log = log_.hwnd();
}

HWND Win32WindowView::label(const wchar_t* text, const ControlColors::Look& look,
                            DWORD extra_style) {
    // SS_NOPREFIX: an ampersand from a server text is shown, not taken as a mnemonic.
    const HWND hwnd = CreateWindowExW(
        0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | extra_style, 0, 0, 0, 0,
        hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) throw std::runtime_error("cannot create a label");
    colors_.set(hwnd, look);
    return hwnd;
}

void Win32WindowView::bind_texts(UpdaterWindow& window) {
    const auto bind = [this](ChangeableText& text, HWND target) {
        text.bind([this, target](const std::string& value) { show_text(target, value); });
    };
    bind(window.version_info_var, controls_.version);
    bind(window.stage_var, controls_.stage);
    bind(window.detail_var, controls_.detail);
    bind(window.progress_text_var, controls_.progress_text);
}

void Win32WindowView::show_text(HWND target, const std::string& value) {
    const std::wstring text = platform::to_wide(value);
    std::wstring shown(static_cast<std::size_t>(GetWindowTextLengthW(target)) + 1, L'\0');
    shown.resize(static_cast<std::size_t>(
        GetWindowTextW(target, shown.data(), static_cast<int>(shown.size()))));
    if (text == shown) return;
    SetWindowTextW(target, text.c_str());
    // A detail of another length takes another number of lines.
    if (target == controls_.detail) layout();
    // A label's text is its accessible name: screen readers read the stage and the detail
    // again when told the name changed.
    if (target == controls_.stage || target == controls_.detail) {
        NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, target, OBJID_CLIENT, CHILDID_SELF);
    }
}

void Win32WindowView::layout() {
    if (!hwnd_ || !controls_.log) return;
    panels_ = lay_out(hwnd_, controls_, fonts_, dpi_);
}

// The window moved to a monitor of `dpi`; Windows suggests its rectangle at the new scale.
void Win32WindowView::rescale(UINT dpi, const RECT& suggested) {
    dpi_ = dpi;
    ViewFonts fonts = make_fonts(dpi_);
    apply_fonts(controls_, fonts);
    // The old fonts go only now that no control wears them.
    fonts_ = std::move(fonts);
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    layout();
}

// The smallest outer size the user can drag the window to.
POINT Win32WindowView::minimum_size() const {
    const SIZE minimum =
        outer_size(scaled(UpdaterWindow::MIN_WIDTH, dpi_), scaled(UpdaterWindow::MIN_HEIGHT, dpi_),
                   static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), dpi_);
    return {minimum.cx, minimum.cy};
}

void Win32WindowView::paint() const {
    const paint_scope painting(hwnd_);
    RECT client;
    GetClientRect(hwnd_, &client);
    paint_panels(painting.dc(), client, panels_, dpi_, palette_);
}

LRESULT Win32WindowView::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_button_created_ && message != 0) {
        taskbar_.created(hwnd_);
        return 0;
    }
    // Every way of asking goes through the window's close rule.
    if (asks_to_close(message, wparam)) {
        if (window_) window_->_on_close();
        return 0;
    }
    switch (message) {
        case WM_TIMER:
            if (!run_timer(wparam)) break;
            return 0;
        case WM_SIZE:
            layout();
            return 0;
        case WM_GETMINMAXINFO:
            reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = minimum_size();
            return 0;
        case WM_DPICHANGED:
            rescale(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
            if (const HBRUSH brush =
                    colors_.answer(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam))) {
                return reinterpret_cast<LRESULT>(brush);
            }
            break;
        case WM_DESTROY:
            drop_timers();
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32WindowView::detach() {
    hwnd_ = nullptr;
    log_.forget();
    controls_.log = nullptr;
}

void Win32WindowView::schedule(int delay_ms, std::function<void()> action) {
    if (!hwnd_) return;
    // Ids count upwards and are not reused, so a WM_TIMER still queued for a timer already ended
    // finds no entry and runs nothing.
    const UINT_PTR id = next_timer_++;
    timers_[id] = std::move(action);
    // A delay of 0 is raised to the system's minimum of 10 milliseconds.
    SetTimer(hwnd_, id, static_cast<UINT>(std::max(delay_ms, USER_TIMER_MINIMUM)), nullptr);
}

void Win32WindowView::drop_timers() {
    for (const auto& [id, action] : timers_) KillTimer(hwnd_, id);
    timers_.clear();
}

// False for a timer that is not one of `schedule`'s.
bool Win32WindowView::run_timer(UINT_PTR id) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) return false;
    KillTimer(hwnd_, id);
    const std::function<void()> action = std::move(found->second);
    timers_.erase(found);
    action();
    return true;
}

bool Win32WindowView::ask_yes_no(const std::string& title, const std::string& text) {
    return ask_in_box(hwnd_, title, text, question_);
}

void Win32WindowView::show_error(const std::string& title, const std::string& text) {
    show_error_box(hwnd_, title, text);
}

void Win32WindowView::end_question() {
    answer_no(question_);
}

void Win32WindowView::show_end(bool failed) {
    taskbar_.show_end(failed);
}

void Win32WindowView::destroy() {
    // By the time DestroyWindow returns, WM_NCDESTROY has cleared hwnd_, so exists() is already
    // false for the caller.
    if (hwnd_) DestroyWindow(hwnd_);
}

void Win32WindowView::run_event_loop() {
    if (!hwnd_) return;
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    MSG message;
    // No quit message is posted when the window goes; the loop ends because dispatching a message
    // has cleared hwnd_.
    while (hwnd_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // Zero means WM_QUIT and -1 an error; neither leaves a message to dispatch.
        if (got <= 0) break;
        // Tab moves between the window's controls, as in a dialog.
        if (hwnd_ && IsDialogMessageW(hwnd_, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace mossgate
