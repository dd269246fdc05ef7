#pragma once
// Where the archive's file and its entries' targets are on this system. POSIX resolves targets
// on the disk, following any link; Windows folds "." and ".." in the text, as it does itself
// before it looks at any folder. Extraction makes no links, so on Windows the text is the
// answer, and asking the disk would take each path unextended, which fails beyond 260
// characters.

#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace mossgate {

// The archive's file name as libzip opens it: UTF-8, on Windows too.
std::string archive_open_name(const std::filesystem::path& zip_path);

// The staging folder in the form its entries' targets are compared with.
std::filesystem::path resolved_staging(const std::filesystem::path& staging);

// The entry's name with "/" separating folders, a trailing one marking a directory entry.
// Throws BootstrapError (dangerous path) on Windows for a name it would read its own way
// ("C:x", "\\host\share", "NUL"), judged before the name meets the file system.
std::string entry_path_name(const std::string& name);

// A directory entry's trailing separator leaves the target without a file name.
inline std::filesystem::path without_trailing_separator(std::filesystem::path target) {
    if (!target.has_filename() && target.has_relative_path()) return target.parent_path();
    return target;
}

// The target of each entry name (from entry_path_name) below the staging folder, as the
// system would reach it. Rooted names replace the staging folder in the join, and so fall
// outside it.
class TargetResolver {
  public:
    explicit TargetResolver(std::filesystem::path staging) : staging_(std::move(staging)) {}

    std::filesystem::path resolve(const std::string& name);

  private:
    std::filesystem::path staging_;
    // POSIX: each folder as resolved on the disk once.
    std::map<std::filesystem::path, std::filesystem::path> folders_;
};

}  // namespace mossgate
