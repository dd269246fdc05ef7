/*
 * Turns text in a Windows code page into UTF-8 by way of UTF-16, since the Win32 calls convert
 * only to or from wide text. Input that needs no conversion, or cannot get one, goes through
 * repaired_utf8 instead.
 */
#include <windows.h>

#include <climits>

#include "bootstrap/shared/library_text.hpp"

namespace mossgate {

namespace {

std::wstring wide_from(std::string_view text, unsigned code_page) {
    const int length = static_cast<int>(text.size());
    // The first call only measures; with an explicit length no terminator is counted, so the
    // string gets exactly the converted size.
    const int size = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), length, wide.data(), size);
    return wide;
}

std::string utf8_from(std::wstring_view wide) {
    const int length = static_cast<int>(wide.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace

std::string code_page_text(std::string_view text, unsigned code_page) {
    // The INT_MAX bound keeps wide_from's cast to int from overflowing, and MultiByteToWideChar
    // rejects a length of zero.
    if (code_page == UTF8_CODE_PAGE || text.empty() ||
        text.size() > static_cast<std::size_t>(INT_MAX)) {
        return repaired_utf8(text);
    }
    const std::wstring wide = wide_from(text, code_page);
    // A code page Windows does not know: its ASCII at least survives the repair.
    if (wide.empty()) return repaired_utf8(text);
    return utf8_from(wide);
}

std::string library_text(std::string_view text) {
    return code_page_text(text, GetACP());
}

}  // namespace mossgate
