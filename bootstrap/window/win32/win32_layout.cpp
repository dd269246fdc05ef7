#include "bootstrap/window/win32/win32_layout.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "bootstrap/window/art_data.hpp"
#include "bootstrap/window/updater_window.hpp"
#include "bootstrap/window/win32/win32_gdi.hpp"

namespace mossgate {

namespace {

constexpr int BASE_POINTS = 10;
constexpr int TITLE_POINTS = 16;
constexpr int HERO_TITLE_POINTS = 18;
constexpr int BAR_HEIGHT = 18;

int CALLBACK note_family(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool font_installed(const wchar_t* face) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    const window_dc screen(nullptr);
    EnumFontFamiliesExW(screen.get(), &query, note_family, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

// The first installed face of `faces`; the system's message font when none is.
unique_font make_font(std::initializer_list<const wchar_t*> faces, int points, int weight,
                      UINT dpi) {
    LOGFONTW font{};
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        font = metrics.lfMessageFont;
    }
    for (const wchar_t* face : faces) {
        if (font_installed(face)) {
            lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
            break;
        }
    }
    font.lfHeight = -MulDiv(points, static_cast<int>(dpi), 72);
    font.lfWidth = 0;
    font.lfWeight = weight;
    font.lfItalic = FALSE;
    font.lfQuality = CLEARTYPE_QUALITY;
    font.lfCharSet = DEFAULT_CHARSET;
    return unique_font(CreateFontIndirectW(&font));
}

int line_height(HWND window, HFONT font) {
    const window_dc dc(window);
    const selected_object selection(dc.get(), font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.get(), &metrics);
    return metrics.tmHeight;
}

int wrapped_height(HWND window, HWND label, HFONT font, int width) {
    const int length = GetWindowTextLengthW(label);
    if (length == 0) return line_height(window, font);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(label, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    RECT rect{0, 0, width, 0};
    {
        const window_dc dc(window);
        const selected_object selection(dc.get(), font);
        // The same rule the STATIC control breaks its lines by.
        DrawTextW(dc.get(), text.c_str(), length, &rect,
                  DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_EDITCONTROL);
    }
    return std::max(static_cast<int>(rect.bottom - rect.top), line_height(window, font));
}

// One layout: the moves go to the system together at the end, top to bottom as the parts
// stand; `y` is where the next part starts.
class LayoutPass {
  public:
    LayoutPass(HWND window, const ViewControls& controls, const ViewFonts& fonts, UINT dpi)
        : window_(window), controls_(controls), fonts_(fonts), dpi_(dpi) {
        RECT client;
        GetClientRect(window_, &client);
        width_ = client.right;
        height_ = client.bottom;
        base_ = line_height(window_, fonts_.base.get());
        title_ = line_height(window_, fonts_.title.get());
    }

    Panels run() {
        moves_ = BeginDeferWindowPos(10);
        header();
        status_card();
        log_card();
        EndDeferWindowPos(moves_);
        return panels_;
    }

  private:
    int s(int pixels) const { return scaled(pixels, dpi_); }

    void place(HWND hwnd, int x, int y, int w, int h) {
        moves_ = DeferWindowPos(moves_, hwnd, nullptr, x, y, std::max(w, 0), std::max(h, 0),
                                SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    }

    // The art at the left, three text lines in the column that takes the width.
    void header() {
        const int outer = s(12);
        const int pad = s(12);
        const int hero = line_height(window_, fonts_.hero_title.get());
        const int art_w = s(art::HEADER_ART_WIDTH);
        const int art_h = s(art::HEADER_ART_HEIGHT);
        const int content = std::max(art_h, hero + s(2) + base_ + s(4) + base_);
        RECT& header = panels_.header;
        header = {outer, outer, width_ - outer, outer + content + 2 * pad};
        panels_.art = {header.left + pad, header.top + pad, header.left + pad + art_w,
                       header.top + pad + art_h};
        const int text_x = panels_.art.right + s(12);
        const int text_w = header.right - pad - text_x;
        y_ = header.top + pad;
        place(controls_.hero_title, text_x, y_, text_w, hero);
        y_ += hero + s(2);
        place(controls_.subtitle, text_x, y_, text_w, base_);
        y_ += base_ + s(4);
        place(controls_.version, text_x, y_, text_w, base_);
        y_ = header.bottom;
    }

    void status_card() {
        const int outer = s(12);
        const int pad = s(16);
        const int x = outer + pad;
        const int w = width_ - 2 * outer - 2 * pad;
        y_ += s(10);
        panels_.status_card = {outer, y_, width_ - outer, 0};
        y_ += pad;
        place(controls_.stage, x, y_, w, title_);
        y_ += title_ + s(6);
        const int detail_w = std::min(s(UpdaterWindow::DETAIL_WRAP_WIDTH), w);
        const int detail_h = wrapped_height(window_, controls_.detail, fonts_.base.get(), detail_w);
        place(controls_.detail, x, y_, detail_w, detail_h);
        y_ += detail_h + s(10);
        place(controls_.bar, x, y_, w, s(BAR_HEIGHT));
        y_ += s(BAR_HEIGHT) + s(8);
        place(controls_.progress_text, x, y_, w, base_);
        y_ += base_ + pad;
        panels_.status_card.bottom = y_;
    }

    // Takes all the height that is left.
    void log_card() {
        const int outer = s(12);
        const int pad = s(12);
        const int inner_w = width_ - 2 * outer - 2 * pad;
        y_ += s(10);
        const int log_min = line_height(window_, fonts_.log.get()) + 2 * s(10);
        const int bottom = std::max(height_ - outer, y_ + 2 * pad + title_ + s(8) + log_min);
        panels_.log_card = {outer, y_, width_ - outer, bottom};
        y_ += pad;
        place(controls_.log_heading, outer + pad, y_, inner_w, title_);
        y_ += title_ + s(8);
        panels_.log = {outer + pad, y_, outer + pad + inner_w, bottom - pad};
        place(controls_.log, outer + pad, y_, inner_w, bottom - pad - y_);
    }

    HWND window_;
    const ViewControls& controls_;
    const ViewFonts& fonts_;
    UINT dpi_;
    int width_ = 0;
    int height_ = 0;
    int base_ = 0;
    int title_ = 0;
    int y_ = 0;
    HDWP moves_ = nullptr;
    Panels panels_;
};

// The text stands 10 pixels inside the log view on every side.
void pad_log_text(HWND log, UINT dpi) {
    RECT client;
    GetClientRect(log, &client);
    const int pad = scaled(10, dpi);
    RECT text_rect{pad, pad, std::max(pad, static_cast<int>(client.right) - pad),
                   std::max(pad, static_cast<int>(client.bottom) - pad)};
    SendMessageW(log, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&text_rect));
}

}  // namespace

int scaled(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), 96);
}

// Windows 10 1607 and later know each window's DPI; older systems have one for the screen.
UINT window_dpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi) {
        if (const UINT dpi = get_dpi(hwnd)) return dpi;
    }
    const window_dc screen(nullptr);
    const int dpi = GetDeviceCaps(screen.get(), LOGPIXELSX);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

SIZE outer_size(int width, int height, DWORD style, UINT dpi) {
    using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = reinterpret_cast<AdjustFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    RECT rect{0, 0, width, height};
    if (adjust) {
        adjust(&rect, style, FALSE, 0, dpi);
    } else {
        AdjustWindowRectEx(&rect, style, FALSE, 0);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

ViewFonts make_fonts(UINT dpi) {
    ViewFonts fonts;
    fonts.base = make_font({L"Segoe UI"}, BASE_POINTS, FW_NORMAL, dpi);
    fonts.title =
        make_font({L"Bahnschrift SemiBold", L"Bahnschrift"}, TITLE_POINTS, FW_SEMIBOLD, dpi);
    fonts.hero_title =
        make_font({L"Bahnschrift SemiBold", L"Bahnschrift"}, HERO_TITLE_POINTS, FW_SEMIBOLD, dpi);
    fonts.log =
        make_font({L"Consolas", L"Lucida Console", L"Courier New"}, BASE_POINTS, FW_NORMAL, dpi);
    return fonts;
}

void apply_fonts(const ViewControls& controls, const ViewFonts& fonts) {
    const auto set = [](HWND hwnd, const unique_font& font) {
        if (hwnd) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    };
    set(controls.hero_title, fonts.hero_title);
    set(controls.subtitle, fonts.base);
    set(controls.version, fonts.base);
    set(controls.stage, fonts.title);
    set(controls.detail, fonts.base);
    set(controls.progress_text, fonts.base);
    set(controls.log_heading, fonts.title);
    set(controls.log, fonts.log);
    // The view's own padding is the whole gap to its text; a font brings margins of its own.
    if (controls.log) {
        SendMessageW(controls.log, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    }
}

Panels lay_out(HWND window, const ViewControls& controls, const ViewFonts& fonts, UINT dpi) {
    const Panels panels = LayoutPass(window, controls, fonts, dpi).run();
    pad_log_text(controls.log, dpi);
    // Controls that moved or changed their font are drawn anew, with the panels behind them.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    return panels;
}

}  // namespace mossgate
