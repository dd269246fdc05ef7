/*
 * Draws the progress window with plain Win32 controls and two window classes of its own, one for
 * the window and one for the bar. build creates the controls and binds the window's texts to them;
 * layout places them from font heights and DPI-scaled pixels and stores the panel rectangles that
 * paint fills. Both classes find their object through a pointer kept in GWLP_USERDATA from
 * WM_NCCREATE on, and a static proc passes messages to handle. The view's hwnd_ doubles as its
 * sign of life: it is cleared at WM_NCDESTROY, which ends the event loop and turns schedule and
 * layout into no-ops.
 */
#include "bootstrap/window/win32/win32_window_view.hpp"

#include <commctrl.h>
#include <oleacc.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "bootstrap/platform/platform.hpp"
#include "bootstrap/window/art_data.hpp"
#include "bootstrap/window/bar_geometry.hpp"

namespace mossgate {

namespace {

const wchar_t* const WINDOW_CLASS = L"MossgateWindow";
const wchar_t* const BAR_CLASS = L"MossgateProgressBar";
// Timer ids are counted per window, so this one cannot clash with the ids schedule hands out on
// the main window.
constexpr UINT_PTR BAR_TIMER = 1;
// Font sizes are in points and BAR_HEIGHT is in pixels at 96 DPI; make_font and scaled turn them
// into device pixels.
constexpr int BASE_POINTS = 10;
constexpr int TITLE_POINTS = 16;
constexpr int HERO_TITLE_POINTS = 18;
constexpr int BAR_HEIGHT = 18;
// The bar answers a screen reader's questions about its position on this scale.
constexpr int ACCESSIBLE_RANGE = 1000;
// IAccessible's interface id, spelled here: MinGW's libuuid and liboleacc both define
// IID_IAccessible, and a static link that pulls in both fails.
constexpr IID ACCESSIBLE_IID{
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The art keeps red in the high byte, while COLORREF keeps it in the low one: 0x112233 becomes
// 0x00332211.
COLORREF rgb(art::Rgb color) {
    return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

// Edit controls break lines at CR LF only.
std::wstring with_crlf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A break that already has its CR is left alone: "a\nb" becomes "a\r\nb", and "a\r\nb"
        // stays as it is.
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
        out += text[i];
    }
    return out;
}

void fill(HDC dc, const RECT& rect, COLORREF color) {
    const HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rect, brush);
    // GDI objects are limited per process, and this runs several times in every repaint, so the
    // brush must not outlive the call.
    DeleteObject(brush);
}

// Windows 10 1607 and later know each window's DPI; older systems have one for the screen.
UINT window_dpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up at run time, once: a direct import would keep the program from starting on a
    // system whose user32.dll lacks the function.
    static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi) {
        if (const UINT dpi = get_dpi(hwnd)) return dpi;
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // 96 DPI is the unscaled size, used when the screen gives no answer.
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The window size whose client area is `width` by `height` at `dpi`.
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
    // The adjusted rectangle starts left of and above zero, so the size is a difference. With
    // borders of 8 pixels, a client width of 620 gives -8 to 628, which is 636.
    return {rect.right - rect.left, rect.bottom - rect.top};
}

int CALLBACK note_family(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    // Zero stops the enumeration: one match is enough.
    return 0;
}

bool font_installed(const wchar_t* face) {
    LOGFONTW query{};
    // With this value the enumeration covers the face in any character set.
    query.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &query, note_family, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

// The first installed face of `faces`; the system's message font when none is.
HFONT make_font(std::initializer_list<const wchar_t*> faces, int points, int weight, UINT dpi) {
    // If the system's metrics cannot be read and no face is installed, the face name stays empty
    // and GDI picks a font itself.
    LOGFONTW font{};
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        font = metrics.lfMessageFont;
    }
    for (const wchar_t* face : faces) {
        // Asked beforehand because CreateFontIndirectW does not fail on an absent face; it quietly
        // substitutes another, and the later choices would never be tried.
        if (font_installed(face)) {
            lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
            break;
        }
    }
    // A negative height means the height of the characters without internal leading, which is what
    // a point size measures. 10 points give -13 at 96 DPI and -20 at 144.
    font.lfHeight = -MulDiv(points, static_cast<int>(dpi), 72);
    font.lfWidth = 0;
    font.lfWeight = weight;
    font.lfItalic = FALSE;
    font.lfQuality = CLEARTYPE_QUALITY;
    font.lfCharSet = DEFAULT_CHARSET;
    return CreateFontIndirectW(&font);
}

// Once per process; each window gets its icon of its own.
void register_class(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    // Registering a name twice fails, so a second window uses the class that is already there.
    if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &existing)) return;
    // No background brush is set: both classes answer WM_ERASEBKGND themselves and fill their
    // whole client area when painting.
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = name;
    if (!RegisterClassExW(&window_class)) throw std::runtime_error("RegisterClassExW failed");
}

}  // namespace

// Paints the art's rectangles into a 32-bit bitmap, later ones over earlier ones, and makes an
// icon of it. Returns null when the bitmap or the icon cannot be made; the caller owns the result
// and must call DestroyIcon.
HICON draw_app_icon() {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = art::ICON_SIZE;
    header.bV5Height = -art::ICON_SIZE;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // The masks put alpha, red, green and blue from the high byte down, matching the 0xFF000000 |
    // color written into the pixels below.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    const HDC screen = GetDC(nullptr);
    const HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                           DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (const art::Rect& r : art::ICON_RECTS) {
        // The right and bottom edges are exclusive: a rectangle from 2 to 5 covers pixels 2, 3 and
        // 4.
        for (int y = r.y1; y < r.y2; ++y) {
            for (int x = r.x1; x < r.x2; ++x) pixels[y * art::ICON_SIZE + x] = 0xFF000000 | r.color;
        }
    }
    const HBITMAP mask = CreateBitmap(art::ICON_SIZE, art::ICON_SIZE, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    const HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect makes copies of both bitmaps, so they are released here whether or not it
    // succeeded.
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

// The progress bar.

void Win32ProgressBar::create(HWND parent) {
    register_class(BAR_CLASS, proc);
    // Created with no size; the parent's layout places it. The last argument reaches proc in
    // WM_NCCREATE, which is how the window finds its object.
    hwnd_ = CreateWindowExW(0, BAR_CLASS, L"Ход выполнения", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                            parent, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd_) throw std::runtime_error("cannot create the progress bar");
}

void Win32ProgressBar::changed() const {
    // The setters work without a window too; they then just store the state. Nothing needs
    // erasing, since paint covers the whole bar.
    if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

void Win32ProgressBar::set_indeterminate(bool on) {
    indeterminate_ = on;
    changed();
}

void Win32ProgressBar::set_maximum(double maximum) {
    maximum_ = maximum;
    changed();
}

void Win32ProgressBar::set_value(double value) {
    value_ = value;
    changed();
}

void Win32ProgressBar::start_animation() {
    // Setting a running timer again would restart its interval and put off the next step.
    if (animating_) return;
    animating_ = true;
    if (hwnd_) SetTimer(hwnd_, BAR_TIMER, STEP_INTERVAL_MS, nullptr);
}

void Win32ProgressBar::stop_animation() {
    // steps_ is kept, so an animation started later goes on from the same step count.
    animating_ = false;
    if (hwnd_) KillTimer(hwnd_, BAR_TIMER);
    value_ = 0.0;
    changed();
}

LRESULT CALLBACK Win32ProgressBar::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* bar = reinterpret_cast<Win32ProgressBar*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages can come before the pointer is stored, and those get the default handling.
    if (!bar) return DefWindowProcW(hwnd, message, wparam, lparam);
    // CreateWindowExW has not returned yet, but handle already needs hwnd_ for this and the
    // following creation messages.
    if (message == WM_NCCREATE) bar->hwnd_ = hwnd;
    const LRESULT result = bar->handle(message, wparam, lparam);
    // This is the last message a window gets. The handle is cleared after handle has used it; from
    // then on the setters change only the stored state.
    if (message == WM_NCDESTROY) {
        bar->hwnd_ = nullptr;
        bar->animating_ = false;
    }
    return result;
}

LRESULT Win32ProgressBar::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_TIMER:
            // A timer with another id is not the bar's own and goes to the default handling.
            if (wparam != BAR_TIMER) break;
            ++steps_;
            // In indeterminate mode only the step count moves the bar; otherwise the running
            // animation also advances the value itself.
            if (!indeterminate_) value_ = bar::crept_value(value_, maximum_);
            changed();
            return 0;
        case WM_ERASEBKGND:
            // Claims the background is erased; paint fills all of it, and a separate erase would
            // flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = BeginPaint(hwnd_, &ps);
            RECT rect;
            GetClientRect(hwnd_, &rect);
            paint(dc, rect);
            EndPaint(hwnd_, &ps);
            return 0;
        }
        // Screen readers see a standard progress bar: the system's proxy asks these two.
        case WM_GETOBJECT:
            if (static_cast<LONG>(lparam) == static_cast<LONG>(OBJID_CLIENT)) {
                IAccessible* accessible = nullptr;
                if (SUCCEEDED(CreateStdAccessibleProxyW(hwnd_, L"msctls_progress32", OBJID_CLIENT,
                                                        ACCESSIBLE_IID,
                                                        reinterpret_cast<void**>(&accessible)))) {
                    const LRESULT object = LresultFromObject(ACCESSIBLE_IID, wparam, accessible);
                    // LresultFromObject holds a reference of its own, so the one obtained here is
                    // given back.
                    accessible->Release();
                    return object;
                }
            }
            break;
        case PBM_GETPOS: {
            // An indeterminate bar has no position to report, and the check on the maximum also
            // keeps the division below from a zero. A value of 30 out of 120 is reported as 250.
            if (indeterminate_ || maximum_ <= 0) return 0;
            return static_cast<LRESULT>(
                std::lround(std::clamp(value_ / maximum_, 0.0, 1.0) * ACCESSIBLE_RANGE));
        }
        case PBM_GETRANGE:
            if (auto* range = reinterpret_cast<PPBRANGE>(lparam)) {
                range->iLow = 0;
                range->iHigh = ACCESSIBLE_RANGE;
            }
            // A nonzero wparam asks for the low limit, zero for the high one; the range pointer is
            // optional.
            return wparam ? 0 : ACCESSIBLE_RANGE;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32ProgressBar::paint(HDC dc, const RECT& rect) const {
    fill(dc, rect, rgb(art::ACCENT_TROUGH));  // border and trough share one colour
    // One pixel on each side stays in the trough colour as the border, so a bar 18 high has 16
    // rows to fill.
    RECT inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    if (inner.bottom <= inner.top) return;
    const bar::Span span = bar::filled_span(indeterminate_, value_, maximum_, steps_,
                                            static_cast<int>(inner.right - inner.left));
    // The span counts from the inner left edge: with that edge at 1, an offset of 40 and a width
    // of 100 fill pixels 41 to 140.
    if (span.width > 0) {
        fill(dc,
             RECT{inner.left + span.offset, inner.top, inner.left + span.offset + span.width,
                  inner.bottom},
             rgb(art::ACCENT_BAR));
    }
}

// The log view.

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
    // An empty selection at the very end makes EM_REPLACESEL append instead of overwriting what
    // the user has selected.
    SendMessageW(hwnd_, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    const std::wstring line = with_crlf(platform::to_wide(text));
    // FALSE keeps the insertion out of the undo buffer.
    SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    // With nothing selected before, the caret simply stays at the end.
    if (start != end) SendMessageW(hwnd_, EM_SETSEL, start, static_cast<LPARAM>(end));
}

void Win32LogView::scroll_to_end() {
    SendMessageW(hwnd_, WM_VSCROLL, SB_BOTTOM, 0);
}

// The window.

Win32WindowView::~Win32WindowView() {
    // DestroyWindow runs WM_DESTROY and WM_NCDESTROY through handle before it returns. Fonts and
    // brushes go afterwards, because the controls use them until then.
    if (hwnd_) DestroyWindow(hwnd_);
    free_fonts();
    for (auto& [color, brush] : brushes_) DeleteObject(brush);
    if (icon_) DestroyIcon(icon_);
}

int Win32WindowView::scaled(int pixels) const {
    // Turns pixels at 96 DPI into device pixels, rounded to the nearest: 12 becomes 18 at 144 DPI,
    // and 10 becomes 13 at 120.
    return MulDiv(pixels, static_cast<int>(dpi_), 96);
}

void Win32WindowView::build(UpdaterWindow& window) {
    window_ = &window;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The icon: a refusal keeps the system's default one.
    icon_ = draw_app_icon();
    register_class(WINDOW_CLASS, proc);

    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // The window's DPI is known only once it exists, so it is created at the 96 DPI size and
    // resized below if that was wrong.
    const SIZE size = outer_size(UpdaterWindow::WIDTH, UpdaterWindow::HEIGHT, style, 96);
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, WINDOW_CLASS, L"Mossgate", style, CW_USEDEFAULT,
                            CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, this);
    if (!hwnd_) throw std::runtime_error("cannot create the window");
    if (icon_) {
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    }
    // The monitor the window opened on sets the scale.
    dpi_ = window_dpi(hwnd_);
    if (dpi_ != 96) {
        const SIZE scaled_size =
            outer_size(scaled(UpdaterWindow::WIDTH), scaled(UpdaterWindow::HEIGHT), style, dpi_);
        SetWindowPos(hwnd_, nullptr, 0, 0, scaled_size.cx, scaled_size.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    make_fonts();

    const LabelLook hero_title{rgb(art::TEXT), rgb(art::HERO)};
    const LabelLook hero_muted{rgb(art::HERO_MUTED_TEXT), rgb(art::HERO)};
    const LabelLook title{rgb(art::TEXT), rgb(art::CARD)};
    const LabelLook muted{rgb(art::MUTED_TEXT), rgb(art::CARD)};
    hero_title_ = label(L"Mossgate", hero_title);
    subtitle_ = label(L"Проверка обновлений и запуск лаунчера", hero_muted);
    version_ = label(L"", hero_muted);
    stage_ = label(L"", title);
    // SS_EDITCONTROL makes the label wrap as wrapped_height measures with DT_EDITCONTROL; without
    // the pair the reserved height could differ from the drawn text.
    detail_ = label(L"", muted, SS_EDITCONTROL);
    bar_.create(hwnd_);
    // The bar moves from the start, before the run has told any size; the first progress_mode
    // message replaces this state.
    bar_.set_indeterminate(true);
    bar_.set_maximum(100.0);
    bar_.set_value(0.0);
    bar_.start_animation();
    progress_text_ = label(L"", muted);
    // The heading stands right before the log view, so screen readers name the view by it.
    log_heading_ = label(L"Ход обновления", title);
    // ES_NOHIDESEL keeps a selection visible while the focus is elsewhere. Of the window's
    // controls, only this one has WS_TABSTOP, so the keyboard can reach the log to read and copy
    // it.
    const HWND log = CreateWindowExW(
        0, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL, 0, 0, 0,
        0, hwnd_, nullptr, instance, nullptr);
    if (!log) throw std::runtime_error("cannot create the log view");
    // No limit on what the log keeps (the default stops at 32K characters).
    SendMessageW(log, EM_SETLIMITTEXT, 0, 0);
    looks_[log] = {rgb(art::LOG_TEXT), rgb(art::LOG_BACKGROUND)};
    // layout does nothing until the log is attached, so this comes after the other controls exist
    // and after the log's creation is known to have worked.
    log_.attach(log);
    log_.set_read_only(true);
    apply_fonts();

    // bind calls the function at once, so each label gets its initial text here; for the detail
    // label that already runs layout, which needs the fonts and the attached log.
    const auto bind = [this](ChangeableText& text, HWND target) {
        text.bind([this, target](const std::string& value) {
            SetWindowTextW(target, platform::to_wide(value).c_str());
            // A detail of another length takes another number of lines.
            if (target == detail_) layout();
        });
    };
    bind(window.version_info_var, version_);
    bind(window.stage_var, stage_);
    bind(window.detail_var, detail_);
    bind(window.progress_text_var, progress_text_);
    // The window gets plain pointers to members of this view, which therefore has to outlive it.
    window.progress = &bar_;
    window.log_text = &log_;
    layout();
}

HWND Win32WindowView::label(const wchar_t* text, const LabelLook& look, DWORD extra_style) {
    // SS_NOPREFIX: an ampersand from a server text is shown, not taken as a mnemonic.
    const HWND hwnd = CreateWindowExW(
        0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | extra_style, 0, 0, 0, 0,
        hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) throw std::runtime_error("cannot create a label");
    // The colours are looked up by handle when the control asks for them in WM_CTLCOLORSTATIC.
    looks_[hwnd] = look;
    return hwnd;
}

void Win32WindowView::make_fonts() {
    // The controls still hold the old handles after this, so apply_fonts has to follow before they
    // draw again.
    free_fonts();
    fonts_.base = make_font({L"Segoe UI"}, BASE_POINTS, FW_NORMAL, dpi_);
    fonts_.title =
        make_font({L"Bahnschrift SemiBold", L"Bahnschrift"}, TITLE_POINTS, FW_SEMIBOLD, dpi_);
    fonts_.hero_title =
        make_font({L"Bahnschrift SemiBold", L"Bahnschrift"}, HERO_TITLE_POINTS, FW_SEMIBOLD, dpi_);
    fonts_.log =
        make_font({L"Consolas", L"Lucida Console", L"Courier New"}, BASE_POINTS, FW_NORMAL, dpi_);
}

void Win32WindowView::free_fonts() {
    for (HFONT font : {fonts_.base, fonts_.title, fonts_.hero_title, fonts_.log}) {
        if (font) DeleteObject(font);
    }
    // Cleared so that a second call, from the destructor or the next make_fonts, does not delete
    // the same handles again.
    fonts_ = {};
}

void Win32WindowView::apply_fonts() {
    const auto set = [](HWND hwnd, HFONT font) {
        // A control only borrows its font; the view keeps ownership and deletes it in free_fonts.
        if (hwnd) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    };
    set(hero_title_, fonts_.hero_title);
    set(subtitle_, fonts_.base);
    set(version_, fonts_.base);
    set(stage_, fonts_.title);
    set(detail_, fonts_.base);
    set(progress_text_, fonts_.base);
    set(log_heading_, fonts_.title);
    set(log_.hwnd(), fonts_.log);
    // The view's own padding is the whole gap to its text; a font brings margins of its own.
    if (log_.hwnd()) SendMessageW(log_.hwnd(), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
}

int Win32WindowView::line_height(HFONT font) const {
    const HDC dc = GetDC(hwnd_);
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // The borrowed context must get its former font back before release, or the view's font would
    // stay selected in it and could not be deleted properly.
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    return metrics.tmHeight;
}

int Win32WindowView::wrapped_height(HWND label_hwnd, HFONT font, int width) const {
    const int length = GetWindowTextLengthW(label_hwnd);
    // An empty label still takes one line, so the bar below does not jump when the first text
    // arrives.
    if (length == 0) return line_height(font);
    // One more character for the terminating null that GetWindowTextW writes; it is cut off again
    // afterwards.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(label_hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    const HDC dc = GetDC(hwnd_);
    const HGDIOBJ old = SelectObject(dc, font);
    // The width is given and DT_CALCRECT finds the height by moving the bottom edge; nothing is
    // drawn.
    RECT rect{0, 0, width, 0};
    // The same rule the STATIC control breaks its lines by.
    DrawTextW(dc, text.c_str(), length, &rect,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_EDITCONTROL);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    return std::max(static_cast<int>(rect.bottom - rect.top), line_height(font));
}

void Win32WindowView::layout() {
    // WM_SIZE arrives during creation, before the controls exist, and can arrive before build has
    // attached the log. Those calls end here, and build runs layout itself at its end.
    if (!hwnd_ || !log_.hwnd()) return;
    RECT client;
    GetClientRect(hwnd_, &client);
    const int width = client.right;
    const int height = client.bottom;
    const int outer = scaled(12);
    const int base = line_height(fonts_.base);
    const int title = line_height(fonts_.title);
    const int hero = line_height(fonts_.hero_title);
    // The moves are collected and carried out together by EndDeferWindowPos, so the controls do
    // not shift one after another on the screen.
    HDWP moves = BeginDeferWindowPos(10);
    const auto place = [&moves](HWND hwnd, int x, int y, int w, int h) {
        // DeferWindowPos may return another handle, and later calls must use that one. Sizes are
        // held at zero or above, as a narrow window can make the sums negative.
        moves = DeferWindowPos(moves, hwnd, nullptr, x, y, std::max(w, 0), std::max(h, 0),
                               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    };

    // Header: the art at the left, three text lines in the column that takes the width.
    const int header_pad = scaled(12);
    const int art_w = scaled(art::HEADER_ART_WIDTH);
    const int art_h = scaled(art::HEADER_ART_HEIGHT);
    // The header is as tall as the art or the text column, whichever is more. At 96 DPI with line
    // heights of 32 and 17, the text needs 32 + 2 + 17 + 4 + 17 = 72.
    const int header_content = std::max(art_h, hero + scaled(2) + base + scaled(4) + base);
    header_ = {outer, outer, width - outer, outer + header_content + 2 * header_pad};
    art_ = {header_.left + header_pad, header_.top + header_pad, header_.left + header_pad + art_w,
            header_.top + header_pad + art_h};
    const int text_x = art_.right + scaled(12);
    const int text_w = header_.right - header_pad - text_x;
    // From here y is the top edge of the next element; every block adds its own height and the gap
    // below it.
    int y = header_.top + header_pad;
    place(hero_title_, text_x, y, text_w, hero);
    y += hero + scaled(2);
    place(subtitle_, text_x, y, text_w, base);
    y += base + scaled(4);
    place(version_, text_x, y, text_w, base);

    // Status card.
    const int card_pad = scaled(16);
    const int card_x = outer + card_pad;
    const int card_w = width - 2 * outer - 2 * card_pad;
    y = header_.bottom + scaled(10);
    status_card_.left = outer;
    status_card_.top = y;
    status_card_.right = width - outer;
    y += card_pad;
    place(stage_, card_x, y, card_w, title);
    y += title + scaled(6);
    // The detail wraps at 560 scaled pixels or at the card's width, whichever is less. At 96 DPI a
    // client width of 620 leaves 564, so 560 applies; a width of 560 leaves 504.
    const int detail_w = std::min(scaled(UpdaterWindow::DETAIL_WRAP_WIDTH), card_w);
    // This height varies with the text and pushes down everything below it, which is why a new
    // detail text needs a whole layout.
    const int detail_h = wrapped_height(detail_, fonts_.base, detail_w);
    place(detail_, card_x, y, detail_w, detail_h);
    y += detail_h + scaled(10);
    place(bar_.hwnd(), card_x, y, card_w, scaled(BAR_HEIGHT));
    y += scaled(BAR_HEIGHT) + scaled(8);
    place(progress_text_, card_x, y, card_w, base);
    y += base + card_pad;
    // The card's bottom follows from its content, so it is known only here; paint reads the
    // finished rectangle.
    status_card_.bottom = y;

    // Log card: takes all the height that is left.
    const int log_pad = scaled(12);
    y += scaled(10);
    const int log_min = line_height(fonts_.log) + 2 * scaled(10);
    // In a window too low for it, the card reaches past the bottom edge and is cut off, rather
    // than shrinking the log below one text line and its padding.
    const int log_bottom = std::max(height - outer, y + 2 * log_pad + title + scaled(8) + log_min);
    log_card_ = {outer, y, width - outer, log_bottom};
    y += log_pad;
    place(log_heading_, outer + log_pad, y, width - 2 * outer - 2 * log_pad, title);
    y += title + scaled(8);
    const int log_h = log_card_.bottom - log_pad - y;
    place(log_.hwnd(), outer + log_pad, y, width - 2 * outer - 2 * log_pad, log_h);
    EndDeferWindowPos(moves);

    // The text stands 10 pixels inside the view on every side.
    RECT log_client;
    // Must come after EndDeferWindowPos, since the text rectangle is derived from the view's new
    // client size and has to be set anew whenever that changes.
    GetClientRect(log_.hwnd(), &log_client);
    const int pad = scaled(10);
    RECT text_rect{pad, pad, std::max(pad, static_cast<int>(log_client.right) - pad),
                   std::max(pad, static_cast<int>(log_client.bottom) - pad)};
    SendMessageW(log_.hwnd(), EM_SETRECT, 0, reinterpret_cast<LPARAM>(&text_rect));
    // Controls that moved or changed their font are drawn anew, with the panels behind them.
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// Fills the panels from the rectangles of the last layout, back to front. WS_CLIPCHILDREN on the
// window keeps these fills off the controls.
void Win32WindowView::paint(HDC dc) const {
    RECT client;
    GetClientRect(hwnd_, &client);
    // The outer panel covers the whole window; the header shares its colour.
    fill(dc, client, rgb(art::HERO));
    fill(dc, status_card_, rgb(art::CARD));
    fill(dc, log_card_, rgb(art::CARD));
    for (const art::Rect& r : art::header_art_rects()) {
        // Each edge is scaled by itself, so neighbours that share an edge still meet: at 120 DPI
        // an edge at 3 lands on 4 for both, with no gap from rounded widths.
        fill(dc,
             RECT{art_.left + scaled(r.x1), art_.top + scaled(r.y1), art_.left + scaled(r.x2),
                  art_.top + scaled(r.y2)},
             rgb(r.color));
    }
}

// The system uses the returned brush after the message handler has returned, so it cannot be a
// temporary; one is kept per colour until the destructor.
HBRUSH Win32WindowView::brush_for(COLORREF color) {
    auto found = brushes_.find(color);
    if (found == brushes_.end()) found = brushes_.emplace(color, CreateSolidBrush(color)).first;
    return found->second;
}

LRESULT CALLBACK Win32WindowView::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // Set here because WM_CREATE and WM_SIZE reach handle before CreateWindowExW returns its
        // result to build.
        static_cast<Win32WindowView*>(create->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* view = reinterpret_cast<Win32WindowView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!view || !view->hwnd_) return DefWindowProcW(hwnd, message, wparam, lparam);
    return view->handle(message, wparam, lparam);
}

LRESULT Win32WindowView::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            // The close button, Alt+F4 and the system menu all ask the window's close rule.
            if (window_) window_->_on_close();
            // The default handling would destroy the window; returning here leaves that to
            // _on_close, which may keep it open.
            return 0;
        case WM_TIMER: {
            const auto found = timers_.find(wparam);
            if (found == timers_.end()) break;
            // Win32 timers repeat, so the first tick ends the timer to make it one-shot.
            KillTimer(hwnd_, wparam);
            // The action is taken out of the map before it runs: it may schedule another timer or
            // destroy the window, which clears timers_, and either would disturb an action still
            // stored there.
            const std::function<void()> action = std::move(found->second);
            timers_.erase(found);
            action();
            return 0;
        }
        case WM_SIZE:
            layout();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            // The minimum is meant for the client area, while the system wants the outer size, so
            // the frame is added at the current DPI.
            const SIZE minimum =
                outer_size(scaled(UpdaterWindow::MIN_WIDTH), scaled(UpdaterWindow::MIN_HEIGHT),
                           static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), dpi_);
            info->ptMinTrackSize = {minimum.cx, minimum.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            dpi_ = LOWORD(wparam);
            // Fonts come before the new size, because SetWindowPos sends WM_SIZE and the layout it
            // triggers measures with them.
            make_fonts();
            apply_fonts();
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            // Needed when the suggested size equals the present one: no WM_SIZE comes then, but
            // the fonts and scale have changed.
            layout();
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = BeginPaint(hwnd_, &ps);
            paint(dc);
            EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT: {
            // A read-only edit control asks through WM_CTLCOLORSTATIC, not WM_CTLCOLOREDIT, so the
            // two messages share one lookup that covers the log as well as the labels.
            const auto found = looks_.find(reinterpret_cast<HWND>(lparam));
            if (found == looks_.end()) break;
            const auto dc = reinterpret_cast<HDC>(wparam);
            SetTextColor(dc, found->second.text);
            SetBkColor(dc, found->second.background);
            // SetBkColor colours the cells behind the text and the brush fills the rest, so both
            // must use the same colour.
            return reinterpret_cast<LRESULT>(brush_for(found->second.background));
        }
        case WM_DESTROY:
            // Actions still waiting are dropped while the handle is valid for KillTimer, so none
            // of them runs for a destroyed window.
            for (const auto& [id, action] : timers_) KillTimer(hwnd_, id);
            timers_.clear();
            break;
        case WM_NCDESTROY:
            ended();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32WindowView::ended() {
    // With the pointer gone, no later message can reach this object through the old handle.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    log_.attach(nullptr);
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

namespace {

struct DialogContext {
    HWND* open = nullptr;
};

HRESULT CALLBACK dialog_events(HWND hwnd, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
    auto* context = reinterpret_cast<DialogContext*>(data);
    if (context->open) {
        // Keeps question_ equal to the dialog's handle exactly while it is open, which is what
        // end_question tests.
        if (notification == TDN_CREATED) *context->open = hwnd;
        if (notification == TDN_DESTROYED) *context->open = nullptr;
    }
    return S_OK;
}

}  // namespace

bool Win32WindowView::task_dialog(const std::string& title, const std::string& text,
                                  bool question) {
    const std::wstring wide_title = platform::to_wide(title);
    const std::wstring wide_text = platform::to_wide(text);
    // The buttons carry their own texts, so they read in Russian on any system.
    const std::array<TASKDIALOG_BUTTON, 2> yes_no{{{IDYES, L"Да"}, {IDNO, L"Нет"}}};
    const std::array<TASKDIALOG_BUTTON, 1> ok{{{IDOK, L"OK"}}};
    // The dialog reads this local through lpCallbackData; that holds because TaskDialogIndirect
    // returns only after the dialog is gone. An error box passes null, so end_question never
    // closes it.
    DialogContext context{question ? &question_ : nullptr};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = hwnd_;
    config.hInstance = GetModuleHandleW(nullptr);
    // Cancellation lets Esc and the close button end the box although it has no Cancel button.
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW | TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = wide_title.c_str();
    config.pszContent = wide_text.c_str();
    if (question) {
        // The structure keeps hMainIcon and pszMainIcon in one union; this flag says the handle is
        // the one in use.
        config.dwFlags |= TDF_USE_HICON_MAIN;
        config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
        config.pButtons = yes_no.data();
        config.cButtons = static_cast<UINT>(yes_no.size());
        // No is the default, so an absent-minded Enter does not close the window during a run.
        config.nDefaultButton = IDNO;
    } else {
        config.pszMainIcon = TD_ERROR_ICON;
        config.pButtons = ok.data();
        config.cButtons = static_cast<UINT>(ok.size());
        config.nDefaultButton = IDOK;
    }
    config.pfCallback = dialog_events;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&context);
    int pressed = 0;
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
        // Without common controls 6 the system's plain box still asks, in its own language.
        pressed = MessageBoxW(
            hwnd_, wide_text.c_str(), wide_title.c_str(),
            question ? MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 : MB_OK | MB_ICONERROR);
    }
    // Anything but Yes counts as No, including a cancelled box, which reports IDCANCEL.
    return pressed == IDYES;
}

bool Win32WindowView::ask_yes_no(const std::string& title, const std::string& text) {
    return task_dialog(title, text, true);
}

void Win32WindowView::show_error(const std::string& title, const std::string& text) {
    task_dialog(title, text, false);
}

void Win32WindowView::end_question() {
    // Clicks No for the user. ask_yes_no does not return at once: it does so after the caller,
    // such as a poll running inside the dialog's own message loop, has returned.
    if (question_) SendMessageW(question_, TDM_CLICK_BUTTON, IDNO, 0);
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
