#pragma once
// Windows' app execution aliases: the zero-byte "python.exe" and "py.exe" that Store packages
// and the Python install manager put in %LOCALAPPDATA%\Microsoft\WindowsApps. Starting one
// starts the package's program; but when no Python is installed, the App Installer's alias of
// the same name opens the Store instead. Judged from the alias's reparse data alone, so the
// rule is the same on every system and testable with recorded payloads.

#include <string_view>

namespace mossgate::platform {

enum class AliasKind {
    program,           // an installed package's program: start it like any other
    store_redirector,  // the App Installer's stub that only opens the Store
    damaged,           // not an alias that Windows could start
};

// `reparse_buffer`: what FSCTL_GET_REPARSE_POINT returns for the file (the tag, the data
// length, two reserved bytes, then version 3 and the package family, the application's user
// model id and the target path as zero-ended UTF-16LE strings).
AliasKind classify_app_execution_alias(std::string_view reparse_buffer);

}  // namespace mossgate::platform
