// The download: the package into the cache's downloads folder within the size bound and, in a
// signed build, its acceptance by signature and by the order of its signed version.

#include <compare>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/shared/version_order.hpp"
#include "bootstrap/update/download.hpp"
#include "bootstrap/update/package_signature.hpp"
#include "bootstrap/update/progress_adapters.hpp"
#include "bootstrap/update/rebuild_step.hpp"
#include "bootstrap/update/run_steps.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

void merge_non_empty(RemoteFileMeta& into, const RemoteFileMeta& from) {
    if (!from.etag.empty()) into.etag = from.etag;
    if (!from.last_modified.empty()) into.last_modified = from.last_modified;
    if (!from.content_length.empty()) into.content_length = from.content_length;
}

// Where a refusal of this run's package is remembered, and in what circumstances.
struct RefusalNote {
    const CacheLayout& layout;
    std::optional<RefusalContext> context;
    const ProgressChannel& channel;

    // `downloaded` is the package as its download described it: bytes other than the probe
    // named (a publish in between) are no reason to pass over the probed package next time.
    void remember(const RemoteFileMeta& downloaded, RefusalKind kind,
                  const std::string& reason) const {
        if (!context || downloaded != context->meta) return;
        if (!identifies_bytes(context->meta)) {
            channel.log(std::string(texts::REFUSAL_NOT_REMEMBERED_LOG));
            return;
        }
        try {
            save_refusal_record(refusal_record_path(layout.zip_path), {*context, kind, reason});
        } catch (const std::exception& failure) {
            // Only the next run's download is at stake.
            channel.log(texts::refusal_record_failed_log(failure.what()));
        }
    }
};

// A partial file left by an earlier run is continued when its record matches `meta`, the
// package as last described; the download's headers then fill in what `meta` lacked.
void fetch_package(const UpdateRunSettings& settings, const CacheLayout& layout,
                   const ProgressChannel& channel, RemoteFileMeta& meta,
                   bool* continued = nullptr) {
    ResumeOptions resume;
    resume.continued = continued;
    resume.probed = meta;
    resume.pause = settings.retry_pause;
    resume.log = [&channel](const std::string& line) { channel.log(line); };
    merge_non_empty(meta, download_with_progress(
                              settings.app_zip_url, layout.zip_path,
                              [&channel](const std::string& stage, std::uint64_t downloaded,
                                         std::optional<std::uint64_t> total, double speed) {
                                  download_progress(channel, stage, downloaded, total, speed);
                              },
                              DOWNLOAD_LIMITS, default_package_bounds(), resume));
}

// A good signature over the package, made for another version than the server announces.
class OtherSignedVersion : public SignatureError {
  public:
    OtherSignedVersion(const std::string& signed_as, const std::string& announced)
        : SignatureError(texts::signed_as_other_version(signed_as, announced)),
          version(signed_as) {}
    std::string version;
};

// The package's own version, as its signature vouches for it together with its bytes. Throws
// SignatureError (OtherSignedVersion for a version other than `announced`), or the file
// system's failure.
std::string signed_package_version(const CacheLayout& layout, const TrustedSignature& found,
                                   const std::optional<std::string>& announced) {
    verify_minisign(found.key, found.signature, layout.zip_path);
    const std::optional<std::string> version = signed_version(found.signature.trusted_comment);
    if (!version) throw SignatureError(texts::no_signed_version());
    if (announced && *version != *announced) throw OtherSignedVersion(*version, *announced);
    return *version;
}

struct SignatureTry {
    bool holds = false;
    // The version of a good signature made for another version than announced.
    std::optional<std::string> other_version;
    std::string reason;  // of the refusal
    // Refused by what the signature says, not by a failure to fetch it: only such a refusal
    // holds for the same bytes in a later run.
    bool by_signature = false;
    // The signature that verified the package's bytes but named another version.
    std::optional<MinisignSignature> verified;
};

bool same_signature(const MinisignSignature& a, const MinisignSignature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// The signature of a trusted key looked up (and, after `before`, the package fetched again
// after it) and checked against the package in layout.zip_path. Any failure of the try is
// logged as the refusal's reason.
SignatureTry try_signature(const UpdateRunSettings& settings, const CacheLayout& layout,
                           const ProgressChannel& channel, FetchedPackage& package,
                           const std::optional<std::string>& announced,
                           const SignatureTry* before) {
    std::optional<MinisignSignature> checked;
    try {
        const TrustedSignature found = fetch_trusted_signature(
            settings.app_zip_url, parse_minisign_public_keys(settings.package_public_key));
        checked = found.signature;
        // The same signature already vouched for the bytes kept: fetched again they could only
        // be refused again, for the same version or as not its bytes.
        const bool same_bytes_vouched =
            before && before->verified && same_signature(*before->verified, found.signature);
        if (before && !same_bytes_vouched) {
            remove_file(layout.zip_path);
            fetch_package(settings, layout, channel, package.meta);
        }
        package.version = signed_package_version(layout, found, announced);
        channel.log(std::string(texts::SIGNATURE_ACCEPTED_LOG));
        return {true, std::nullopt, {}, false, std::nullopt};
    } catch (const OtherSignedVersion& error) {
        channel.log(texts::signature_refused_log(error.what()));
        return {false, error.version, error.what(), true, checked};
    } catch (const SignatureError& error) {
        channel.log(texts::signature_refused_log(error.what()));
        return {false, std::nullopt, error.what(), true, std::nullopt};
    } catch (const std::exception& error) {
        channel.log(texts::signature_refused_log(error.what()));
        return {false, std::nullopt, error.what(), false, std::nullopt};
    }
}

// Nothing of a package is extracted before its signature holds. A refusal is tried once more,
// signature first and then the package, as a publish in progress replaces them in this order
// (or origins that differ for a moment serve one of each); the package is not fetched again when
// the signature is the one that already verified it for another version. True with package.version
// the signed version, which is the announced one unless nothing is installed and the server's
// package is signed for another version (an edge still serving the last release: installed
// and recorded as what it is, so the next run updates it). Otherwise the refused package is
// deleted and false returned: the installed copy and the state stay as they were. Throws
// BootstrapError when nothing is installed.
bool signature_accepted(const UpdateRunSettings& settings, const CacheLayout& layout,
                        const ProgressChannel& channel, FetchedPackage& package,
                        const RefusalNote& note) {
    const std::optional<std::string> announced = package.version;
    const SignatureTry first =
        try_signature(settings, layout, channel, package, announced, nullptr);
    if (first.holds) return true;
    channel.log(std::string(texts::SIGNATURE_RETRY_LOG));
    const SignatureTry again = try_signature(settings, layout, channel, package, announced, &first);
    if (again.holds) return true;
    const bool installed = app_is_installed(layout.app_dir);
    if (again.other_version && !installed) {
        channel.log(texts::installing_as_signed_version_log(*again.other_version));
        package.version = again.other_version;
        return true;
    }
    remove_file(layout.zip_path);
    if (again.by_signature) {
        note.remember(package.meta, RefusalKind::signature,
                      texts::signature_refusal_reason(again.reason));
    }
    if (!installed) throw BootstrapError(std::string(texts::SIGNATURE_REFUSED_NOTHING));
    channel.log(std::string(texts::SIGNATURE_REFUSED_KEPT));
    return false;
}

// The version the state records for the installed copy; nothing when no copy is installed or
// its record names none.
std::optional<std::string> installed_version(const CheckedCache& cache) {
    const auto recorded = cache.state.find("app_version");
    if (recorded == cache.state.end() || !recorded->is_string() ||
        !app_is_installed(cache.layout.app_dir)) {
        return std::nullopt;
    }
    return recorded->get<std::string>();
}

// A signature proves who made a package, not that it is current: an older release put back on
// the server (or answered for by a cache) would otherwise replace a newer installed copy. A
// version that is not dotted numbers has no order and is never taken as older. The package is
// deleted when refused.
bool older_than_installed(const CheckedCache& cache, const FetchedPackage& package,
                          const RefusalNote& note, const ProgressChannel& channel) {
    const std::optional<std::string> installed = installed_version(cache);
    if (!installed || !package.version ||
        compare_versions(*package.version, *installed) != std::strong_ordering::less) {
        return false;
    }
    channel.log(texts::signed_older_than_installed_log(*package.version, *installed));
    remove_file(cache.layout.zip_path);
    note.remember(package.meta, RefusalKind::package,
                  texts::older_refusal_reason(*package.version, *installed));
    return true;
}

}  // namespace

FetchedPackage download_update(const UpdateRunSettings& settings, const CheckedCache& cache,
                               const RemoteFileMeta& probed, const ProgressChannel& channel) {
    post_phase(channel, texts::STAGE_DOWNLOADING, texts::DETAIL_DOWNLOADING, BarMode::filling);
    channel.log(std::string(texts::UPDATE_FOUND_LOG));
    // An unsigned build records the announced version; the cache headers of the served files
    // keep it from meeting an older package.
    FetchedPackage package{true, RunEnd::signature_refused, probed,
                           cache.version_check.remoteVersion, false};
    // The decision found no record of this package: one left is of another, and an accepted
    // package must not leave one behind either.
    remove_file(refusal_record_path(cache.layout.zip_path));
    const RefusalNote note{cache.layout, refusal_context(settings, cache, probed), channel};
    // The new package rebuilt from the last one and its changed pieces, when the server
    // serves its index; else the whole package.
    try {
        if (!rebuild_from_last_package(settings, cache.layout, channel, probed)) {
            fetch_package(settings, cache.layout, channel, package.meta, &package.continued);
        }
    } catch (const PackageTooLarge& error) {
        // The bound is the same in every build, signed or not: the size alone refuses it.
        note.remember(probed, RefusalKind::package, error.what());
        // No client takes it: the installed copy is what this player can start.
        if (!app_is_installed(cache.layout.app_dir)) throw;
        channel.log(texts::too_large_kept_log(error.what()));
        package.accepted = false;
        package.refused_as = RunEnd::package_refused;
        return package;
    }
    if (!settings.package_public_key.empty()) {
        if (!signature_accepted(settings, cache.layout, channel, package, note)) {
            package.accepted = false;
        } else if (older_than_installed(cache, package, note, channel)) {
            package.accepted = false;
            package.refused_as = RunEnd::package_refused;
        }
    }
    return package;
}

}  // namespace mossgate
