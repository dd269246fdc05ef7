#pragma once
// What counts as an installed application, for the update decision, the swap and the launch.

#include <filesystem>
#include <optional>

namespace mossgate {

// True when anything has this name: a file, a folder, a link (even a dangling one, which
// would still block a rename to the name). Links are not followed. Errors count as absent.
bool entry_exists(const std::filesystem::path& path);

// The entry file the application starts from: MossgateApp.exe, else launcher.py, at the top
// of folder and a regular file (links followed). A folder or a dangling link of that name
// starts nothing, so it does not count. Nothing when neither qualifies.
std::optional<std::filesystem::path> entry_file_in(const std::filesystem::path& folder);

}  // namespace mossgate
