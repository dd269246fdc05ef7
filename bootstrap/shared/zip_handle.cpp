#include "bootstrap/shared/zip_handle.hpp"

#include "bootstrap/shared/library_text.hpp"

namespace mossgate {

// libzip quotes the C runtime's message for a system error, in the process's narrow character
// set.
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = library_text(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

std::string zip_error_text(zip_t* archive) {
    return library_text(zip_strerror(archive));
}

std::string zip_error_text(zip_file_t* entry) {
    return library_text(zip_file_strerror(entry));
}

}  // namespace mossgate
