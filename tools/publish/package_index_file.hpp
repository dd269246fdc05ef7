#pragma once
// The index served beside the package (bootstrap/shared/package_index.hpp), so that players
// holding an earlier package fetch only the pieces that changed.

#include <filesystem>

namespace mossgate::publish {

// The index of `package` written to `index_file`, readable by the web server; false, with
// nothing written, for an index larger than clients read (a package of several hundred
// thousand files): clients then download the whole package, as without one. Throws
// PublishError.
bool write_package_index(const std::filesystem::path& package,
                         const std::filesystem::path& index_file);

// Where the index of the served package is served.
std::filesystem::path package_index_path(const std::filesystem::path& package);

}  // namespace mossgate::publish
