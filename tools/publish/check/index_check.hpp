#pragma once
// The package index served beside the package: the pieces a client rebuilds an update from.
// A missing or wrong index costs players only a whole download, so its faults are warnings.

#include <optional>
#include <string>

#include "tools/publish/check/package_check.hpp"
#include "tools/publish/check/report.hpp"

namespace mossgate::publish {

// Nothing is said when no index is served (404). Otherwise its headers as for the package, its
// form, and that it names `package` (its length and SHA-256) when that was downloaded.
void check_package_index(Report& report, const std::string& package_url,
                         const std::optional<FetchedPackage>& package);

}  // namespace mossgate::publish
