#include "bootstrap/update/version_check.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <utility>

#include "bootstrap/platform/program_file.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/http.hpp"

namespace mossgate {

namespace {

std::string fetch_version_body(const std::string& url, const TransferLimits& limits) {
    std::string body;
    {
        const auto response = _request(url, "GET", VERSION_CHECK_TIMEOUT_SECONDS, true, limits);
        for (std::string chunk = response->read(MAX_VERSION_ANSWER_BYTES + 1); !chunk.empty();
             chunk = response->read(MAX_VERSION_ANSWER_BYTES + 1 - body.size())) {
            body += chunk;
            if (body.size() > MAX_VERSION_ANSWER_BYTES) {
                throw std::runtime_error("The version answer is too long");
            }
        }
        response->close();
    }
    return body;
}

}  // namespace

VersionAnswer _fetch_version_answer(const std::string& url, const TransferLimits& limits) {
    const std::string body = fetch_version_body(url, limits);
    VersionAnswer answer{parse_version_answer(body), std::nullopt};
    const auto announced = parse_bootstrapper_announcement(body);
    if (const auto it = announced.find(std::string(PROGRAM_PLATFORM)); it != announced.end()) {
        answer.bootstrapper_version = it->second;
    }
    return answer;
}

std::string _fetch_version_json_value(const std::string& url, const TransferLimits& limits) {
    return parse_version_answer(fetch_version_body(url, limits));
}

std::string parse_version_answer(std::string_view body) {
    // The parser skips a leading UTF-8 byte-order mark by itself.
    const nlohmann::json document = nlohmann::json::parse(body);
    if (!document.is_object()) throw std::runtime_error("The version answer is not a JSON object");
    const auto version = document.find("version");
    if (version == document.end() || !version->is_string()) {
        throw std::runtime_error("The version answer has no \"version\" text");
    }
    std::string trimmed = trim_white_space(version->get_ref<const std::string&>());
    if (trimmed.empty()) throw std::runtime_error("The version answer's \"version\" is blank");
    return trimmed;
}

VersionCheckResult check_for_updates_at(const std::optional<std::string>& localVersion,
                                        const std::vector<std::string>& endpoints,
                                        const TransferLimits& limits) {
    try {
        const std::string local = trim_white_space(localVersion.value_or(std::string()));
        for (const std::string& endpoint : endpoints) {
            VersionAnswer answer;
            try {
                answer = _fetch_version_answer(endpoint, limits);
            } catch (...) {
                continue;  // which endpoint failed, and why, is of no use to anyone
            }
            const bool same = !local.empty() && local == answer.version;
            return {same ? "up_to_date" : "update_available", std::move(answer.version),
                    std::move(answer.bootstrapper_version)};
        }
    } catch (...) {
        // Only running out of memory gets here; the check still must not fail outward.
    }
    return {"check_failed", std::nullopt, std::nullopt};
}

VersionCheckResult checkForUpdates(const std::optional<std::string>& localVersion) {
    return check_for_updates_at(localVersion, {std::string(DEFAULT_APP_VERSION_URL),
                                               std::string(DEFAULT_LAUNCHER_VERSION_URL)});
}

}  // namespace mossgate
