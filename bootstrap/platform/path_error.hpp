#pragma once
// The one way the engine reports a failed file-system call: a
// std::filesystem::filesystem_error that names the path and carries the system's own code, so
// the text the player sees is the system's reason. Any thread.

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace mossgate {

[[noreturn]] inline void throw_path_error(const char* what, const std::filesystem::path& path,
                                          std::error_code code) {
    throw std::filesystem::filesystem_error(what, path, code);
}

[[noreturn]] inline void throw_path_error(const char* what, const std::filesystem::path& from,
                                          const std::filesystem::path& to, std::error_code code) {
    throw std::filesystem::filesystem_error(what, from, to, code);
}

// A failure reported through errno (the C runtime, POSIX calls).
inline std::error_code errno_code(int error = errno) {
    return std::error_code(error, std::generic_category());
}

// A failure reported as a Windows error number (GetLastError()).
inline std::error_code system_code(unsigned long error) {
    return std::error_code(static_cast<int>(error), std::system_category());
}

}  // namespace mossgate
