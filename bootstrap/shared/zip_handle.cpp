/*
 * Turns a libzip error code into text, copied out before zip_error_fini releases it.
 */
#include "bootstrap/shared/zip_handle.hpp"

namespace mossgate {

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace mossgate
