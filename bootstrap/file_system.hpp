#pragma once
// The engine's own deletions and renames. On Windows they call the system directly: a file
// marked read-only must lose the mark before it can be deleted, and a rename that a virus
// scanner or a running program blocks for a moment is worth a few more tries. Any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

namespace mossgate {

// How long a rename blocked by another program is tried again before its failure stands.
inline constexpr std::chrono::milliseconds LOCKED_RETRY_BUDGET{2000};

// Deletes the entry with everything under it, ignoring errors; what cannot be deleted stays.
// Links (and Windows junctions) are deleted themselves, never followed. A read-only file or
// folder (FILE_ATTRIBUTE_READONLY on Windows, a folder without write permission elsewhere)
// has the mark cleared and is tried again. True when nothing is left.
bool remove_tree(const std::filesystem::path& path) noexcept;

// Renames within one volume. `replace`: an existing file of the new name is replaced (never a
// folder). Throws std::filesystem::filesystem_error with the system's own error code.
void rename_entry(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

// True for the failures another program causes for a moment by holding a file open: on
// Windows a sharing violation or access denied (a scanner reading a fresh .exe, the
// launcher still running). Never elsewhere, where an open file blocks no rename.
bool is_held_by_another_program(const std::error_code& code);

// Calls `attempt` until it returns without a filesystem_error that is_held_by_another_program,
// waiting a little longer after each try (from 10 ms up to 250 ms) for at most `budget` in
// all; then that failure goes on. Any other failure goes on at once.
void retry_while_held(const std::function<void()>& attempt,
                      std::chrono::milliseconds budget = LOCKED_RETRY_BUDGET);

}  // namespace mossgate
