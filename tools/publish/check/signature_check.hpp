#pragma once
// What the build's keys say of the served files: the package's signature and the bootstrapper
// releases the version files announce.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/signing/minisign.hpp"
#include "tools/publish/check/report.hpp"
#include "tools/publish/check/version_files.hpp"

namespace mossgate::publish {

// The package's signature by a key of `keys`, and the version it vouches for against the
// announced one. An unsigned build (no keys) compares `expected` instead, when given.
void check_package_signature(Report& report, const std::string& package_url,
                             const std::filesystem::path& package,
                             const std::vector<MinisignPublicKey>& keys,
                             const std::string& announced,
                             const std::optional<std::string>& expected);

// Each announced platform's program: served, and with keys signed by one naming its version.
void check_bootstrapper_releases(Report& report, const std::string& distribution,
                                 const Announcement& announced,
                                 const std::vector<MinisignPublicKey>& keys,
                                 const std::filesystem::path& scratch);

}  // namespace mossgate::publish
