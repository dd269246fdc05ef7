// Apart from the rest of the cache layout, which the publisher links through the archive rules:
// this needs the program's own settings, which only a bootstrapper is built with.

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/settings.hpp"

namespace mossgate {

std::filesystem::path app_cache_root() {
    const auto local_app_data = platform::environment_variable("LOCALAPPDATA");
    return cache_root_from(local_app_data, local_app_data ? std::nullopt : platform::home_folder(),
                           cache_folder_name(CHANNEL_NAME));
}

}  // namespace mossgate
