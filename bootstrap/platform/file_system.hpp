#pragma once
// The engine's own file-system calls outside reading and writing file content. On Windows they
// call the system directly, with every path in the extended-length form
// (shared/system_path.hpp) so that a deep package installs on a machine without long paths
// switched on; a file marked read-only must lose the mark before it can be deleted, and a
// rename that a virus scanner or a running program blocks for a moment is worth a few more
// tries. One file per system (file_system_posix.cpp, file_system_win32.cpp); what both share
// is in file_system.cpp. Any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mossgate {

// `path` with `suffix` added to its last part: a working file beside the one it belongs to
// ("mg-app.zip" and ".part" make "mg-app.zip.part").
inline std::filesystem::path with_suffix(std::filesystem::path path, const char* suffix) {
    path += suffix;
    return path;
}

enum class EntryKind { missing, file, folder, other };

struct EntryInfo {
    EntryKind kind = EntryKind::missing;
    std::uintmax_t size = 0;  // of a file
};

// What stands at the path. `follow_links`: a link (or junction) tells what it leads to, and
// is missing when that is gone; otherwise it is `other`. A path that cannot be looked at is
// missing.
EntryInfo entry_info(const std::filesystem::path& path, bool follow_links) noexcept;

struct FolderEntry {
    std::filesystem::path path;
    EntryKind kind;  // links not followed
};

// The entries of a folder, "." and ".." left out. Throws std::filesystem::filesystem_error.
std::vector<FolderEntry> folder_entries(const std::filesystem::path& folder);

// Creates the folder and every missing parent; an existing folder is no failure.
// Throws std::filesystem::filesystem_error for anything else (a file in the way, no access).
// The engine calls it as ensure_dir (cache_layout.hpp).
void create_folders(const std::filesystem::path& path);

// Deletes a file, or a link itself, never a folder. True when nothing is left at the name.
bool remove_file(const std::filesystem::path& path) noexcept;

// The whole file when it opens and holds at most `max_bytes`; nothing otherwise.
std::optional<std::string> read_file_up_to(const std::filesystem::path& path,
                                           std::uintmax_t max_bytes);

// Bytes free for this user on the volume of an existing folder. Throws
// std::filesystem::filesystem_error.
std::uintmax_t available_space(const std::filesystem::path& folder);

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

// Sends what the system still holds of a closed file's content to the disk itself
// (FlushFileBuffers, fsync), before a rename makes the file count; a file another program holds
// for a moment is tried again (retry_while_held). Throws std::filesystem::filesystem_error.
void flush_file(const std::filesystem::path& path);

// Makes the names created in the folder or renamed into or out of it survive a power cut: an
// fsync of the folder on POSIX. Nothing on Windows, where every rename already writes through
// (MOVEFILE_WRITE_THROUGH) and a file's flush takes its name along. A file system that cannot
// flush a folder is no failure. Throws std::filesystem::filesystem_error.
void flush_folder(const std::filesystem::path& folder);

// How an extraction gets its files to the disk before its folder is swapped into place.
enum class ExtractionFlush {
    each_file,     // every file flushed by its writer's thread before it is closed
    whole_volume,  // the whole volume once, after the last file (flush_volume)
};
ExtractionFlush extraction_flush();

// Sends everything the system holds for the volume of `folder` to the disk (POSIX syncfs);
// only where extraction_flush() asks for it. Throws std::filesystem::filesystem_error.
void flush_volume(const std::filesystem::path& folder);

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
