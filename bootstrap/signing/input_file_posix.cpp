/*
 * Hands the path to the stream unchanged, opened in binary mode.
 */
#include "bootstrap/signing/input_file.hpp"

namespace mossgate {

std::ifstream open_input_file(const std::filesystem::path& path) {
    return std::ifstream(path, std::ios::binary);
}

}  // namespace mossgate
