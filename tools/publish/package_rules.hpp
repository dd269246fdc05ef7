#pragma once
// What a package must be, found before it is served: a refused package reaches no player.
// Every client, on Linux and on Windows, must read it alike and find an entry file in it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace mossgate::publish {

struct PackageEntry {
    std::filesystem::path source;  // file or folder on disk
    std::string name;              // UTF-8, forward slashes; folders end with '/'
    bool is_folder = false;
};

// Every file and folder below app_dir, sorted by name so equal input gives equal order.
// Throws PublishError for anything that is not a regular file or folder (symbolic links
// included), for names that are not valid UTF-8 and for unreadable files.
std::vector<PackageEntry> collect_entries(const std::filesystem::path& app_dir);

// What is packed from app_dir, checked: a folder with an entry file at its top level, names
// every client reads alike, and not holding output_dir, where the package goes. Throws
// PublishError.
std::vector<PackageEntry> entries_to_pack(const std::filesystem::path& app_dir,
                                          const std::filesystem::path& output_dir);

// Entry names (UTF-8, "/" separates, folders end with "/") as both platforms' clients see
// them: a name the Windows client refuses, a backslash (a folder on Windows, part of the name
// on Linux), names that are one file on Windows (letter case, trailing dots and spaces), and
// an entry that appears twice or as both file and folder. Throws PublishError naming the entry
// and the rule.
void check_entry_names(const std::vector<std::string>& names);

// A package built beforehand must be one the client can start: a ZIP archive whose top level,
// or whose single top folder, holds an entry file. Returns its number of entries. Throws
// PublishError.
std::size_t startable_package_entry_count(const std::filesystem::path& package);

// A package built beforehand, read as a client reads it: only stored or deflated entries, none
// encrypted, the names above, and then unpacked for trial with the client's own extraction
// into a scratch folder made in `scratch_parent` and deleted after (the path rule of this
// platform, every CRC, an entry file at the top once a single top folder is unwrapped).
// Returns the number of entries. Throws PublishError.
std::size_t check_package_as_client(const std::filesystem::path& package,
                                    const std::filesystem::path& scratch_parent);

}  // namespace mossgate::publish
