/*
 * Gathers a response head line by line and answers questions about it. take_line sorts each raw
 * line into status line, blank line, folded continuation or header, and a new status line discards
 * everything gathered before it. Reason, names and values are converted to UTF-8 as they are
 * stored, so later lookups work on converted text. parse_content_range keeps no state and works on
 * the value of a single header.
 */
#include "bootstrap/update/response_head.hpp"

#include <charconv>

#include "bootstrap/shared/text.hpp"

namespace mossgate {

namespace {

std::string_view strip_line_end(std::string_view line) {
    // The line feed has to go first, since the carriage return stands before it. A bare "\r\n"
    // becomes empty and so counts as the blank line.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool is_followed_redirect(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

std::string latin1_to_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed, and a byte such as 0xE9 would then be negative and pass for
        // ASCII below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            // Two bytes suffice for 0x80 to 0xFF: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
            // 0x29).
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

bool ResponseHead::take_line(std::string_view raw) {
    const std::string_view line = strip_line_end(raw);
    if (line.starts_with("HTTP/")) {
        *this = ResponseHead();
        // "HTTP/1.1 404 Not Found": the code after the first blank, the reason after the
        // one blank behind the code, as sent (possibly empty).
        const std::size_t space = line.find(' ');
        // Without a blank, as in "HTTP/1.1", the head stays freshly reset: status 0 and no reason.
        if (space != std::string_view::npos) {
            const std::string_view rest = line.substr(space + 1);
            const char* end = rest.data() + rest.size();
            // On a failed parse from_chars leaves status_ at 0. With no digits its pointer stays
            // at the start, so "HTTP/1.1 abc" gives the reason "abc".
            const auto parsed = std::from_chars(rest.data(), end, status_);
            std::string_view reason(parsed.ptr, static_cast<std::size_t>(end - parsed.ptr));
            if (reason.starts_with(' ')) reason.remove_prefix(1);
            reason_ = latin1_to_utf8(reason);
        }
        return false;
    }
    // This test must precede the look at line.front(), which is undefined for an empty view.
    if (line.empty()) {
        ended_ = true;
        return true;
    }
    // Checked before the colon search, because a continuation may contain a colon of its own. Its
    // leading blank is kept and separates it from the text before; with no header yet, the line is
    // dropped.
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation belongs to the header before it.
        if (!headers_.empty()) headers_.back().second += latin1_to_utf8(line);
        return false;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = line.substr(colon + 1);
    // At most one blank is removed; further ones stay part of the value.
    if (value.starts_with(' ') || value.starts_with('\t')) value.remove_prefix(1);
    headers_.emplace_back(latin1_to_utf8(line.substr(0, colon)), latin1_to_utf8(value));
    return false;
}

// ended_ is not consulted, so the answer counts only once the blank line has been taken.
bool ResponseHead::is_final() const {
    if (status_ >= 100 && status_ < 200) return false;  // interim, e.g. 100 Continue
    if (is_followed_redirect(status_)) {
        // libcurl follows a redirect that names a location (it ignores a blank one).
        for (const auto& [name, value] : headers_) {
            if (!equals_ignoring_ascii_case(name, "Location")) continue;
            // The first Location decides: a blank one makes the redirect final, any other means
            // another response follows.
            return value.find_first_not_of(" \t") == std::string::npos;
        }
    }
    return true;
}

// The fallback stands in only for an absent header; one sent with an empty value returns empty
// text.
std::string ResponseHead::header(std::string_view name, std::string_view fallback) const {
    for (const auto& [header_name, value] : headers_) {
        if (equals_ignoring_ascii_case(header_name, name)) return value;
    }
    return std::string(fallback);
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
    constexpr std::string_view UNIT = "bytes ";
    if (!text.starts_with(UNIT)) return std::nullopt;
    text.remove_prefix(UNIT.size());
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    // A slash before the dash would make the unsigned length slash - dash - 1 wrap around. In
    // "0-99/200" the dash is at 1 and the slash at 4, giving two characters, "99".
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = plain_content_length(text.substr(0, dash));
    const auto last = plain_content_length(text.substr(dash + 1, slash - dash - 1));
    const auto complete = plain_content_length(text.substr(slash + 1));
    // The last position is inclusive, so it must stay below the complete length: 0-199/200 passes,
    // 0-200/200 does not.
    if (!first || !last || !complete || *first > *last || *last >= *complete) return std::nullopt;
    return ContentRange{*first, *last, *complete};
}

}  // namespace mossgate
