/*
 * Both checks ask entry_info for an entry's kind; links are followed only when looking for a file
 * to start.
 */
#include "bootstrap/install/app_entry.hpp"

#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate {

bool entry_exists(const std::filesystem::path& path) {
    return entry_info(path, /*follow_links=*/false).kind != EntryKind::missing;
}

std::optional<std::filesystem::path> entry_file_in(const std::filesystem::path& folder) {
    // The order of ENTRY_FILE_NAMES decides which file wins when several qualify.
    for (const std::string_view name : ENTRY_FILE_NAMES) {
        std::filesystem::path candidate = folder / path_from_utf8(name);
        if (entry_info(candidate, /*follow_links=*/true).kind == EntryKind::file) return candidate;
    }
    return std::nullopt;
}

}  // namespace mossgate
