// Entry point of the Windows program: picks the package URL, builds the progress window and
// runs it. A GUI program: no console opens; standard error reaches a caller that redirects it.

#include <windows.h>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

#include "bootstrap/entry_settings.hpp"
#include "bootstrap/system_dlls_win32.hpp"
#include "bootstrap/window/self_update_wait.hpp"
#include "bootstrap/window/stderr_echo.hpp"
#include "bootstrap/window/win32/win32_window_view.hpp"

int main() {
    mossgate::load_system_dlls();
    // The program takes no arguments and reads none.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Never deleted: when the user closes the window mid-run, the worker may still be inside
    // libcurl or writing a file with these objects in use, so the process ends without
    // running any destructor under it.
    auto* view = new mossgate::Win32WindowView;
    mossgate::UpdaterWindow* window = nullptr;
    try {
        window = new mossgate::UpdaterWindow(mossgate::app_zip_url_from_environment(), *view,
                                             mossgate::launcher_version_url_from_environment());
    } catch (const std::exception& error) {
        mossgate::echo_to_stderr(std::string("result: error: ") + error.what());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    window->echo = mossgate::echo_to_stderr;
    window->program_path = mossgate::program_path_or_none();
    const int status = window->run();
    // The window is gone; a self-update begun after the run's end gets a little longer, and
    // none is halfway through its swap when the process ends.
    const auto no_swap = window->wait_for_self_update(mossgate::SELF_UPDATE_WAIT);
    std::fflush(nullptr);
    std::_Exit(status);
}
