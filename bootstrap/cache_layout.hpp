#pragma once
// The per-user cache folder and the fixed places inside it.

#include <filesystem>
#include <optional>
#include <string>

namespace mossgate {

struct CacheLayout {
    std::filesystem::path root;           // <base>/Mossgate
    std::filesystem::path downloads_dir;  // <root>/downloads
    std::filesystem::path zip_path;       // <root>/downloads/mg-app.zip
    std::filesystem::path app_dir;        // <root>/app
    std::filesystem::path state_path;     // <root>/state.json
    std::filesystem::path lock_path;      // <root>/.lock, held while a run updates the cache

    static CacheLayout under(const std::filesystem::path& root);
};

// The cache root: "Mossgate" inside LOCALAPPDATA when that variable is set (used unchanged,
// even when empty), else inside the user's home folder. Computes only; touches no disk.
// Throws BootstrapError when neither can be determined.
std::filesystem::path app_cache_root();

// The same rule from given values: LOCALAPPDATA (UTF-8, nothing when unset) and the home
// folder (nothing when none was found).
std::filesystem::path cache_root_from(const std::optional<std::string>& local_app_data,
                                      const std::optional<std::filesystem::path>& home);

// Creates the folder and every missing parent, the cache's own folders among them; an existing
// folder is no failure. Throws std::filesystem::filesystem_error for anything else (a file in
// the way, no access).
void ensure_dir(const std::filesystem::path& path);

}  // namespace mossgate
