#include "bootstrap/install/app_entry.hpp"

#include <system_error>

#include "bootstrap/shared/names.hpp"
#include "bootstrap/utf8_path.hpp"

namespace mossgate {

bool entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::optional<std::filesystem::path> entry_file_in(const std::filesystem::path& folder) {
    for (const std::string_view name : ENTRY_FILE_NAMES) {
        std::filesystem::path candidate = folder / path_from_utf8(name);
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace mossgate
