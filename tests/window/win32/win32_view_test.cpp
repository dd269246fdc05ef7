// The Win32 view against a real window, in process (under Wine on a virtual screen): texts,
// pixels read back from the window, the close question and the two ends, resizing and DPI, Esc,
// the taskbar button, the events screen readers follow, the high-contrast look and the owner of
// the elevation prompt.
// Wine draws task dialogs with ordinary child controls, so a test can read and press their
// buttons; on Windows they are drawn in one surface.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/window/art_data.hpp"
#include "bootstrap/window/win32/win32_gdi.hpp"
#include "bootstrap/window/win32/win32_window_view.hpp"

namespace mossgate {
namespace {

// The length excludes the terminating null, so the buffer gets one more character and is cut back
// afterwards. Called from another thread, as BoxPlayer does, this waits until the thread that owns
// the window handles messages.
std::wstring text_of(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Runs the UI thread's messages until `done` holds or `limit_ms` passes.
bool pump_until(const std::function<bool()>& done, int limit_ms = 5000) {
    // A steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG message;
        // Drains all waiting messages before `done` is asked again. The limit is checked only
        // between such rounds, so a handler that blocks, such as one with a modal box open, delays
        // it.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(2);
    }
    return true;
}

// The limit lies one second past the end, so normally the condition ends the wait and the result
// needs no check.
void pump_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pump_until([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

// The client area as 0xRRGGBB pixels, row by row.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    // The top byte of a pixel is not part of the colour and is masked off. Coordinates are not
    // checked, so they must lie inside the capture: at width 620, the point (2, 2) is element
    // 1242.
    art::Rgb at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)] &
               0xFFFFFF;
    }
};

Capture capture(HWND hwnd) {
    RECT client;
    GetClientRect(hwnd, &client);
    Capture shot;
    shot.width = client.right;
    shot.height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const window_dc screen(hwnd);
    const unique_memory_dc memory(CreateCompatibleDC(screen.get()));
    const unique_bitmap bitmap(
        CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    {
        const selected_object selected(memory.get(), bitmap.get());
        BitBlt(memory.get(), 0, 0, shot.width, shot.height, screen.get(), 0, 0, SRCCOPY);
        GdiFlush();
    }
    const auto* data = static_cast<const std::uint32_t*>(bits);
    shot.pixels.assign(
        data, data + static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
    return shot;
}

// Keeps a capture as a BMP beside the test program, for a person to look at.
std::filesystem::path save_bmp(const Capture& shot, const std::string& name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto path = std::filesystem::path(self).parent_path() / (name + ".bmp");
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = shot.width;
    // Top row first, matching the order of the pixels in the capture.
    header.biHeight = -shot.height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    const auto bytes = static_cast<DWORD>(shot.pixels.size() * 4);
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(header);
    // For a 620 x 420 capture the headers take 14 + 40 = 54 bytes and the pixels 620 * 420 * 4 =
    // 1041600, so the size is 1041654.
    file.bfSize = file.bfOffBits + bytes;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&header), sizeof(header));
    out.write(reinterpret_cast<const char*>(shot.pixels.data()), bytes);
    std::printf("screenshot: %s\n", path.string().c_str());
    return path;
}

// The smallest client area the user can drag the window to, with the frame the system gives
// a window of this style at `dpi`.
std::pair<int, int> minimum_client(HWND hwnd, UINT dpi) {
    MINMAXINFO limits{};
    // Asks the window procedure for its limits, as the system does during a drag. The answer is an
    // outer size, so the frame is taken off below.
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    // Looked up at run time because a system may lack this function, and linking to it would then
    // keep the program from starting. The fallback measures the frame without regard to `dpi`.
    const auto adjust = reinterpret_cast<AdjustFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    // An empty client area grows into just the frame: left and top turn negative, and right minus
    // left is the width of both sides together.
    RECT frame{0, 0, 0, 0};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    if (adjust) {
        adjust(&frame, style, FALSE, 0, dpi);
    } else {
        AdjustWindowRectEx(&frame, style, FALSE, 0);
    }
    return {limits.ptMinTrackSize.x - (frame.right - frame.left),
            limits.ptMinTrackSize.y - (frame.bottom - frame.top)};
}

// Mapping two points converts both corners from screen to parent client coordinates, the same
// system that a capture uses.
RECT child_rect(HWND parent, HWND child) {
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// A task dialog of this thread's windows, and its buttons' texts.
struct Dialog {
    // Null when no box is open.
    HWND hwnd = nullptr;
    std::vector<std::wstring> buttons;
    std::wstring texts;  // every child's text, joined
};

// Gives a snapshot of the first visible dialog of the thread, and may be called from another
// thread. The box can close at any moment afterwards, so the handle may already be stale when it
// is used.
Dialog find_dialog(DWORD thread) {
    Dialog found;
    EnumThreadWindows(
        thread,
        [](HWND hwnd, LPARAM data) -> BOOL {
            wchar_t name[64];
            GetClassNameW(hwnd, name, 64);
            // TRUE goes on to the next window. Hidden dialogs are passed over, since a box exists
            // for a moment before it is shown.
            if (std::wstring(name) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
            auto* dialog = reinterpret_cast<Dialog*>(data);
            dialog->hwnd = hwnd;
            // The API takes plain function pointers, so the lambdas can't capture anything and the
            // result travels through the LPARAM.
            EnumChildWindows(
                hwnd,
                [](HWND child, LPARAM inner) -> BOOL {
                    auto* d = reinterpret_cast<Dialog*>(inner);
                    wchar_t child_class[64];
                    GetClassNameW(child, child_class, 64);
                    const std::wstring text = text_of(child);
                    if (std::wstring(child_class) == L"Button" && IsWindowVisible(child)) {
                        d->buttons.push_back(text);
                    }
                    // Texts are taken from hidden children too, while the button list holds only
                    // visible ones. The separator keeps neighbouring texts from running together
                    // in a search.
                    d->texts += text + L"|";
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(dialog));
            // Ends the enumeration, so a second open dialog would not be seen.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Plays the user at the boxes from another thread: every new box is handed to `meet`.
class BoxPlayer {
  public:
    // `meet` runs on the player's own thread, so it should act on windows by posting messages.
    BoxPlayer(DWORD ui_thread, std::function<void(const Dialog&)> meet)
        : thread_([this, ui_thread, meet = std::move(meet)] {
              HWND last = nullptr;
              while (!stop_) {
                  const Dialog dialog = find_dialog(ui_thread);
                  // The same handle is not handed over twice in a row, so a box left open is met
                  // once. A box without buttons is still being built and is tried again on the
                  // next round.
                  if (dialog.hwnd && dialog.hwnd != last && !dialog.buttons.empty()) {
                      last = dialog.hwnd;
                      meet(dialog);
                  }
                  Sleep(10);
              }
          }) {}
    // Joining also waits for a `meet` in progress, so what it captured by reference must live
    // longer than the player, and it must return in the end.
    ~BoxPlayer() {
        stop_ = true;
        thread_.join();
    }

  private:
    // Declared before the thread, so it is initialised before the thread first reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Posted and not sent, so the player never waits for the UI thread. The button is given by its id,
// such as IDYES, and the dialog handles it like a real click.
void press(const Dialog& dialog, int button) {
    PostMessageW(dialog.hwnd, TDM_CLICK_BUTTON, static_cast<WPARAM>(button), 0);
}

class Win32ViewTest : public ::testing::Test {
  protected:
    void SetUp() override { open(); }
    void TearDown() override {
        window.reset();
        view.reset();
    }
    // A new window in place of the fixture's, with `system` behind it.
    void open(Win32ViewSystem system = {}) {
        TearDown();
        view = std::make_unique<Win32WindowView>(std::move(system));
        window =
            std::make_unique<UpdaterWindow>("https://example.invalid/mossgate/mg-app.zip", *view);
        ShowWindow(view->hwnd(), SW_SHOWNORMAL);
        UpdateWindow(view->hwnd());
        pump_for(50);
    }
    void apply(const std::vector<ProgressMessage>& messages) {
        for (const auto& m : messages) window->_post(m.kind, m.payload);
        window->_poll_queue();
        pump_for(30);
    }
    // Releases a worker held by hold_worker.
    void release_worker() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
    void hold_worker() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return released; });
    }

    std::unique_ptr<Win32WindowView> view;
    std::unique_ptr<UpdaterWindow> window;
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
};

TEST_F(Win32ViewTest, OpensWithItsTitleSizesIconAndFirstTexts) {
    const HWND hwnd = view->hwnd();
    EXPECT_EQ(text_of(hwnd), L"Mossgate");
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 620);
    EXPECT_EQ(client.bottom, 420);
    EXPECT_EQ(minimum_client(hwnd, 96), std::make_pair(560, 380));
    EXPECT_EQ(text_of(view->stage_line()), L"Подготовка...");
    EXPECT_EQ(text_of(view->detail_line()), L"Запуск обновлятора Mossgate");
    EXPECT_EQ(text_of(view->progress_text()), L"");
    EXPECT_EQ(text_of(view->version_line()), L"mg 0.2.0 | сервер: ...");
    EXPECT_TRUE(view->progress_bar().indeterminate());
    EXPECT_TRUE(view->progress_bar().animating());
    const long long steps = view->progress_bar().steps();
    pump_for(100);
    EXPECT_GT(view->progress_bar().steps(), steps) << "the bar moves from the first show";

    // Both icons are the drawn one.
    for (const WPARAM which : {ICON_BIG, ICON_SMALL}) {
        const auto icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, which, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAPINFO bits_info{};
        bits_info.bmiHeader.biSize = sizeof(bits_info.bmiHeader);
        bits_info.bmiHeader.biWidth = 32;
        bits_info.bmiHeader.biHeight = -32;
        bits_info.bmiHeader.biPlanes = 1;
        bits_info.bmiHeader.biBitCount = 32;
        std::vector<std::uint32_t> pixels(32 * 32);
        const unique_bitmap color(info.hbmColor);
        const unique_bitmap mask(info.hbmMask);
        GetDIBits(window_dc(nullptr).get(), color.get(), 0, 32, pixels.data(), &bits_info,
                  DIB_RGB_COLORS);
        const auto px = [&](int x, int y) {
            return pixels[static_cast<std::size_t>(y * 32 + x)] & 0xFFFFFF;
        };
        EXPECT_EQ(px(0, 0), 0x0C1511u);
        EXPECT_EQ(px(15, 15), 0x3CAA70u);
        EXPECT_EQ(px(11, 15), 0xF4FFF8u);
        EXPECT_EQ(px(21, 21), 0xC8742Au);
        EXPECT_EQ(px(23, 23), 0xE08A3Cu);
    }
}

TEST_F(Win32ViewTest, MessagesReachTheControls) {
    // The ampersand and the tags in the detail text must arrive unchanged, neither dropped nor
    // read as markup.
    apply({{"stage", std::string("Скачивание обновления")},
           {"detail", std::string("Загружаю новый пакет лаунчера & <b>теги</b>")},
           {"version_info", std::string("mg 0.2.0 | client: 1.0.0 | server: 2.0.0")},
           {"progress_mode", ProgressMode{"determinate", 100.0}},
           {"progress_value", 42.5},
           {"progress_text", std::string("42.5%")},
           {"log", std::string("[10:00:00] Первая строка")},
           {"log", std::string("[10:00:01] две\nстроки")}});
    EXPECT_EQ(text_of(view->stage_line()), L"Скачивание обновления");
    EXPECT_EQ(text_of(view->detail_line()), L"Загружаю новый пакет лаунчера & <b>теги</b>");
    EXPECT_EQ(text_of(view->version_line()), L"mg 0.2.0 | client: 1.0.0 | server: 2.0.0");
    EXPECT_EQ(text_of(view->progress_text()), L"42.5%");
    // An edit control breaks lines at CR LF, so a bare line feed inside a message is converted,
    // and each message ends with one of its own.
    EXPECT_EQ(text_of(view->log_view()),
              L"[10:00:00] Первая строка\r\n[10:00:01] две\r\nстроки\r\n");
    EXPECT_FALSE(view->progress_bar().indeterminate());
    EXPECT_FALSE(view->progress_bar().animating());
    // The view's bar keeps the fraction, while the native position read below is in tenths of a
    // percent: 42.5 of 100 becomes 425.
    EXPECT_EQ(view->progress_bar().value(), 42.5);
    // Screen readers see the bar as a progress bar with its position.
    EXPECT_EQ(SendMessageW(view->progress_bar().hwnd(), PBM_GETPOS, 0, 0), 425);
    // The log view is read-only, can take the focus and keeps its selection for copying.
    const LONG_PTR style = GetWindowLongPtrW(view->log_view(), GWL_STYLE);
    EXPECT_TRUE(style & ES_READONLY);
    EXPECT_TRUE(style & WS_TABSTOP);
}

TEST_F(Win32ViewTest, LogKeepsEveryLineAndShowsTheNewest) {
    std::wstring expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string line =
            "[12:00:00] строка " + std::to_string(i) + " с текстом для переноса";
        window->_append_log(line);
        expected += platform::to_wide(line) + L"\r\n";
    }
    pump_for(30);
    EXPECT_EQ(text_of(view->log_view()), expected) << "beyond the edit control's default limit";
    const int lines = static_cast<int>(SendMessageW(view->log_view(), EM_GETLINECOUNT, 0, 0));
    const int first =
        static_cast<int>(SendMessageW(view->log_view(), EM_GETFIRSTVISIBLELINE, 0, 0));
    RECT text_rect;
    SendMessageW(view->log_view(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text_rect));
    TEXTMETRICW metrics{};
    {
        const window_dc dc(view->log_view());
        const auto font = reinterpret_cast<HFONT>(SendMessageW(view->log_view(), WM_GETFONT, 0, 0));
        const selected_object selected(dc.get(), font);
        GetTextMetricsW(dc.get(), &metrics);
    }
    const int visible = (text_rect.bottom - text_rect.top) / metrics.tmHeight;
    EXPECT_GE(first + visible, lines - 1) << "the last line is in view";
    EXPECT_EQ(text_rect.left, 10);
    EXPECT_EQ(text_rect.top, 10);
}

TEST_F(Win32ViewTest, CapturedPixelsShowPanelsArtBarAndLog) {
    // A determinate bar stands still, and at half its range the left end is filled and the right
    // end empty, so fixed points can be sampled.
    apply({{"progress_mode", ProgressMode{"determinate", 100.0}}, {"progress_value", 50.0}});
    const HWND hwnd = view->hwnd();
    Capture shot = capture(hwnd);
    const RECT art = view->header_art_rect();
    const RECT bar = child_rect(hwnd, view->progress_bar().hwnd());
    const RECT log = child_rect(hwnd, view->log_view());
    EXPECT_EQ(art.right - art.left, 96);
    EXPECT_EQ(art.bottom - art.top, 72);
    // Most samples lie a few pixels inside an area, so that borders and rounding don't decide the
    // result.
    EXPECT_EQ(shot.at(2, 2), art::HERO);                              // outer panel
    EXPECT_EQ(shot.at(art.left + 9, art.top + 9), art::BLOCK_GREEN);  // top-left block
    EXPECT_EQ(shot.at(art.left + 31, art.top + 9), art::BLOCK_BROWN);
    EXPECT_EQ(shot.at(art.left + 9, art.top + 8 + 14), art::BLOCK_BAND);
    EXPECT_EQ(shot.at(art.left + 2, art.top + 2), art::HERO);  // art background
    EXPECT_EQ(shot.at(bar.left + 3, (bar.top + bar.bottom) / 2), art::ACCENT_BAR);
    EXPECT_EQ(shot.at(bar.right - 3, (bar.top + bar.bottom) / 2), art::ACCENT_TROUGH);
    EXPECT_EQ(shot.at(bar.left, bar.top), art::ACCENT_TROUGH);  // the border
    EXPECT_EQ(shot.at(log.left + 3, log.bottom - 3), art::LOG_BACKGROUND);
    EXPECT_EQ(shot.at(bar.left - 4, bar.top), art::CARD);  // status card
    save_bmp(shot, "win32_view_96dpi");
}

TEST_F(Win32ViewTest, ExtraSizeGoesToTheLogAndTheContentColumn) {
    const HWND hwnd = view->hwnd();
    const RECT log_before = child_rect(hwnd, view->log_view());
    const RECT bar_before = child_rect(hwnd, view->progress_bar().hwnd());
    const RECT art_before = view->header_art_rect();
    RECT outer;
    GetWindowRect(hwnd, &outer);
    // The frame keeps its thickness, so 280 more outside means exactly 280 more in the client
    // area.
    SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left + 280,
                 outer.bottom - outer.top + 280, SWP_NOMOVE | SWP_NOZORDER);
    pump_for(30);
    const RECT log_after = child_rect(hwnd, view->log_view());
    const RECT bar_after = child_rect(hwnd, view->progress_bar().hwnd());
    // All the extra height must land in the log, while the extra width goes to both the log and
    // the bar.
    EXPECT_EQ((log_after.bottom - log_after.top) - (log_before.bottom - log_before.top), 280);
    EXPECT_EQ((log_after.right - log_after.left) - (log_before.right - log_before.left), 280);
    EXPECT_EQ((bar_after.right - bar_after.left) - (bar_before.right - bar_before.left), 280);
    EXPECT_EQ(bar_after.bottom - bar_after.top, bar_before.bottom - bar_before.top);
    EXPECT_EQ(bar_after.top, bar_before.top);
    const RECT art_after = view->header_art_rect();
    // The picture neither moves nor stretches when the window grows.
    EXPECT_TRUE(EqualRect(&art_before, &art_after));
    const RECT detail = child_rect(hwnd, view->detail_line());
    // The detail line has a width limit of its own, which holds although the client area is now
    // 900 wide.
    EXPECT_LE(detail.right - detail.left, 560);
}

TEST_F(Win32ViewTest, LongDetailWrapsWithinItsWidthAndPushesTheBarDown) {
    const HWND hwnd = view->hwnd();
    // Measured while the text still fits on one line, as the base for the growth below.
    const RECT detail_one = child_rect(hwnd, view->detail_line());
    const RECT bar_one = child_rect(hwnd, view->progress_bar().hwnd());
    std::string text;
    // Twelve repeats of 30 characters make 360, far more than one line of 560 pixels holds.
    for (int i = 0; i < 12; ++i) text += "Не удалось скачать обновление ";
    apply({{"detail", text}});
    const RECT detail_many = child_rect(hwnd, view->detail_line());
    const RECT bar_many = child_rect(hwnd, view->progress_bar().hwnd());
    EXPECT_EQ(detail_many.left, detail_one.left) << "aligned left";
    EXPECT_LE(detail_many.right - detail_many.left, 560);
    const int grew = (detail_many.bottom - detail_many.top) - (detail_one.bottom - detail_one.top);
    EXPECT_GT(grew, 0);
    // The spacing stays the same, so the bar moves down by exactly the height the detail line
    // gained.
    EXPECT_EQ(bar_many.top - bar_one.top, grew);
}

TEST_F(Win32ViewTest, MovingToA144DpiMonitorRescalesTheWindow) {
    const HWND hwnd = view->hwnd();
    RECT client;
    GetClientRect(hwnd, &client);
    // The height at the first DPI, before the fonts are made anew.
    const int title_before =
        child_rect(hwnd, view->stage_line()).bottom - child_rect(hwnd, view->stage_line()).top;
    // What Windows sends when the window moves to a monitor of 144 DPI: the new DPI and the
    // rectangle it suggests for the same size in the new scale.
    RECT suggested{0, 0, 930, 630};
    // 930 x 630 is the client size of 620 x 420 times 1.5; this adds the frame around it.
    AdjustWindowRectEx(&suggested, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                       0);
    // Adding the frame made left and top negative. The shift puts the corner at 0, 0 and keeps the
    // size.
    OffsetRect(&suggested, -suggested.left, -suggested.top);
    // Sent and not posted, because the message carries a pointer to a local rectangle that must be
    // valid while it is handled.
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    pump_for(50);
    EXPECT_EQ(view->dpi(), 144u);
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 930);
    EXPECT_EQ(client.bottom, 630);
    const RECT art = view->header_art_rect();
    EXPECT_EQ(art.right - art.left, 144);
    EXPECT_EQ(art.bottom - art.top, 108);
    EXPECT_EQ(art.left, 36) << "paddings of 12 and 12 at 1.5x";
    const RECT stage = child_rect(hwnd, view->stage_line());
    EXPECT_GT(stage.bottom - stage.top, title_before) << "fonts grow with the scale";
    // The minimum scales as well: 560 * 1.5 = 840 and 380 * 1.5 = 570.
    EXPECT_EQ(minimum_client(hwnd, 144), std::make_pair(840, 570));

    const Capture shot = capture(hwnd);
    // The second block's left edge is at 30 * 1.5 = 45 inside the art.
    EXPECT_EQ(shot.at(art.left + 46, art.top + 13), art::BLOCK_BROWN);
    // The point at 43 is still background and the one at 46 is already brown, which pins the
    // block's edge at 45 closely.
    EXPECT_EQ(shot.at(art.left + 43, art.top + 13), art::HERO);
    const RECT log = child_rect(hwnd, view->log_view());
    EXPECT_EQ(shot.at(log.left + 5, log.bottom - 5), art::LOG_BACKGROUND);
    RECT text_rect;
    SendMessageW(view->log_view(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text_rect));
    // The inner margin of 10 pixels at 1.5x.
    EXPECT_EQ(text_rect.left, 15);
    save_bmp(shot, "win32_view_144dpi");
}

TEST_F(Win32ViewTest, CloseQuestionAnsweredNoKeepsWindowBarAndRun) {
    std::wstring seen;
    // The question box keeps the UI thread in a message loop of its own, so the answer has to come
    // from another thread.
    BoxPlayer player(GetCurrentThreadId(), [&](const Dialog& dialog) {
        seen = dialog.texts;
        EXPECT_EQ(dialog.buttons, (std::vector<std::wstring>{L"Да", L"Нет"}));
        press(dialog, IDNO);
    });
    // Taken before the question opens, so the later comparison shows that the bar went on moving.
    const long long steps = view->progress_bar().steps();
    // Alt+F4 and the close button arrive as the system's close command.
    PostMessageW(view->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    // Waits both for the box to have been met and for it to be gone, since the player notes its
    // texts before it presses the button.
    pump_until([&] { return !seen.empty() && !find_dialog(GetCurrentThreadId()).hwnd; });
    pump_for(50);
    EXPECT_NE(seen.find(L"Обновление ещё выполняется. Закрыть окно?"), std::wstring::npos)
        << "seen";
    ASSERT_TRUE(view->exists());
    EXPECT_TRUE(IsWindowVisible(view->hwnd()));
    EXPECT_TRUE(view->progress_bar().animating());
    EXPECT_GT(view->progress_bar().steps(), steps);
    EXPECT_FALSE(window->worker_done);
}

// The program whose user answers Yes: the process ends at once with status 0, the worker
// still running.
[[noreturn]] void run_and_answer_yes() {
    Win32WindowView view;
    UpdaterWindow window("https://example.invalid/mossgate/mg-app.zip", view);
    // This worker never returns, so any wait for it would hang the program and fail the test.
    window.update_flow_override = [] { Sleep(INFINITE); };
    BoxPlayer player(GetCurrentThreadId(), [](const Dialog& dialog) { press(dialog, IDYES); });
    // The delay lets run() start its loop and the worker before the close arrives.
    view.schedule(100, [&view] { PostMessageW(view.hwnd(), WM_CLOSE, 0, 0); });
    const int status = window.run();
    // _Exit need not write out buffered output, so that is done first.
    std::fflush(nullptr);
    // Leaves without running destructors, so nothing waits for the sleeping worker. Status 3 marks
    // a worker that had ended, which makes the expected 0 fail.
    std::_Exit(window.worker_done ? 3 : status);
}

TEST(Win32ViewDeathTest, CloseQuestionAnsweredYesEndsTheProgramWithStatusZero) {
    // In this style the program is started anew for the child, so it doesn't inherit threads or
    // windows from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_and_answer_yes(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Win32ViewTest, RunEndingBehindTheQuestionClosesItAsNo) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the run fails" : "the run succeeds");
        // The framework has already run SetUp, so each round drops the current window and builds
        // its own.
        TearDown();
        // Left set by the first round, the flag would let the second worker run straight through
        // and end before the question opens.
        released = false;
        SetUp();
        window->update_flow_override = [this, fails] {
            hold_worker();
            if (fails) throw BootstrapError("Не удалось скачать обновление.");
        };
        std::vector<std::wstring> boxes;
        // Atomic because the player's thread writes it and the test's thread reads it.
        std::atomic<bool> error_pressed{false};
        // Copied up front, so the player can post to the window without calling into the view from
        // its own thread.
        const HWND window_handle = view->hwnd();
        BoxPlayer player(GetCurrentThreadId(), [&](const Dialog& dialog) {
            boxes.push_back(dialog.texts);
            // Two buttons mean the question, which is deliberately left unanswered: only the end
            // of the run can close it. The error box has a single button and is pressed below.
            if (dialog.buttons.size() == 2) {
                release_worker();  // the run ends while the question is open
                return;
            }
            press(dialog, IDOK);
            error_pressed = true;
            // After the error box the window stays; the user then closes it, without a
            // question once the worker has ended.
            while (!window->worker_done) Sleep(5);
            PostMessageW(window_handle, WM_CLOSE, 0, 0);
        });
        view->schedule(100, [this] { PostMessageW(view->hwnd(), WM_CLOSE, 0, 0); });
        // A run that never ends fails here instead of hanging.
        view->schedule(60000, [this] { view->destroy(); });
        EXPECT_EQ(window->run(), 0);
        EXPECT_FALSE(view->exists());
        EXPECT_TRUE(window->worker_done);
        // A success shows the question alone, a failure the question and then the error. This
        // stops the test before boxes[1] could be read out of range.
        ASSERT_EQ(boxes.size(), fails ? 2u : 1u);
        EXPECT_NE(boxes[0].find(L"Обновление ещё выполняется"), std::wstring::npos);
        if (fails) {
            EXPECT_NE(boxes[1].find(L"Не удалось скачать обновление."), std::wstring::npos);
            EXPECT_TRUE(error_pressed);
        }
    }
}

TEST_F(Win32ViewTest, ErrorEndShowsTheBoxThenTheWindowStaysAndClosesWithoutAQuestion) {
    window->update_flow_override = [] { throw BootstrapError("Опасный путь в архиве: ../x"); };
    std::vector<Dialog> boxes;
    // Each box met is pressed away with OK and kept, so an unexpected question would show up as a
    // second entry.
    BoxPlayer player(GetCurrentThreadId(), [&](const Dialog& dialog) {
        boxes.push_back(dialog);
        press(dialog, IDOK);
    });
    std::wstring stage_after_box;
    bool alive_later = false;
    // Late enough for the error box to have been met and dismissed. The callback runs on the UI
    // thread inside run(), so it can read the controls while the window still exists.
    view->schedule(1500, [&] {
        stage_after_box = text_of(view->stage_line());
        alive_later = IsWindowVisible(view->hwnd()) != FALSE;
        save_bmp(capture(view->hwnd()), "win32_view_error");
        PostMessageW(view->hwnd(), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(window->run(), 0);
    // Stops here when no box came, since the checks below read boxes[0].
    ASSERT_EQ(boxes.size(), 1u) << "no question before the close";
    EXPECT_EQ(boxes[0].buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_NE(boxes[0].texts.find(L"Опасный путь в архиве: ../x"), std::wstring::npos);
    // Read after the box had gone, so the stage line must keep the error text while the window
    // stays open.
    EXPECT_EQ(stage_after_box, L"Ошибка обновления");
    EXPECT_TRUE(alive_later);
}

// --- Esc -------------------------------------------------------------------------------------

// Esc is the close button's twin wherever the focus stands: the question while the run goes on
// (No keeps everything), the plain close once it has ended. The real event loop runs, since it
// is its dialog handling that reads the key.
TEST_F(Win32ViewTest, EscAsksToCloseAsTheCloseButtonDoes) {
    for (const bool in_log : {false, true}) {
        SCOPED_TRACE(in_log ? "focus in the log view" : "focus on the window");
        released = false;
        open();
        window->update_flow_override = [this] {
            hold_worker();
            throw BootstrapError("Не удалось скачать обновление.");
        };
        const HWND target = in_log ? view->log_view() : view->hwnd();
        const auto press_esc = [target] {
            PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageW(target, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001));
        };
        std::vector<std::wstring> boxes;
        BoxPlayer player(GetCurrentThreadId(), [&](const Dialog& dialog) {
            boxes.push_back(dialog.texts);
            if (dialog.buttons.size() == 2) {
                press(dialog, IDNO);
                release_worker();
                return;
            }
            // The error box: the window stayed after the No, and shows the run's end.
            press(dialog, IDOK);
            while (!window->worker_done) Sleep(5);
            Sleep(50);
            press_esc();
        });
        view->schedule(100, [&] {
            SetFocus(target);
            press_esc();
        });
        // A key that asks nothing fails here instead of hanging.
        view->schedule(10000, [this] { view->destroy(); });
        EXPECT_EQ(window->run(), 0);
        EXPECT_FALSE(view->exists());
        ASSERT_EQ(boxes.size(), 2u) << "the question, then the error box; no second question";
        EXPECT_NE(boxes[0].find(L"Обновление ещё выполняется. Закрыть окно?"), std::wstring::npos);
        EXPECT_NE(boxes[1].find(L"Не удалось скачать обновление."), std::wstring::npos);
    }
}

// --- The taskbar button -----------------------------------------------------------------------

// What the button was told, in order; "made" when the view made its taskbar object.
struct TaskbarLog {
    std::vector<std::string> calls;
    std::vector<HWND> windows;  // the window each object was made for
};

class RecordingTaskbar final : public TaskbarProgress {
  public:
    explicit RecordingTaskbar(TaskbarLog& log) : log_(log) {}
    void set_state(TBPFLAG state) override {
        const char* name = state == TBPF_NOPROGRESS      ? "none"
                           : state == TBPF_INDETERMINATE ? "indeterminate"
                           : state == TBPF_NORMAL        ? "normal"
                           : state == TBPF_ERROR         ? "error"
                                                         : "other";
        log_.calls.push_back(std::string("state ") + name);
    }
    void set_value(ULONGLONG done, ULONGLONG total) override {
        log_.calls.push_back("value " + std::to_string(done) + "/" + std::to_string(total));
    }

  private:
    TaskbarLog& log_;
};

// A step of the test's run: a message, or Windows announcing the button (BUTTON).
constexpr char BUTTON[] = "TaskbarButtonCreated";

struct TaskbarCase {
    const char* label;
    std::vector<ProgressMessage> steps;
    std::vector<std::string> calls;
};

const ProgressMessage DETERMINATE{"progress_mode", ProgressMode{"determinate", 100.0}};
const ProgressMessage INDETERMINATE{"progress_mode", ProgressMode{"indeterminate", {}}};

ProgressMessage value(double percent) {
    return {"progress_value", percent};
}

const TaskbarCase TASKBAR_CASES[] = {
    {"nothing before the button exists", {DETERMINATE, value(42.5)}, {}},
    {"a run that succeeds",
     {{BUTTON, {}},
      DETERMINATE,
      value(42.5),
      value(42.5),
      value(100.0),
      INDETERMINATE,
      {"success", {}}},
     {"made", "state indeterminate", "state normal", "value 0/1000", "value 425/1000",
      "value 1000/1000", "state indeterminate", "state none"}},
    {"a run that fails while downloading",
     {{BUTTON, {}}, DETERMINATE, value(42.5), {"error", std::string("Нет связи")}},
     {"made", "state indeterminate", "state normal", "value 0/1000", "value 425/1000",
      "value 0/1000", "state error", "value 1000/1000"}},
    {"the button comes late and again after Explorer restarts",
     {DETERMINATE, value(42.5), {BUTTON, {}}, value(50.0), {BUTTON, {}}},
     {"made", "state normal", "value 425/1000", "value 500/1000", "made", "state normal",
      "value 500/1000"}},
};

TEST_F(Win32ViewTest, TaskbarButtonShowsTheBarAndTheEnd) {
    for (const TaskbarCase& c : TASKBAR_CASES) {
        SCOPED_TRACE(c.label);
        TaskbarLog log;
        Win32ViewSystem system;
        system.taskbar = [&log](HWND hwnd) -> std::unique_ptr<TaskbarProgress> {
            log.calls.push_back("made");
            log.windows.push_back(hwnd);
            return std::make_unique<RecordingTaskbar>(log);
        };
        open(std::move(system));
        window->show_error = [](const std::string&, const std::string&) {};
        const HWND hwnd = view->hwnd();
        const UINT button_created = RegisterWindowMessageW(L"TaskbarButtonCreated");
        for (const ProgressMessage& step : c.steps) {
            if (step.kind == BUTTON) {
                SendMessageW(hwnd, button_created, 0, 0);
            } else {
                apply({step});
            }
        }
        EXPECT_EQ(log.calls, c.calls);
        for (const HWND made_for : log.windows) EXPECT_EQ(made_for, hwnd);
    }
}

// --- What screen readers are told ---------------------------------------------------------------

struct WinEvent {
    DWORD event;
    HWND hwnd;
    LONG object;
    LONG child;
    bool operator==(const WinEvent&) const = default;
};

void PrintTo(const WinEvent& e, std::ostream* os) {
    *os << "{event 0x" << std::hex << e.event << " window " << e.hwnd << std::dec << " object "
        << e.object << " child " << e.child << "}";
}

std::vector<WinEvent> seen_events;

void CALLBACK note_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD,
                         DWORD) {
    if (object == OBJID_CLIENT) seen_events.push_back({event, hwnd, object, child});
}

// The events of this process that a screen reader hears, from a hook set for the test's length.
class EventHook {
  public:
    EventHook()
        : hook_(SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr,
                                note_event, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT)) {
        seen_events.clear();
    }
    ~EventHook() {
        if (hook_) UnhookWinEvent(hook_);
    }
    EventHook(const EventHook&) = delete;
    EventHook& operator=(const EventHook&) = delete;
    bool set() const { return hook_ != nullptr; }

  private:
    HWINEVENTHOOK hook_;
};

// The stage and detail lines are STATIC controls, whose text the system gives screen readers
// as their name: a new text is announced as a name change. A new position of the bar is
// announced as a value change, as the system's own progress bar does.
TEST_F(Win32ViewTest, ScreenReadersAreToldOfNewTextsAndBarPositions) {
    const EventHook hook;
    ASSERT_TRUE(hook.set());
    const HWND stage = view->stage_line();
    const HWND detail = view->detail_line();
    const HWND bar = view->progress_bar().hwnd();
    const auto name = [](HWND hwnd) {
        return WinEvent{EVENT_OBJECT_NAMECHANGE, hwnd, OBJID_CLIENT, CHILDID_SELF};
    };
    const WinEvent position{EVENT_OBJECT_VALUECHANGE, bar, OBJID_CLIENT, CHILDID_SELF};
    apply({{"stage", std::string("Скачивание обновления")},
           {"stage", std::string("Скачивание обновления")},  // the same text: nothing to say
           {"detail", std::string("Загружаю новый пакет лаунчера")},
           {"progress_text", std::string("42.5%")},  // read with the bar, not announced
           DETERMINATE});
    pump_for(50);
    EXPECT_EQ(seen_events, (std::vector<WinEvent>{name(stage), name(detail)}));

    seen_events.clear();
    apply({value(42.5), value(42.5), value(50.0)});
    pump_for(50);
    EXPECT_EQ(seen_events, (std::vector<WinEvent>{position, position}));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 500);

    seen_events.clear();
    pump_for(100);
    EXPECT_TRUE(seen_events.empty()) << "a bar standing still says nothing";
}

// --- High contrast ----------------------------------------------------------------------------

struct ControlLook {
    COLORREF text;
    COLORREF background;
};

// The colours the window gives `control` as the system draws it.
ControlLook look_of(HWND window, HWND control) {
    const window_dc screen(nullptr);
    const unique_memory_dc dc(CreateCompatibleDC(screen.get()));
    SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()),
                 reinterpret_cast<LPARAM>(control));
    return {GetTextColor(dc.get()), GetBkColor(dc.get())};
}

art::Rgb as_rgb(COLORREF color) {
    return (static_cast<art::Rgb>(GetRValue(color)) << 16) |
           (static_cast<art::Rgb>(GetGValue(color)) << 8) | GetBValue(color);
}

// With a high-contrast theme on as the window is built, every surface and text takes the
// system's colours, the layout stays, and nothing changes the look afterwards.
TEST_F(Win32ViewTest, HighContrastThemeGivesTheSystemColoursInTheSameLayout) {
    const auto rects = [this] {
        const HWND hwnd = view->hwnd();
        return std::vector<RECT>{child_rect(hwnd, view->stage_line()),
                                 child_rect(hwnd, view->detail_line()),
                                 child_rect(hwnd, view->progress_bar().hwnd()),
                                 child_rect(hwnd, view->log_view()), view->header_art_rect()};
    };
    const std::vector<RECT> styled = rects();
    bool high_contrast = true;
    Win32ViewSystem system;
    system.high_contrast = [&high_contrast] { return high_contrast; };
    open(std::move(system));
    // The theme goes off again: the window keeps the look it was built with.
    high_contrast = false;
    SendMessageW(view->hwnd(), WM_SYSCOLORCHANGE, 0, 0);
    SendMessageW(view->hwnd(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    apply({DETERMINATE, value(50.0)});
    RedrawWindow(view->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pump_for(50);

    const std::vector<RECT> contrast = rects();
    ASSERT_EQ(contrast.size(), styled.size());
    for (std::size_t i = 0; i < styled.size(); ++i) {
        EXPECT_TRUE(EqualRect(&styled[i], &contrast[i])) << "part " << i;
    }
    const HWND hwnd = view->hwnd();
    const Capture shot = capture(hwnd);
    save_bmp(shot, "win32_view_high_contrast");
    const RECT bar = child_rect(hwnd, view->progress_bar().hwnd());
    const RECT log = child_rect(hwnd, view->log_view());
    const int middle = (bar.top + bar.bottom) / 2;
    EXPECT_EQ(shot.at(2, 2), as_rgb(GetSysColor(COLOR_BTNFACE)));                  // outer panel
    EXPECT_EQ(shot.at(bar.left - 4, bar.top), as_rgb(GetSysColor(COLOR_WINDOW)));  // card
    EXPECT_EQ(shot.at(bar.left + 3, middle), as_rgb(GetSysColor(COLOR_HIGHLIGHT)));
    EXPECT_EQ(shot.at(bar.right - 3, middle), as_rgb(GetSysColor(COLOR_WINDOW)));
    EXPECT_EQ(shot.at(bar.left, bar.top), as_rgb(GetSysColor(COLOR_WINDOWTEXT)));  // border
    EXPECT_EQ(shot.at(log.left + 3, log.bottom - 3), as_rgb(GetSysColor(COLOR_WINDOW)));
    // Lines in the text colour mark the cards and the log, whose surfaces share one colour.
    const art::Rgb line = as_rgb(GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(shot.at(bar.left - 4, bar.top - 4), as_rgb(GetSysColor(COLOR_WINDOW)));
    EXPECT_EQ(shot.at(log.left - 1, log.bottom - 3), line);
    EXPECT_EQ(shot.at(log.right, log.top + 3), line);
    EXPECT_EQ(shot.at(log.left - 12, log.top + 3), line);  // the log card's edge
    EXPECT_EQ(shot.at(bar.left - 16, bar.top), line);      // the status card's edge
    const RECT art = view->header_art_rect();
    EXPECT_EQ(shot.at(art.left + 9, art.top + 9), art::BLOCK_GREEN) << "the art is a picture";

    struct Expected {
        HWND control;
        int text;
        int background;
    };
    for (const Expected& e : {Expected{view->version_line(), COLOR_BTNTEXT, COLOR_BTNFACE},
                              Expected{view->stage_line(), COLOR_WINDOWTEXT, COLOR_WINDOW},
                              Expected{view->detail_line(), COLOR_WINDOWTEXT, COLOR_WINDOW},
                              Expected{view->progress_text(), COLOR_WINDOWTEXT, COLOR_WINDOW},
                              Expected{view->log_view(), COLOR_WINDOWTEXT, COLOR_WINDOW}}) {
        const ControlLook look = look_of(hwnd, e.control);
        EXPECT_EQ(look.text, GetSysColor(e.text));
        EXPECT_EQ(look.background, GetSysColor(e.background));
    }
}

// --- The elevation prompt's owner -------------------------------------------------------------

// An entry that needs administrator rights is started through the shell with the window as the
// owner of Windows' consent prompt, so that the prompt opens in front of it.
TEST_F(Win32ViewTest, TheWindowOwnsTheElevationPrompt) {
    std::vector<void*> owners;
    platform::ProcessCalls calls;
    calls.create = [](const std::wstring&, std::wstring&, const std::wstring&, std::uint32_t) {
        return std::uint32_t{740};  // ERROR_ELEVATION_REQUIRED
    };
    calls.run_elevated = [&owners](const std::wstring&, const std::wstring&, const std::wstring&,
                                   void* owner) {
        owners.push_back(owner);
        return std::uint32_t{ERROR_SUCCESS};
    };
    // From the worker's thread, as the launch runs.
    std::thread([&calls] {
        platform::start_process_with(calls, "C:\\Mossgate\\app\\MossgateApp.exe", {},
                                     "C:\\Mossgate\\app", platform::ConsoleWindow::none);
    }).join();
    EXPECT_EQ(owners, std::vector<void*>{view->hwnd()});
}

}  // namespace
}  // namespace mossgate
