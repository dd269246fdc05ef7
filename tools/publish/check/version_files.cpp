/*
 * Fetches the app's and the launcher's version file from a server, parses each into an
 * Announcement and compares the two. Both entry points go through announcement_at().
 * check_version_files() looks at the served headers first and turns failures into report lines, so
 * one run judges both files, while read_version_files() lets the first failure out as an
 * exception.
 */
#include "tools/publish/check/version_files.hpp"

#include <array>
#include <stdexcept>

#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/names.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/version_check.hpp"
#include "tools/publish/check/served_headers.hpp"

namespace mossgate::publish {

namespace {

// Used by position: 0 is the app's file and 1 the launcher's, and the messages that set
// app-version against launcher-version rely on that order.
constexpr std::array<std::string_view, 2> VERSION_FILES{APP_VERSION_FILE_NAME,
                                                        LAUNCHER_VERSION_FILE_NAME};

// The body as a player's build asks for it (bypassing caches that honour the request).
std::string version_body(const std::string& url) {
    const auto response =
        _request(url, "GET", VERSION_CHECK_TIMEOUT_SECONDS, true, SMALL_ANSWER_LIMITS);
    std::string body;
    // Asks for one byte more than the limit, so that an answer that is too long shows without
    // being read to its end. With a limit of 100 and a first chunk of 60 bytes the next read asks
    // for 41; a body of exactly 100 still asks for 1 and ends on the empty chunk.
    for (std::string chunk = response->read(MAX_VERSION_ANSWER_BYTES + 1); !chunk.empty();
         chunk = response->read(MAX_VERSION_ANSWER_BYTES + 1 - body.size())) {
        body += chunk;
        if (body.size() > MAX_VERSION_ANSWER_BYTES) {
            throw std::runtime_error("longer than the " + std::to_string(MAX_VERSION_ANSWER_BYTES) +
                                     " bytes a client reads");
        }
    }
    response->close();
    return body;
}

Announcement announcement_at(const std::string& url) {
    // Both parsers get the same body, so the version and the bootstrapper releases cannot come
    // from two different answers.
    const std::string body = version_body(url);
    return {parse_version_answer(body), parse_bootstrapper_announcement(body)};
}

std::optional<Announcement> checked_file(Report& report, const std::string& distribution,
                                         std::string_view name) {
    // The name is appended as it is, so `distribution` must end in a slash.
    const std::string url = distribution + std::string(name);
    if (!check_served_headers(report, std::string(name), url)) return std::nullopt;
    try {
        Announcement announced = announcement_at(url);
        report.ok(std::string(name) + " announces version \"" + announced.version + "\"");
        return announced;
    } catch (const std::exception& failure) {
        report.error(std::string(name) + " is no version answer a client takes: " + failure.what());
        return std::nullopt;
    }
}

}  // namespace

std::optional<Announcement> check_version_files(Report& report, const std::string& distribution) {
    const auto app = checked_file(report, distribution, VERSION_FILES[0]);
    const auto launcher = checked_file(report, distribution, VERSION_FILES[1]);
    if (!app || !launcher) return std::nullopt;
    if (app->version != launcher->version) {
        report.error("app-version announces \"" + app->version + "\" but launcher-version \"" +
                     launcher->version + "\": players get either, by which one answers first");
        return std::nullopt;
    }
    if (app->bootstrapper != launcher->bootstrapper) {
        report.error("app-version and launcher-version announce different bootstrapper releases");
        return std::nullopt;
    }
    report.ok("both version files announce \"" + app->version + "\"");
    return app;
}

Announcement read_version_files(const std::string& distribution) {
    const Announcement app = announcement_at(distribution + std::string(VERSION_FILES[0]));
    const Announcement launcher = announcement_at(distribution + std::string(VERSION_FILES[1]));
    if (app.version != launcher.version) {
        throw std::runtime_error("app-version announces \"" + app.version +
                                 "\" but launcher-version \"" + launcher.version + "\"");
    }
    return app;
}

}  // namespace mossgate::publish
