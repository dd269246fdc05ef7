#include "bootstrap/shared/system_path.hpp"

#include <windows.h>

#include <string_view>

namespace mossgate {

namespace {

constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";
constexpr std::wstring_view kNtObject = L"\\??\\";

bool already_literal(std::wstring_view path) {
    return path.starts_with(kExtended) || path.starts_with(kDevice) || path.starts_with(kNtObject);
}

// The prefix for a path Windows has made absolute and normalised.
std::wstring with_extended_prefix(std::wstring_view full_path) {
    if (already_literal(full_path)) return std::wstring(full_path);
    if (full_path.starts_with(L"\\\\")) {
        return std::wstring(kExtended) + L"UNC\\" + std::wstring(full_path.substr(2));
    }
    if (full_path.size() >= 3 && full_path[1] == L':' && full_path[2] == L'\\') {
        return std::wstring(kExtended) + std::wstring(full_path);
    }
    return std::wstring(full_path);  // not an absolute path: Windows reads it as it stands
}

}  // namespace

std::wstring system_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.empty() || already_literal(text)) return text;
    // GetFullPathNameW only reworks the text, so it takes a path of any length; it reads it
    // exactly as the file calls would, which the extended form then no longer does.
    std::wstring full(text.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return text;  // the call that takes it fails in its own words
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    return with_extended_prefix(full);
}

}  // namespace mossgate
