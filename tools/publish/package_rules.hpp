#pragma once
// What every client, on Linux and on Windows, would refuse or read differently, found before a
// package is served: a refused package reaches no player.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace mossgate::publish {

// Entry names (UTF-8, "/" separates, folders end with "/") as both platforms' clients see
// them: a name the Windows client refuses, a backslash (a folder on Windows, part of the name
// on Linux), names that are one file on Windows (letter case, trailing dots and spaces), and
// an entry that appears twice or as both file and folder. Throws PublishError naming the entry
// and the rule.
void check_entry_names(const std::vector<std::string>& names);

// A package built beforehand, read as a client reads it: only stored or deflated entries, none
// encrypted, the names above, and then unpacked for trial with the client's own extraction
// into a scratch folder made in `scratch_parent` and deleted after (the path rule of this
// platform, every CRC, an entry file at the top once a single top folder is unwrapped).
// Returns the number of entries. Throws PublishError.
std::size_t check_package(const std::filesystem::path& package,
                          const std::filesystem::path& scratch_parent);

}  // namespace mossgate::publish
