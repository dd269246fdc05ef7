#pragma once
// The deterministic ZIP writer: a package depends only on the folder's content, names and
// modification times, so packing the same folder again gives the same bytes.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "bootstrap/shared/package_size.hpp"
#include "tools/publish/package_rules.hpp"

namespace mossgate::publish {

// Writes `entries`, in their order, to a new file at `path`, readable by the web server, and
// checks its size against `bound` as check_package_size does. Throws PublishError.
void write_package(const std::vector<PackageEntry>& entries, const std::filesystem::path& path,
                   std::uint64_t bound = MAX_PACKAGE_BYTES);

// Refuses a package larger than bootstrappers download (`bound`, the build's setting unless a
// test passes a small one): every player would refuse it, a player with a working copy too.
// Reads only the file's size. Throws PublishError.
void check_package_size(const std::filesystem::path& package,
                        std::uint64_t bound = MAX_PACKAGE_BYTES);

}  // namespace mossgate::publish
