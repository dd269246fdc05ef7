#pragma once
// Which version texts every client takes exactly as they were published: the version answer
// is trimmed (trim_white_space) and the signed version ends at the first space or tab, so a
// text that either would change is announced as one version and signed as another.

#include <cstddef>
#include <optional>
#include <string_view>

#include "bootstrap/shared/signed_version.hpp"

namespace mossgate {

// The longest version a signature can carry: minisign reads a trusted comment line of at most
// 8190 bytes, its "trusted comment: " and SIGNED_VERSION_PREFIX included.
inline constexpr std::size_t MAX_VERSION_TEXT_BYTES =
    8190 - std::string_view("trusted comment: ").size() - SIGNED_VERSION_PREFIX.size();

enum class VersionTextFault {
    blank,                  // empty, or white space only
    not_utf8,               // not valid UTF-8
    white_space_at_an_end,  // trim_white_space would take something off
    space_or_tab_inside,    // the signed version would end there
    control_character,      // C0, DEL or C1
    too_long,               // over MAX_VERSION_TEXT_BYTES
};

// Why a client would not take `version` unchanged; nothing when it would.
std::optional<VersionTextFault> version_text_fault(std::string_view version);

}  // namespace mossgate
