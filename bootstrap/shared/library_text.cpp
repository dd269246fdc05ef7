/*
 * Walks the text one decoded sequence at a time, copying valid ones unchanged.
 */
#include "bootstrap/shared/library_text.hpp"

#include "bootstrap/shared/utf8.hpp"

namespace mossgate {

std::string repaired_utf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t ignored = 0;
        const std::size_t length = decode_utf8_at(text, i, ignored);
        if (length == 0) {
            repaired += "\xEF\xBF\xBD";
            // Stepping a single byte lets a valid character right after a broken byte survive.
            ++i;
        } else {
            repaired.append(text.substr(i, length));
            i += length;
        }
    }
    return repaired;
}

}  // namespace mossgate
