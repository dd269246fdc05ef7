/*
 * Maps a platform to the path its program is served at, writes and reads the version in a
 * signature's trusted comment, and extracts the announced versions from a version file's JSON. The
 * functions keep no state between calls. The comment's writer and reader agree only through
 * BOOTSTRAPPER_VERSION_PREFIX, so a change there affects both.
 */
#include "bootstrap/shared/bootstrapper_release.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "bootstrap/shared/signed_version.hpp"

namespace mossgate {

std::optional<std::string_view> bootstrapper_file_name(std::string_view platform) {
    if (platform == WINDOWS_X64_PLATFORM) return "mossgate-bootstrap.exe";
    if (platform == LINUX_X64_PLATFORM) return "mossgate-bootstrap";
    return std::nullopt;
}

std::string bootstrapper_relative_path(std::string_view platform) {
    // For "linux-x64" this gives "bootstrapper/linux-x64/mossgate-bootstrap"; an unknown platform
    // makes value() throw std::bad_optional_access.
    return std::string(BOOTSTRAPPER_FOLDER_NAME) + "/" + std::string(platform) + "/" +
           std::string(bootstrapper_file_name(platform).value());
}

std::string bootstrapper_trusted_comment(std::string_view version) {
    return std::string(BOOTSTRAPPER_VERSION_PREFIX) + std::string(version);
}

std::optional<std::string> signed_bootstrapper_version(std::string_view trusted_comment) {
    return signed_version_after(trusted_comment, BOOTSTRAPPER_VERSION_PREFIX);
}

std::map<std::string, std::string> parse_bootstrapper_announcement(std::string_view body) {
    std::map<std::string, std::string> announced;
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(body);
    } catch (const std::exception&) {
        return announced;
    }
    if (!document.is_object()) return announced;
    const auto member = document.find(BOOTSTRAPPER_ANNOUNCEMENT_MEMBER);
    if (member == document.end() || !member->is_object()) return announced;
    // Looping over the known platforms, not the member's entries, drops unknown names, and a
    // malformed entry costs only its own platform: {"windows-x64": {"version": 3}, "linux-x64":
    // {"version": "0.3.0"}} yields linux-x64 alone.
    for (const std::string_view platform : BOOTSTRAPPER_PLATFORMS) {
        const auto entry = member->find(platform);
        if (entry == member->end() || !entry->is_object()) continue;
        const auto version = entry->find("version");
        if (version == entry->end() || !version->is_string()) continue;
        announced.emplace(platform, version->get<std::string>());
    }
    return announced;
}

}  // namespace mossgate
