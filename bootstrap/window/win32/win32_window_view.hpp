#pragma once
// The progress window drawn with the Win32 API (the Windows view): standard STATIC and EDIT
// controls for the texts, so screen readers and the clipboard work as everywhere; panels, the
// header art and the progress bar drawn with GDI; task dialogs for the two boxes; the run's
// progress on the taskbar button. UI thread only.

#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/window/updater_window.hpp"
#include "bootstrap/window/win32/win32_control_colors.hpp"
#include "bootstrap/window/win32/win32_layout.hpp"
#include "bootstrap/window/win32/win32_log_view.hpp"
#include "bootstrap/window/win32/win32_palette.hpp"
#include "bootstrap/window/win32/win32_progress_bar.hpp"
#include "bootstrap/window/win32/win32_taskbar.hpp"

namespace mossgate {

// What the view asks of the system, replaceable in tests.
struct Win32ViewSystem {
    // Asked once, as the window is built: the look stays for the window's life.
    std::function<bool()> high_contrast = high_contrast_on;
    TaskbarFactory taskbar = system_taskbar;
};

class Win32WindowView final : public WindowView {
  public:
    explicit Win32WindowView(Win32ViewSystem system = {});
    ~Win32WindowView() override;
    Win32WindowView(const Win32WindowView&) = delete;
    Win32WindowView& operator=(const Win32WindowView&) = delete;

    void build(UpdaterWindow& window) override;
    void schedule(int delay_ms, std::function<void()> action) override;
    bool exists() const override { return hwnd_ != nullptr; }
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    void end_question() override;
    void show_end(bool failed) override;
    void destroy() override;
    void run_event_loop() override;

    // For tests and tools.
    HWND hwnd() const { return hwnd_; }
    UINT dpi() const { return dpi_; }
    HWND stage_line() const { return controls_.stage; }
    HWND detail_line() const { return controls_.detail; }
    HWND progress_text() const { return controls_.progress_text; }
    HWND version_line() const { return controls_.version; }
    HWND log_view() const { return log_.hwnd(); }
    const Win32ProgressBar& progress_bar() const { return bar_; }
    HWND open_question() const { return question_; }
    HICON icon() const { return icon_.get(); }
    const ViewPalette& palette() const { return palette_; }
    // The header art's rectangle in client coordinates.
    RECT header_art_rect() const { return panels_.art; }

  private:
    // window_proc (win32_window_class.hpp) calls these four.
    template <class T>
    friend LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
    void attach(HWND hwnd) { hwnd_ = hwnd; }
    void paint() const;
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void detach();

    void create_window();
    void create_controls();
    void bind_texts(UpdaterWindow& window);
    void show_text(HWND target, const std::string& value);
    HWND label(const wchar_t* text, const ControlColors::Look& look, DWORD extra_style = 0);
    void layout();
    void rescale(UINT dpi, const RECT& suggested);
    POINT minimum_size() const;
    bool run_timer(UINT_PTR id);
    void drop_timers();

    Win32ViewSystem system_;
    UpdaterWindow* window_ = nullptr;
    HWND hwnd_ = nullptr;
    ViewPalette palette_{};
    TaskbarButton taskbar_;
    UINT taskbar_button_created_ = 0;
    HWND question_ = nullptr;
    UINT dpi_ = 96;
    // The window and its controls use these until the destructor has destroyed the window.
    unique_icon icon_;
    ViewFonts fonts_;
    ControlColors colors_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR next_timer_ = 1;

    ViewControls controls_;
    Win32ProgressBar bar_;
    Win32LogView log_;
    Panels panels_;
};

}  // namespace mossgate
