#include "bootstrap/install/archive_paths.hpp"

#include <system_error>

#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate {

namespace fs = std::filesystem;

std::string archive_open_name(const fs::path& zip_path) {
    return path_to_utf8(zip_path);
}

fs::path resolved_staging(const fs::path& staging) {
    return fs::canonical(staging);
}

std::string entry_path_name(const std::string& name) {
    return name;
}

// Resolving a path asks the file system about every component, a dozen queries per entry;
// a package has many files in few folders. So each folder is resolved once, and a file's
// target is its resolved folder joined with its name, which is what full resolution gives for
// a name that does not exist yet. A name that exists already (a remnant, a repeated entry; it
// might be a link) is resolved in full. The cache stays right because extraction creates only
// folders and plain files, never a link that would change how a cached folder resolves.
fs::path TargetResolver::resolve(const std::string& name) {
    const fs::path joined = staging_ / path_from_utf8(name);
    const fs::path file_name = joined.filename();
    std::error_code ec;
    if (name.ends_with('/') || file_name.empty() || file_name == "." || file_name == ".." ||
        fs::symlink_status(joined, ec).type() != fs::file_type::not_found) {
        return without_trailing_separator(fs::weakly_canonical(joined));
    }
    const auto [folder, added] = folders_.try_emplace(joined.parent_path());
    if (added) folder->second = fs::weakly_canonical(folder->first);
    return folder->second / file_name;
}

}  // namespace mossgate
