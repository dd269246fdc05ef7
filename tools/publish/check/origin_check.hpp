#pragma once
// A CDN edge against its origin: the same version files and the same package, so that an edge
// still holding an old package is caught before players download it.

#include <filesystem>
#include <string>

#include "tools/publish/check/package_check.hpp"
#include "tools/publish/check/report.hpp"
#include "tools/publish/check/version_files.hpp"

namespace mossgate::publish {

// `edge_package` was downloaded from the edge already; the origin's is downloaded into
// `scratch`. `origin` is the origin's distribution folder (http or https).
void compare_with_origin(Report& report, const std::string& origin, const Announcement& edge,
                         const FetchedPackage& edge_package, const std::filesystem::path& scratch);

}  // namespace mossgate::publish
