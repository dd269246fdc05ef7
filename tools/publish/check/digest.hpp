#pragma once
// SHA-256 in lower-case hex, the form the settings block and the check's texts use.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mossgate::publish {

std::string sha256_hex(std::string_view text);
// A digest already made, in the same form.
std::string sha256_text(const std::array<unsigned char, 32>& digest);
// Throws std::filesystem::filesystem_error.
std::uint64_t file_size_of(const std::filesystem::path& file);
// Throws std::runtime_error when the file cannot be read.
std::string file_sha256_hex(const std::filesystem::path& file);

}  // namespace mossgate::publish
