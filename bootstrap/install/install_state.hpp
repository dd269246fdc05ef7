#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "bootstrap/update/remote_file_meta.hpp"

namespace mossgate {

// The content of state.json: a JSON object whose members keep their order.
// The empty state is the empty object.
using InstallState = nlohmann::ordered_json;

// The stored record, or the empty state when the file is missing, unreadable, larger than
// 1 MiB, not strict UTF-8, not JSON, nested more than 32 levels deep or not an object.
// Never throws.
InstallState load_state(const std::filesystem::path& path);

// Rewrites the file whole (indent 2, UTF-8 unescaped, platform line ends, no final line end),
// through "<path>.tmp" renamed over it once its content is on the disk itself; the rename is
// made durable too (flush_folder).
// Throws std::filesystem::filesystem_error or std::runtime_error with the file system's text.
void save_state(const std::filesystem::path& path, const InstallState& data);

// "<path>.tmp", the name save_state writes through. Only this program makes a file there, so
// nothing at that name is anyone else's.
std::filesystem::path state_temp_path(const std::filesystem::path& path);

// True when app_dir holds a regular file (links followed) named MossgateApp.exe or launcher.py.
bool app_is_installed(const std::filesystem::path& app_dir);

// The update decision: true when the package must be downloaded and installed.
bool should_update(const InstallState& local_state, const RemoteFileMeta& remote_meta,
                   const std::filesystem::path& app_dir);

}  // namespace mossgate
