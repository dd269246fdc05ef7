#pragma once
// The version answer the web root serves (app-version, launcher-version): {"version":"..."},
// with the announcement of the bootstrapper releases beside it once one is published
// (bootstrap/shared/bootstrapper_release.hpp).

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mossgate::publish {

// The text of a version file. Throws PublishError for a version that clients would not take
// exactly as given (version_text_fault): a blank one, one not in UTF-8, one with white space
// at an end, a space, tab or control character inside, or one longer than a signature holds.
// `announcement` is written as the bootstrapper member when given.
std::string version_document(const std::string& version,
                             const std::optional<nlohmann::ordered_json>& announcement = {});

// The version the file announces now; empty when there is none or it cannot be read.
std::string served_version(const std::filesystem::path& version_file);

// The bootstrapper member the file serves now, as it is; nothing when there is none or the file
// cannot be read.
std::optional<nlohmann::ordered_json> served_announcement(
    const std::filesystem::path& version_file);

// The release announced for each platform now, as bootstrappers read it; none when the file
// cannot be read.
std::map<std::string, std::string> served_releases(const std::filesystem::path& version_file);

// `served` with the entry of `platform` announcing `version`, the other entries as served.
nlohmann::ordered_json announcement_with(std::optional<nlohmann::ordered_json> served,
                                         std::string_view platform, const std::string& version);

}  // namespace mossgate::publish
