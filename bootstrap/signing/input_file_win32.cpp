/*
 * Passes the path through system_path before the stream opens it in binary mode.
 */
#include "bootstrap/signing/input_file.hpp"

#include "bootstrap/shared/system_path.hpp"

namespace mossgate {

std::ifstream open_input_file(const std::filesystem::path& path) {
    return std::ifstream(std::filesystem::path(system_path(path)), std::ios::binary);
}

}  // namespace mossgate
