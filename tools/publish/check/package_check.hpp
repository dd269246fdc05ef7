#pragma once
// The package as a player's build fetches it: the probe, the download, a continuation, and
// then the publisher's own rules for a package clients accept.

#include <filesystem>
#include <optional>
#include <string>

#include "bootstrap/update/remote_file_meta.hpp"
#include "tools/publish/check/report.hpp"

namespace mossgate::publish {

struct FetchedPackage {
    std::filesystem::path file;
    RemoteFileMeta meta;  // the download's headers
};

// Downloads `url` into `scratch`; nothing (after reporting it) when no whole package came.
std::optional<FetchedPackage> check_package(Report& report, const std::string& url,
                                            const std::filesystem::path& scratch);

// The package downloaded whole into `dest`, as a player's build downloads it. Throws.
RemoteFileMeta download_package(const std::string& url, const std::filesystem::path& dest);

}  // namespace mossgate::publish
