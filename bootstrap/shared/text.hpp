#pragma once
// Small text helpers shared by the engine. All text is UTF-8.

#include <string>
#include <string_view>

namespace mossgate {

// Removes white space (ASCII and the Unicode space characters) from both ends only.
std::string trim_white_space(std::string_view text);

// The URL with the password of its user part replaced by "***", so it can be shown or
// stored; any other URL comes back unchanged.
std::string redact_url_password(std::string_view url);

}  // namespace mossgate
