#pragma once
// Small text helpers shared by the engine. All text is UTF-8.

#include <concepts>
#include <string>
#include <string_view>

namespace mossgate {

// A letter A-Z in lower case, any other unit unchanged. Protocol words (schemes, header names)
// and Windows' own names compare this way, whatever the player's locale.
template <std::integral Char>
constexpr Char ascii_lower(Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// The text with ascii_lower applied to each byte.
std::string ascii_lower(std::string_view text);

// True when the texts are the same but for the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The same for UTF-16 text (a Windows name) against an ASCII one.
inline bool equals_ignoring_ascii_case(std::u16string_view text, std::string_view ascii) {
    if (text.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(static_cast<char16_t>(ascii[i]))) return false;
    }
    return true;
}

// Removes white space (ASCII and the Unicode space characters) from both ends only.
std::string trim_white_space(std::string_view text);

// The URL with the password of its user part replaced by "***", so it can be shown or
// stored; any other URL comes back unchanged.
std::string redact_url_password(std::string_view url);

}  // namespace mossgate
