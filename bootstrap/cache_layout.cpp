#include "bootstrap/cache_layout.hpp"

#include <QtCore/QDir>
#include <QtCore/QString>
#include <cstdlib>
#include <stdexcept>

#include "bootstrap/shared/names.hpp"
#include "bootstrap/utf8_path.hpp"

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

namespace {

std::filesystem::path home_folder() {
    // Qt reads the profile folder the platform's own way (USERPROFILE or the shell on
    // Windows, HOME elsewhere) and returns it as UTF-16, so no code page gets involved.
    const QString home = QDir::homePath();
    if (home.isEmpty()) {
        throw std::runtime_error("Cannot determine the user's home folder");
    }
    return std::filesystem::path(home.toStdU16String());
}

}  // namespace

std::filesystem::path app_cache_root() {
    // An empty LOCALAPPDATA is honoured as the empty base folder, so the root is relative.
    if (qEnvironmentVariableIsSet("LOCALAPPDATA")) {
        const QString base = qEnvironmentVariable("LOCALAPPDATA");
        return std::filesystem::path(base.toStdU16String()) / "Mossgate";
    }
    return home_folder() / "Mossgate";
}

void ensure_dir(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        throw std::filesystem::filesystem_error("Cannot create folder", path, ec);
    }
    if (!std::filesystem::is_directory(path)) {
        throw std::filesystem::filesystem_error("Cannot create folder", path,
                                                std::make_error_code(std::errc::not_a_directory));
    }
}

}  // namespace mossgate
