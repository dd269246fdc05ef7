#include "bootstrap/shared/library_text.hpp"

namespace mossgate {

std::string library_text(std::string_view text) {
    // The libraries here write UTF-8 (or ASCII); only a broken sequence is mended.
    return repaired_utf8(text);
}

}  // namespace mossgate
