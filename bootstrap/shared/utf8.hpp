#pragma once

#include <cstddef>
#include <string_view>

namespace mossgate {

// Decodes the code point at `pos` under RFC 3629 (no overlong forms, no surrogates, nothing
// above U+10FFFF). Returns its length in bytes, or 0 when the bytes there are not valid.
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t& out);

// True when the whole text is valid UTF-8 by the rule above.
bool is_strict_utf8(std::string_view text);

}  // namespace mossgate
