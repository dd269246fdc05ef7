/*
 * Checks signatures made with the build's keys, for the package and for each announced
 * bootstrapper program. Both go the same way: the headers of the signature files, then
 * verification over the downloaded bytes, then the version in the trusted comment against the one
 * wanted. With no keys there is nothing to verify, and both fall back to what can still be said.
 * Failures become error lines, so one bad release does not stop the next.
 */
#include "tools/publish/check/signature_check.hpp"

#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/signed_version.hpp"
#include "bootstrap/update/download.hpp"
#include "bootstrap/update/package_signature.hpp"
#include "tools/publish/check/served_headers.hpp"

namespace mossgate::publish {

namespace {

// The name under the distribution folder, for the report.
std::string served_name(const std::string& url, const std::string& distribution) {
    return url.starts_with(distribution) ? url.substr(distribution.size()) : url;
}

void check_signature_headers(Report& report, const std::string& file_url,
                             const std::vector<MinisignPublicKey>& keys,
                             const std::string& distribution, NoCache no_cache) {
    for (const std::string& url : signature_urls(file_url, keys)) {
        // Silent, and the result is dropped, because a signature file that is not served is no
        // fault by itself here: whether a usable signature exists is settled by verified_comment.
        check_served_headers(report, served_name(url, distribution), url, WhenMissing::silent,
                             no_cache);
    }
}

// The trusted comment of the signature a key of `keys` made over `file`. Throws.
std::string verified_comment(const std::string& url, const std::filesystem::path& file,
                             const std::vector<MinisignPublicKey>& keys) {
    const TrustedSignature found = fetch_trusted_signature(url, keys);
    // Verification throws on a mismatch, so the comment below is returned only once the signature
    // is known to cover this file. Taking the version from it any earlier would trust unverified
    // text.
    verify_minisign(found.key, found.signature, file);
    return found.signature.trusted_comment;
}

void check_signed_version(Report& report, const std::string& what,
                          const std::optional<std::string>& signed_as,
                          const std::string& announced) {
    // Expects a signature that has already been verified; only the version it names is judged
    // here. The comparison is of exact text, so "1.2" and "1.2.0" count as different.
    if (!signed_as) {
        report.error(what + "'s signature names no version: clients refuse it");
    } else if (*signed_as != announced) {
        report.error(what + " is signed as version \"" + *signed_as +
                     "\" but the version files announce \"" + announced + "\"");
    } else {
        report.ok(what + "'s signature verifies with a key of the build and names \"" + announced +
                  "\"");
    }
}

std::string distribution_of(const std::string& package_url) {
    return package_url.substr(0, package_url.rfind('/') + 1);
}

void check_release(Report& report, const std::string& distribution, const std::string& platform,
                   const std::string& version, const std::vector<MinisignPublicKey>& keys,
                   const std::filesystem::path& scratch) {
    const std::string name = bootstrapper_relative_path(platform);
    const std::string url = distribution + name;
    // A program that is not served is an error, since the version files announce it, and nothing
    // more is tried. Missing no-cache is only a warning for a release.
    if (!check_served_headers(report, name, url, WhenMissing::error, NoCache::advised)) return;
    check_signature_headers(report, url, keys, distribution, NoCache::advised);
    // The platform in the name keeps the releases apart, as they all share one scratch folder.
    const std::filesystem::path file = scratch / ("bootstrapper-" + platform);
    try {
        // The download is bounded by MAX_BOOTSTRAPPER_BYTES, and its progress is ignored.
        download_with_progress(
            url, file,
            [](const std::string&, std::uint64_t, std::optional<std::uint64_t>, double) {},
            DOWNLOAD_LIMITS, PackageBounds{MAX_BOOTSTRAPPER_BYTES, {}});
        // Tested only after the download, so that an unsigned build's release is still shown to
        // arrive whole.
        if (keys.empty()) {
            report.ok(name + " is served (" + std::to_string(std::filesystem::file_size(file)) +
                      " bytes; the build is unsigned, so nothing vouches for its version)");
            return;
        }
        check_signed_version(
            report, name, signed_bootstrapper_version(verified_comment(url, file, keys)), version);
    } catch (const std::exception& failure) {
        report.error(name + " (announced as \"" + version + "\"): " + failure.what());
    }
}

}  // namespace

void check_package_signature(Report& report, const std::string& package_url,
                             const std::filesystem::path& package,
                             const std::vector<MinisignPublicKey>& keys,
                             const std::string& announced,
                             const std::optional<std::string>& expected) {
    check_signature_headers(report, package_url, keys, distribution_of(package_url),
                            NoCache::required);
    // Without keys, the announced version can only be held against `expected`. A match says what
    // the version files announce, not what the package contains.
    if (keys.empty()) {
        if (!expected) {
            report.warning(
                "the build is unsigned and no --expect-version was given: nothing "
                "shows which version mg-app.zip holds");
        } else if (*expected != announced) {
            report.error("the version files announce \"" + announced + "\", not the expected \"" +
                         *expected + "\"");
        } else {
            report.ok("the version files announce the expected \"" + *expected + "\"");
        }
        return;
    }
    try {
        // When an expected version is given, the signature is held to that one, otherwise to the
        // announced one.
        check_signed_version(report, "mg-app.zip",
                             signed_version(verified_comment(package_url, package, keys)),
                             expected.value_or(announced));
        // Needed besides the signature's check: if 1.4 is expected and signed but the version
        // files still say 1.3, the signature passes and only this comparison finds the difference.
        if (expected && *expected != announced) {
            report.error("the version files announce \"" + announced + "\", not the expected \"" +
                         *expected + "\"");
        }
    } catch (const std::exception& refusal) {
        report.error(std::string("mg-app.zip's signature does not verify with a key of the "
                                 "build: ") +
                     refusal.what());
    }
}

void check_bootstrapper_releases(Report& report, const std::string& distribution,
                                 const Announcement& announced,
                                 const std::vector<MinisignPublicKey>& keys,
                                 const std::filesystem::path& scratch) {
    // Each platform is checked by itself with its own announced version; no announced platforms
    // means no lines.
    for (const auto& [platform, version] : announced.bootstrapper) {
        check_release(report, distribution, platform, version, keys, scratch);
    }
}

}  // namespace mossgate::publish
