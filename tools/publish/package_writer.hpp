#pragma once
// The deterministic ZIP writer: a package depends only on the folder's content, names and
// modification times, so packing the same folder again gives the same bytes.

#include <filesystem>
#include <vector>

#include "tools/publish/package_rules.hpp"

namespace mossgate::publish {

// Writes `entries`, in their order, to a new file at `path`, readable by the web server.
// Throws PublishError.
void write_package(const std::vector<PackageEntry>& entries, const std::filesystem::path& path);

}  // namespace mossgate::publish
