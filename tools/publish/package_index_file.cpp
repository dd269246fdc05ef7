/*
 * Builds the index of a package in memory, writes it where the caller asks if it is small enough,
 * and names the place it is served from.
 */
#include "tools/publish/package_index_file.hpp"

#include <exception>
#include <string>

#include "bootstrap/shared/package_index.hpp"
#include "tools/publish/publish_error.hpp"
#include "tools/publish/web_files.hpp"

namespace mossgate::publish {

bool write_package_index(const std::filesystem::path& package,
                         const std::filesystem::path& index_file) {
    std::string bytes;
    try {
        bytes = encode_package_index(make_package_index(package));
    } catch (const std::exception& failure) {
        throw PublishError("cannot index " + quoted(package) + ": " + failure.what());
    }
    // Tested before `index_file` is touched; an index of exactly MAX_INDEX_BYTES is still written.
    if (bytes.size() > MAX_INDEX_BYTES) return false;
    write_text(index_file, bytes);
    let_web_server_read(index_file);
    return true;
}

std::filesystem::path package_index_path(const std::filesystem::path& package) {
    std::filesystem::path index = package;
    // += lengthens the file name itself, where /= would treat the package as a folder.
    index += std::string(PACKAGE_INDEX_SUFFIX);
    return index;
}

}  // namespace mossgate::publish
