#include "bootstrap/cache_layout.hpp"

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

CacheLayout CacheLayout::under(const std::filesystem::path& root) {
    CacheLayout layout;
    layout.root = root;
    layout.downloads_dir = root / "downloads";
    layout.zip_path = layout.downloads_dir / path_from_utf8(PACKAGE_FILE_NAME);
    layout.app_dir = root / "app";
    layout.state_path = root / "state.json";
    layout.lock_path = root / ".lock";
    return layout;
}

std::string cache_folder_name(std::string_view channel) {
    std::string name = "Mossgate";
    if (!channel.empty()) name += "-" + std::string(channel);
    return name;
}

std::filesystem::path cache_root_from(const std::optional<std::string>& local_app_data,
                                      const std::optional<std::filesystem::path>& home,
                                      std::string_view folder_name) {
    const std::filesystem::path folder = path_from_utf8(folder_name);
    // An empty LOCALAPPDATA is honoured as the empty base folder, so the root is relative.
    if (local_app_data) return path_from_utf8(*local_app_data) / folder;
    // Without a base the cache would land in the root of a drive or of the file system.
    if (!home || home->empty()) {
        throw BootstrapError(std::string(texts::NO_CACHE_ROOT));
    }
    return *home / folder;
}

void ensure_dir(const std::filesystem::path& path) {
    create_folders(path);
}

}  // namespace mossgate
