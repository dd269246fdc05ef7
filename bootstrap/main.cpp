// Entry point: picks the package URL, builds the progress window and runs it.

#include <curl/curl.h>

#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstdlib>

#include "bootstrap/entry_settings.hpp"
#include "bootstrap/window/updater_window.hpp"

int main(int argc, char** argv) {
    // The program takes no arguments; Qt must not interpret any either.
    int qt_argc = argc > 0 ? 1 : 0;
    char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication app(qt_argc, qt_argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // Never deleted: when the user closes the window mid-run, the worker may still be inside
    // libcurl or writing a file with this object in use, so the process ends without
    // running any destructor under it.
    auto* window = new mossgate::UpdaterWindow(mossgate::app_zip_url_from_environment(),
                                               mossgate::launcher_version_url_from_environment());
    const int status = window->run();
    std::fflush(nullptr);
    std::_Exit(status);
}
