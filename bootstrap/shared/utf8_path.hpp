#pragma once
// All text in the engine is UTF-8. On Windows a std::filesystem::path built from a narrow
// string would use the ANSI code page, so conversions go through char8_t explicitly.

#include <filesystem>
#include <string>
#include <string_view>

namespace mossgate {

inline std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace mossgate
