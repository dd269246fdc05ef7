#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mossgate {

struct VersionCheckResult {
    std::string status;                        // "up_to_date", "update_available", "check_failed"
    std::optional<std::string> remoteVersion;  // absent when the check failed
};

// The trimmed "version" member of one endpoint's JSON object. Throws on any failure.
std::string _fetch_version_json_value(const std::string& url);

// Asks the two built-in version endpoints in turn. Never throws.
VersionCheckResult checkForUpdates(const std::optional<std::string>& localVersion);

// The same against the given endpoints, in order; for tests that run their own server.
VersionCheckResult check_for_updates_at(const std::optional<std::string>& localVersion,
                                        const std::vector<std::string>& endpoints);

}  // namespace mossgate
