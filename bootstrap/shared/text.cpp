/*
 * Four text helpers that keep no state between calls and return their results by value. Case
 * folding works byte by byte, which is enough because it changes only A-Z and so leaves every byte
 * of a multi-byte UTF-8 sequence alone. Trimming has to work by code point, so it goes through
 * decode_utf8_at. Redaction searches for ASCII delimiters and copies what stands around the
 * password.
 */
#include "bootstrap/shared/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "bootstrap/shared/utf8.hpp"

namespace mossgate {

namespace {

// Unicode White_Space code points. Bytes that are not valid UTF-8 are never white space.
bool is_white_space(char32_t c) {
    constexpr std::array<char32_t, 25> SPACES{
        0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t s : SPACES) {
        if (s == c) return true;
    }
    return false;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower<char>);
    return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // With both end iterators given, std::equal returns false for texts of different lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const std::size_t length = decode_utf8_at(text, begin, c);
        // A length of 0 means invalid bytes; without the break `begin` would stop advancing and
        // the loop would not end.
        if (length == 0 || !is_white_space(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        const std::size_t length = decode_utf8_at(text, start, c);
        // The code point must reach exactly to `end`: for 'a' followed by a lone 0x80, `start`
        // lands on 'a', the decoded length is 1 and not 2, and trimming stops.
        if (length != end - start || !is_white_space(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string redact_url_password(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const std::size_t authority_begin = scheme_end + 3;
    const std::size_t authority_end = url.find_first_of("/?#", authority_begin);
    const std::string_view authority = url.substr(
        authority_begin, authority_end == std::string_view::npos ? std::string_view::npos
                                                                 : authority_end - authority_begin);
    // The last '@' ends the user part, so a password holding '@' is hidden whole; the first ':'
    // before it ends the user name.
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string redacted(url.substr(0, authority_begin + colon + 1));
    redacted += "***";
    redacted += url.substr(authority_begin + at);
    return redacted;
}

}  // namespace mossgate
