#pragma once
// The per-user cache folder and the fixed places inside it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mossgate {

struct CacheLayout {
    std::filesystem::path root;           // <base>/Mossgate, <base>/Mossgate-<channel>
    std::filesystem::path downloads_dir;  // <root>/downloads
    std::filesystem::path zip_path;       // <root>/downloads/mg-app.zip
    std::filesystem::path app_dir;        // <root>/app
    std::filesystem::path state_path;     // <root>/state.json
    std::filesystem::path lock_path;      // <root>/.lock, held while a run updates the cache

    static CacheLayout under(const std::filesystem::path& root);
};

// The cache folder's name: "Mossgate", or "Mossgate-<channel>" for a test channel's build
// (an empty channel is the main one). Its own folder keeps a channel's install, state,
// no-downgrade record and lock apart from the main build's.
std::string cache_folder_name(std::string_view channel);

// The cache root: the cache folder of this build's channel (CHANNEL_NAME) inside LOCALAPPDATA
// when that variable is set (used unchanged, even when empty), else inside the user's home
// folder. Computes only; touches no disk. Throws BootstrapError when neither can be
// determined. Defined apart (app_cache_root.cpp): it alone needs the program's settings.
std::filesystem::path app_cache_root();

// The same rule from given values: LOCALAPPDATA (UTF-8, nothing when unset), the home folder
// (nothing when none was found) and the cache folder's name.
std::filesystem::path cache_root_from(const std::optional<std::string>& local_app_data,
                                      const std::optional<std::filesystem::path>& home,
                                      std::string_view folder_name = "Mossgate");

// Creates the folder and every missing parent, the cache's own folders among them; an existing
// folder is no failure. Throws std::filesystem::filesystem_error for anything else (a file in
// the way, no access).
void ensure_dir(const std::filesystem::path& path);

}  // namespace mossgate
