#pragma once
// The progress window drawn with the Win32 API (the Windows view): standard STATIC and EDIT
// controls for the texts, so screen readers and the clipboard work as everywhere; panels, the
// header art and the progress bar drawn with GDI; task dialogs for the two boxes, whose
// buttons read in Russian whatever the system's language. Pixels of the layout are at 96 DPI
// and scale with the window's monitor. UI thread only.

#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include "bootstrap/window/updater_window.hpp"

namespace mossgate {

// The flat bar: trough and border in one colour, the bar in another; the indeterminate
// indicator moves one step every 10 ms and bounces between the ends.
class Win32ProgressBar final : public ProgressBarElement {
  public:
    Win32ProgressBar() = default;
    Win32ProgressBar(const Win32ProgressBar&) = delete;
    Win32ProgressBar& operator=(const Win32ProgressBar&) = delete;

    void create(HWND parent);
    HWND hwnd() const { return hwnd_; }

    bool indeterminate() const { return indeterminate_; }
    double maximum() const { return maximum_; }
    double value() const { return value_; }
    bool animating() const { return animating_; }
    long long steps() const { return steps_; }

    void set_indeterminate(bool on) override;
    void set_maximum(double maximum) override;
    void set_value(double value) override;
    void start_animation() override;
    void stop_animation() override;

  private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void paint(HDC dc, const RECT& rect) const;
    void changed() const;

    HWND hwnd_ = nullptr;
    bool indeterminate_ = false;
    double maximum_ = 100.0;
    double value_ = 0.0;
    bool animating_ = false;
    long long steps_ = 0;
};

// The read-only EDIT control of the log.
class Win32LogView final : public LogElement {
  public:
    void attach(HWND edit) { hwnd_ = edit; }
    HWND hwnd() const { return hwnd_; }
    void set_read_only(bool on) override;
    void insert_at_end(const std::string& text) override;
    void scroll_to_end() override;

  private:
    HWND hwnd_ = nullptr;
};

class Win32WindowView final : public WindowView {
  public:
    Win32WindowView() = default;
    ~Win32WindowView() override;
    Win32WindowView(const Win32WindowView&) = delete;
    Win32WindowView& operator=(const Win32WindowView&) = delete;

    void build(UpdaterWindow& window) override;
    void schedule(int delay_ms, std::function<void()> action) override;
    bool exists() const override { return hwnd_ != nullptr; }
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    void end_question() override;
    void destroy() override;
    void run_event_loop() override;

    // For tests and tools.
    HWND hwnd() const { return hwnd_; }
    UINT dpi() const { return dpi_; }
    HWND stage_line() const { return stage_; }
    HWND detail_line() const { return detail_; }
    HWND progress_text() const { return progress_text_; }
    HWND version_line() const { return version_; }
    HWND log_view() const { return log_.hwnd(); }
    const Win32ProgressBar& progress_bar() const { return bar_; }
    HWND open_question() const { return question_; }
    HICON icon() const { return icon_; }
    // The header art's rectangle in client coordinates.
    RECT header_art_rect() const { return art_; }

  private:
    struct Fonts {
        HFONT base = nullptr;
        HFONT title = nullptr;       // stage line, log heading
        HFONT hero_title = nullptr;  // product title
        HFONT log = nullptr;
    };
    struct LabelLook {
        COLORREF text;
        COLORREF background;
    };

    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    HWND label(const wchar_t* text, const LabelLook& look, DWORD extra_style = 0);
    void make_fonts();
    void free_fonts();
    void apply_fonts();
    int scaled(int pixels) const;
    int line_height(HFONT font) const;
    int wrapped_height(HWND label_hwnd, HFONT font, int width) const;
    void layout();
    void paint(HDC dc) const;
    HBRUSH brush_for(COLORREF color);
    void ended();
    bool task_dialog(const std::string& title, const std::string& text, bool question);

    UpdaterWindow* window_ = nullptr;
    HWND hwnd_ = nullptr;
    HWND question_ = nullptr;
    UINT dpi_ = 96;
    HICON icon_ = nullptr;
    Fonts fonts_;
    std::map<COLORREF, HBRUSH> brushes_;
    std::map<HWND, LabelLook> looks_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR next_timer_ = 1;

    HWND hero_title_ = nullptr;
    HWND subtitle_ = nullptr;
    HWND version_ = nullptr;
    HWND stage_ = nullptr;
    HWND detail_ = nullptr;
    HWND progress_text_ = nullptr;
    HWND log_heading_ = nullptr;
    Win32ProgressBar bar_;
    Win32LogView log_;

    // Client rectangles of what is painted rather than a control.
    RECT header_{};
    RECT art_{};
    RECT status_card_{};
    RECT log_card_{};
};

// The 32 by 32 icon drawn from the icon's rectangles; the caller owns it (DestroyIcon).
HICON draw_app_icon();

}  // namespace mossgate
