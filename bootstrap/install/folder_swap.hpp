#pragma once
// The last step of an install: the new content takes the application folder's name, the old
// content passing through a backup folder beside it. Kept apart from the extraction so that a
// test can make a rename fail, which the file system will not do on request (not even as root).

#include <chrono>
#include <filesystem>
#include <functional>

#include "bootstrap/platform/file_system.hpp"

namespace mossgate {

using RenameFunction =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Renames within one volume, but fails (file_exists) instead of replacing an entry that
// already has the new name, as a POSIX rename would do with an empty folder.
// Throws std::filesystem::filesystem_error.
void rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves replacement to dest. A stale backup is deleted first; an existing dest is renamed to
// backup, which is deleted once replacement stands in its place (deletions ignore errors and
// clear read-only marks). A rename that another program blocks for a moment (on Windows a
// sharing violation or access denied) is tried again for up to `retry_budget`. Throws
// BootstrapError, with the rename's failure nested, when either rename still fails; when the
// final one fails, dest gets its old content back first, so a failed swap never leaves the
// player without the application. Once the swap is done, dest's folder is flushed
// (flush_folder), so that the new name survives a power cut.
void swap_into_place(const std::filesystem::path& replacement, const std::filesystem::path& dest,
                     const std::filesystem::path& backup,
                     const RenameFunction& rename = rename_without_replacing,
                     std::chrono::milliseconds retry_budget = LOCKED_RETRY_BUDGET);

}  // namespace mossgate
