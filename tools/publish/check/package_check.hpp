#pragma once
// The package as a player's build fetches it: the probe, the download, a continuation, and
// then the publisher's own rules for a package clients accept.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bootstrap/update/remote_file_meta.hpp"
#include "tools/publish/check/report.hpp"

namespace mossgate::publish {

struct FetchedPackage {
    std::filesystem::path file;
    RemoteFileMeta meta;  // the download's headers
};

// Downloads `url` into `scratch` and asks for a part of it as a cut download would; nothing
// (after reporting it) when no whole package came.
std::optional<FetchedPackage> check_package(Report& report, const std::string& url,
                                            const std::filesystem::path& scratch);

// The publisher's rules for a package clients accept, with a trial extraction into `scratch`.
// `meanwhile` runs beside it (the signature's check reads the same bytes on another core); its
// lines come after the rules' line.
void check_package_rules(Report& report, const FetchedPackage& package,
                         const std::filesystem::path& scratch,
                         const std::function<void(Report&)>& meanwhile);

// The package downloaded whole into `dest`, as a player's build downloads it. Throws.
RemoteFileMeta download_package(const std::string& url, const std::filesystem::path& dest);

}  // namespace mossgate::publish
