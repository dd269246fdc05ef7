#pragma once
// SHA-256 in lower-case hex, the form the settings block and the check's texts use.

#include <filesystem>
#include <string>
#include <string_view>

namespace mossgate::publish {

std::string sha256_hex(std::string_view text);
// Throws std::runtime_error when the file cannot be read.
std::string file_sha256_hex(const std::filesystem::path& file);

}  // namespace mossgate::publish
