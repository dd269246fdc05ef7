/*
 * Decodes UTF-8 one code point at a time, and validates a whole text by stepping through it with
 * the same decoder, so both follow one set of rules.
 */
#include "bootstrap/shared/utf8.hpp"

namespace mossgate {

std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // pos must be less than text.size(), since the lead byte is read before the length test.
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        out = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        out = lead & 0x0Fu;
        // A narrower second byte rules out overlong forms after E0 and F0, surrogates after ED and
        // values past U+10FFFF after F4. E0 9F BF, for example, would give U+07FF, which fits in
        // two bytes.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        out = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - pos < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(pos + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
        out = (out << 6) | (next & 0x3Fu);
    }
    return length;
}

bool is_strict_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t ignored = 0;
        const std::size_t length = decode_utf8_at(text, i, ignored);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace mossgate
