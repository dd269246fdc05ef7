// Entry point: picks the package URL, builds the progress window and runs it.

#include <curl/curl.h>

#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "bootstrap/entry_settings.hpp"
#include "bootstrap/window/qt/qt_window_view.hpp"
#include "bootstrap/window/self_update_wait.hpp"
#include "bootstrap/window/stderr_echo.hpp"

int main(int argc, char** argv) {
    // The program takes no arguments; Qt must not interpret any either.
    int qt_argc = argc > 0 ? 1 : 0;
    char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    // Work that the window does not wait for runs beside it on one helper thread: the font
    // configuration and the TLS library's set-up beside the application object's, then the
    // font database and the window's fonts beside the window's construction. The helper is
    // joined before the worker, which needs the TLS library, starts.
    std::promise<void> app_made;
    std::thread helper([made = app_made.get_future()] {
        mossgate::preload_font_configuration();
        curl_global_init(CURL_GLOBAL_DEFAULT);
        made.wait();
        mossgate::preload_window_fonts();
    });
    QApplication app(qt_argc, qt_argv);
    app_made.set_value();

    // Never deleted: when the user closes the window mid-run, the worker may still be inside
    // libcurl or writing a file with this object in use, so the process ends without
    // running any destructor under it.
    auto* view = new mossgate::QtWindowView;
    auto* window = new mossgate::UpdaterWindow(mossgate::app_zip_url_from_environment(), *view,
                                               mossgate::launcher_version_url_from_environment());
    window->echo = mossgate::echo_to_stderr;
    window->program_path = mossgate::program_path_or_none();
    helper.join();
    const int status = window->run();
    // The window is gone; a self-update begun after the run's end gets a little longer, and
    // none is halfway through its swap when the process ends.
    const auto no_swap = window->wait_for_self_update(mossgate::SELF_UPDATE_WAIT);
    std::fflush(nullptr);
    std::_Exit(status);
}
