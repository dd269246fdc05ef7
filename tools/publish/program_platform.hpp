#pragma once
// Which platform a built bootstrapper is for, told from its own header rather than its name,
// so that a program is never served to players who cannot start it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace mossgate::publish {

// WINDOWS_X64_PLATFORM for a PE file for x64, LINUX_X64_PLATFORM for a 64-bit little-endian
// ELF file for x86-64; nothing for anything else. `start` is the file's first bytes.
std::optional<std::string_view> platform_of_program(std::string_view start);

// The same for a file. Throws PublishError when it cannot be read.
std::optional<std::string_view> platform_of_program(const std::filesystem::path& program);

}  // namespace mossgate::publish
