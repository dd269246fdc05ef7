/*
 * Resolves two download addresses when called: an environment variable wins whenever it is set,
 * and value_or supplies the address built into the executable only when it is not.
 */
#include "bootstrap/entry_settings.hpp"

#include "bootstrap/platform/platform.hpp"
#include "bootstrap/settings.hpp"

namespace mossgate {

namespace {

std::string env_or(const char* name, std::string_view fallback) {
    return platform::environment_variable(name).value_or(std::string(fallback));
}

}  // namespace

std::string app_zip_url_from_environment() {
    return env_or("MOSSGATE_APP_ZIP_URL", DEFAULT_APP_ZIP_URL);
}

std::string launcher_version_url_from_environment() {
    return env_or("MOSSGATE_LAUNCHER_VERSION_URL", DEFAULT_LAUNCHER_VERSION_URL);
}

}  // namespace mossgate
