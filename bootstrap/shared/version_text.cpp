/*
 * Tests a version text against one rule after another and reports the first it breaks, so the
 * order of the tests decides which fault a text with several gets.
 */
#include "bootstrap/shared/version_text.hpp"

#include "bootstrap/shared/text.hpp"
#include "bootstrap/shared/utf8.hpp"

namespace mossgate {

namespace {

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// On valid UTF-8 only.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        i += decode_utf8_at(text, i, c);
        if (is_control(c)) return true;
    }
    return false;
}

}  // namespace

std::optional<VersionTextFault> version_text_fault(std::string_view version) {
    const std::string trimmed = trim_white_space(version);
    if (trimmed.empty()) return VersionTextFault::blank;
    // Must come before has_control_character: on invalid bytes decode_utf8_at returns 0 and its
    // loop would never advance.
    if (!is_strict_utf8(version)) return VersionTextFault::not_utf8;
    if (trimmed != version) return VersionTextFault::white_space_at_an_end;
    if (version.find_first_of(SIGNED_VERSION_ENDS) != std::string_view::npos) {
        return VersionTextFault::space_or_tab_inside;
    }
    if (has_control_character(version)) return VersionTextFault::control_character;
    // Counted in bytes, not characters: 8190 - 17 - 18 = 8155 still passes, 8156 does not.
    if (version.size() > MAX_VERSION_TEXT_BYTES) return VersionTextFault::too_long;
    return std::nullopt;
}

}  // namespace mossgate
