#pragma once
// What the entry point takes from the environment.

#include <string>

namespace mossgate {

// MOSSGATE_APP_ZIP_URL unchanged when set (even empty or blank-padded), else the built-in URL.
std::string app_zip_url_from_environment();

// MOSSGATE_LAUNCHER_VERSION_URL the same way. Kept by the window; the version check always
// asks the built-in endpoints.
std::string launcher_version_url_from_environment();

}  // namespace mossgate
