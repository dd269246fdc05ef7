/*
 * Asks for a file's headers twice, once plainly and once accepting compression, and judges both
 * answers. Both requests must succeed before any header is judged, so a file that cannot be
 * fetched yields at most one line. Caching and encoding are checked for whatever file is named;
 * the length and the ETag only for the package. The return value says whether the file is served,
 * not whether its headers are good.
 */
#include "tools/publish/check/served_headers.hpp"

#include <cstdint>
#include <memory>
#include <optional>

#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/http.hpp"

namespace mossgate::publish {

namespace {

struct Head {
    std::string cache_control;
    std::string content_encoding;
    std::string etag;
    // Empty when the answer gives no usable length, which is kept apart from a length of 0.
    std::optional<std::uint64_t> length;
};

// Throws when the request fails; a refusal by HTTP status comes as HttpStatusError, which
// check_served_headers treats differently from a failed connection.
Head head_of(const std::string& url, const HeaderList& extra) {
    const auto response =
        _request(url, "HEAD", HTTP_TIMEOUT_SECONDS, false, SMALL_ANSWER_LIMITS, extra);
    Head head{response->header("Cache-Control"), response->header("Content-Encoding"),
              response->header("ETag"), announced_body_length(*response)};
    response->close();
    return head;
}

// Either directive is enough, in any letter case and anywhere in the value: "private, No-Cache"
// passes, "max-age=0" alone does not.
bool says_no_cache(const std::string& cache_control) {
    const std::string text = ascii_lower(cache_control);
    return text.find("no-cache") != std::string::npos || text.find("no-store") != std::string::npos;
}

void check_encoding(Report& report, const std::string& name, const Head& head,
                    const std::string& asked) {
    // "identity" is the HTTP name for no encoding at all, so it counts the same as a missing
    // header.
    if (head.content_encoding.empty() || ascii_lower(head.content_encoding) == "identity") return;
    report.error(name + " is served with Content-Encoding: " + head.content_encoding + " " + asked +
                 " (a cache on the way may keep that copy and hand players other bytes " +
                 "under another ETag)");
}

// A strong ETag adds no line; a missing one is a warning and a weak one an error.
void check_etag(Report& report, const std::string& name, const Head& head) {
    if (head.etag.empty()) {
        report.warning(name + " has no ETag: a cut download cannot be resumed");
    } else if (is_weak_etag(head.etag)) {
        report.error(name + " has a weak ETag " + head.etag +
                     " (the server changes its body, gzip or sub_filter): clients take only a "
                     "strong one as naming these very bytes");
    }
}

void check_cache_control(Report& report, const std::string& name, const Head& head,
                         NoCache no_cache) {
    if (says_no_cache(head.cache_control)) {
        report.ok(name + " is served with Cache-Control: " + head.cache_control);
        return;
    }
    const std::string text =
        name + " is served without Cache-Control: no-cache" +
        (head.cache_control.empty() ? "" : " (it says " + head.cache_control + ")") +
        ": a cache on the way may hand players an old copy";
    if (no_cache == NoCache::required) {
        report.error(text);
    } else {
        report.warning(text);
    }
}

}  // namespace

bool is_weak_etag(const std::string& etag) {
    return etag.starts_with("W/") || etag.starts_with("w/");
}

bool check_served_headers(Report& report, const std::string& name, const std::string& url,
                          WhenMissing missing, NoCache no_cache) {
    Head plain;
    Head gzip;
    try {
        plain = head_of(url, {});
        gzip = head_of(url, {{"Accept-Encoding", "gzip, deflate, br"}});
    } catch (const HttpStatusError& refusal) {
        // With WhenMissing::silent the caller learns of the refusal only from the false result.
        // Other failures, handled below, are reported in both modes.
        if (missing == WhenMissing::error) report.error(name + " is not served: " + refusal.what());
        return false;
    } catch (const std::exception& failure) {
        report.error(name + " cannot be asked for: " + failure.what());
        return false;
    }
    check_cache_control(report, name, plain, no_cache);
    check_encoding(report, name, plain, "to a player's build");
    check_encoding(report, name, gzip, "to a request that accepts gzip");
    if (name == PACKAGE_FILE_NAME) {
        if (!plain.length) {
            report.warning(name +
                           " is served without a plain Content-Length: a cut download "
                           "cannot be resumed and players see no total");
        }
        check_etag(report, name, plain);
        // The second ETag is judged only when it differs, so one fault is not reported twice. If
        // the plain answer has "abc" and the gzip one W/"abc", only the latter gets an error; two
        // different strong ETags pass.
        if (gzip.etag != plain.etag) check_etag(report, name + " (asked with gzip)", gzip);
    }
    return true;
}

}  // namespace mossgate::publish
