/*
 * Checks an archive entry's name, puts it into slash form and joins it to the staging folder. The
 * result is normalised by text alone, so plan_entry can compare it with the staging path component
 * by component.
 */
#include "bootstrap/install/archive_paths.hpp"

#include <algorithm>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/windows_names.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/shared/system_path.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace fs = std::filesystem;

std::string archive_open_name(const fs::path& zip_path) {
    return platform::to_utf8(system_path(zip_path));
}

fs::path resolved_staging(const fs::path& staging) {
    return fs::absolute(staging).lexically_normal();
}

std::string entry_path_name(const std::string& name) {
    if (refused_on_windows(name)) throw BootstrapError(texts::dangerous_archive_path(name));
    std::string path_name = name;
    std::replace(path_name.begin(), path_name.end(), '\\', '/');
    return path_name;
}

// No disk queries, so nothing to save by remembering folders.
fs::path TargetResolver::resolve(const std::string& name) {
    // Normalising "docs/" keeps its trailing separator, which would count as one more, empty
    // component when paths are compared and claimed.
    return without_trailing_separator((staging_ / path_from_utf8(name)).lexically_normal());
}

}  // namespace mossgate
