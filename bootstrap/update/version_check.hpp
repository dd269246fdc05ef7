#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/update/http.hpp"

namespace mossgate {

struct VersionCheckResult {
    std::string status;                        // "up_to_date", "update_available", "check_failed"
    std::optional<std::string> remoteVersion;  // absent when the check failed
    // The bootstrapper release announced for this build's platform (PROGRAM_PLATFORM) by the
    // answer that gave remoteVersion; absent when it announces none.
    std::optional<std::string> bootstrapper_version;
};

// A version answer's two parts a run uses.
struct VersionAnswer {
    std::string version;
    std::optional<std::string> bootstrapper_version;  // for PROGRAM_PLATFORM
};

// An answer longer than this is no version answer: the endpoint counts as failed.
inline constexpr std::size_t MAX_VERSION_ANSWER_BYTES = 64 * 1024;

// The trimmed "version" member of a version answer's body, a JSON object (a leading UTF-8
// byte-order mark allowed). Throws on any other body.
std::string parse_version_answer(std::string_view body);

// One endpoint's answer: its trimmed "version" member and this platform's announcement. Throws
// as _fetch_version_json_value does.
VersionAnswer _fetch_version_answer(const std::string& url,
                                    const TransferLimits& limits = SMALL_ANSWER_LIMITS);

// The trimmed "version" member of one endpoint's JSON object. Throws on any failure,
// an answer over MAX_VERSION_ANSWER_BYTES or not complete within `limits` included.
std::string _fetch_version_json_value(const std::string& url,
                                      const TransferLimits& limits = SMALL_ANSWER_LIMITS);

// Asks the two built-in version endpoints in turn. Never throws.
VersionCheckResult checkForUpdates(const std::optional<std::string>& localVersion);

// The same against the given endpoints, in order; for tests that run their own server.
VersionCheckResult check_for_updates_at(const std::optional<std::string>& localVersion,
                                        const std::vector<std::string>& endpoints,
                                        const TransferLimits& limits = SMALL_ANSWER_LIMITS);

}  // namespace mossgate
