#pragma once
// Windows limits a path to 260 characters (folders to 248) unless the machine has long paths
// switched on, which it does not by default; a path in the extended-length form ("\\?\" and
// the absolute path) is not limited. Every file call of the bootstrapper on Windows takes its
// path through system_path. Paths stay in their ordinary form everywhere else: the standard
// library's path operations do not understand the extended form.

#ifdef _WIN32

#include <filesystem>
#include <string>

namespace mossgate {

// The path as Windows reads it (made absolute against the current folder, "/" read as "\",
// "." and ".." folded, trailing dots and spaces dropped), in the extended-length form:
// "\\?\C:\..." for a drive, "\\?\UNC\server\share\..." for a share. A path already in that
// form, or a device path ("\\.\"), comes back unchanged; so does an empty one.
std::wstring system_path(const std::filesystem::path& path);

}  // namespace mossgate

#endif
