/*
 * Checks the index served beside a package: its headers, then its body, then whether it describes
 * the package already fetched. Each finding goes to the Report, and problems met here are
 * warnings, since clients can still download the package whole.
 */
#include "tools/publish/check/index_check.hpp"

#include <exception>

#include "bootstrap/shared/package_index.hpp"
#include "bootstrap/update/http.hpp"
#include "tools/publish/check/digest.hpp"
#include "tools/publish/check/served_headers.hpp"

namespace mossgate::publish {

namespace {

constexpr const char* NAME = "mg-app.zip.index";

// The body, or nothing past the size a client reads.
std::optional<std::string> fetch_bounded(const std::string& url) {
    const auto response = _request(url, "GET", HTTP_TIMEOUT_SECONDS, false, DOWNLOAD_LIMITS);
    std::string body;
    for (std::string chunk = response->read(65536); !chunk.empty(); chunk = response->read(65536)) {
        body += chunk;
        // Tested after each chunk, so an endless body is given up soon after the limit; exactly
        // MAX_INDEX_BYTES is still accepted. The caller treats an oversized body like one that
        // does not decode.
        if (body.size() > MAX_INDEX_BYTES) return std::nullopt;
    }
    response->close();
    return body;
}

void judge(Report& report, const std::optional<PackageIndex>& index,
           const std::optional<FetchedPackage>& package) {
    if (!index) {
        report.warning(std::string(NAME) +
                       " is not an index clients read: every update is downloaded whole");
        return;
    }
    const std::string pieces = std::to_string(index->pieces.size()) + " pieces";
    // Without a fetched package there is nothing to compare with, so just the number of pieces is
    // reported.
    if (!package) {
        report.ok(std::string(NAME) + " is an index of " + pieces);
        return;
    }
    // The length is compared first: when it differs, the package file is not read through for its
    // digest.
    const bool same = index->package_length == file_size_of(package->file) &&
                      sha256_text(index->package_sha256) == file_sha256_hex(package->file);
    if (same) {
        report.ok(std::string(NAME) + " names the package served (" + pieces + ")");
    } else {
        report.warning(std::string(NAME) +
                       " names another package than the one served: updates are downloaded "
                       "whole until it is republished");
    }
}

}  // namespace

void check_package_index(Report& report, const std::string& package_url,
                         const std::optional<FetchedPackage>& package) {
    const std::string url = package_url + std::string(PACKAGE_INDEX_SUFFIX);
    try {
        // A false answer ends the check without a further line here, so an index that is not
        // served is not reported as a fault.
        if (!check_served_headers(report, NAME, url, WhenMissing::silent)) return;
        const std::optional<std::string> body = fetch_bounded(url);
        judge(report, body ? decode_package_index(*body) : std::nullopt, package);
    } catch (const std::exception& failure) {
        // Also catches failures to read the fetched package while judging, so no std::exception
        // from this check reaches the caller.
        report.warning(std::string(NAME) + " cannot be asked for: " + failure.what());
    }
}

}  // namespace mossgate::publish
