#pragma once
// The bootstrapper's own file replaced by a newer one beside it: two renames in one folder,
// the first undone when the second fails, and the old file deleted by the next start. Worker
// thread.

#include <filesystem>
#include <functional>

namespace mossgate {

// "<program>.new": where the new program is written and checked before it takes the name.
std::filesystem::path new_program_path(const std::filesystem::path& program);
// "<program>.old": where the running program goes; Windows lets a running program be renamed
// but not deleted.
std::filesystem::path set_aside_program_path(const std::filesystem::path& program);

// rename_entry's shape; a test puts a failing one in.
using RenameCall = std::function<void(const std::filesystem::path& from,
                                      const std::filesystem::path& to, bool replace)>;
// rename_entry, tried again while a scanner holds the file for a moment.
void rename_held_entry(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool replace);

// The running program renamed aside (over a file left there), then `replacement`, a checked
// file in the same folder, renamed to the program's name, and the folder flushed. When the
// second rename fails the program gets its name back and that failure goes on. Throws
// std::filesystem::filesystem_error.
void swap_in_program(const std::filesystem::path& program, const std::filesystem::path& replacement,
                     const RenameCall& rename = rename_held_entry);

// Deletes what an earlier update set aside, a link as itself; a file still in use (the old
// program still running) stays silently for the next start.
void remove_set_aside_program(const std::filesystem::path& program) noexcept;

}  // namespace mossgate
