// The decision: whether this run downloads a package, and where it goes when not.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/update/probe.hpp"
#include "bootstrap/update/resume_record.hpp"
#include "bootstrap/update/run_steps.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

std::string dash_if_empty(const std::string& text) {
    return text.empty() ? std::string(texts::HEADER_ABSENT) : text;
}

// The bar full at once: nothing is to be downloaded. A partial download is of no use then; a
// run without the cache lock leaves it, as it writes nothing in the cache.
void post_nothing_to_do(const CheckedCache& cache, std::string_view stage, std::string_view detail,
                        std::string_view log_line, const ProgressChannel& channel) {
    post_phase(channel, stage, detail, BarMode::filling);
    post_progress_value(channel, 100.0);
    post_progress_text(channel, texts::FULL_PERCENT);
    channel.log(std::string(log_line));
    if (cache.lock) discard_partial_download(cache.layout.zip_path);
}

// The package's headers, or nothing when the server does not answer and a copy is installed
// to start instead.
std::optional<RemoteFileMeta> probe_package(const UpdateRunSettings& settings,
                                            const CacheLayout& layout,
                                            const ProgressChannel& channel) {
    try {
        return get_remote_file_meta(settings.app_zip_url);
    } catch (const BootstrapError& error) {
        channel.log(texts::server_unreachable_log(error.what()));
        if (!app_is_installed(layout.app_dir)) throw;
        return std::nullopt;
    }
}

// The installed copy's recorded version, "" when it names none; nothing when none is installed.
std::optional<std::string> installed_for_refusal(const CheckedCache& cache) {
    if (!app_is_installed(cache.layout.app_dir)) return std::nullopt;
    const auto recorded = cache.state.find("app_version");
    if (recorded == cache.state.end() || !recorded->is_string()) return std::string();
    return recorded->get<std::string>();
}

// The end of a package this build refused before, in the same circumstances: the same bytes
// would be refused the same way, so they are not downloaded again. Nothing otherwise.
std::optional<RunEnd> refused_before(const UpdateRunSettings& settings, const CheckedCache& cache,
                                     const RemoteFileMeta& probed, const ProgressChannel& channel) {
    const std::optional<RefusalContext> context = refusal_context(settings, cache, probed);
    const std::optional<RefusalRecord> record =
        load_refusal_record(refusal_record_path(cache.layout.zip_path));
    if (!context || !record || record->context != *context) return std::nullopt;
    const bool signature = record->kind == RefusalKind::signature;
    if (!context->installed) {
        channel.log(texts::refused_before_log(record->reason));
        throw BootstrapError(signature ? std::string(texts::SIGNATURE_REFUSED_NOTHING)
                                       : record->reason);
    }
    channel.log(texts::refused_before_kept_log(record->reason));
    return signature ? RunEnd::signature_refused : RunEnd::package_refused;
}

}  // namespace

std::optional<RefusalContext> refusal_context(const UpdateRunSettings& settings,
                                              const CheckedCache& cache,
                                              const RemoteFileMeta& probed) {
    std::optional<std::vector<std::string>> key_ids = trusted_key_ids(settings.package_public_key);
    if (!key_ids) return std::nullopt;
    return RefusalContext{probed, std::move(*key_ids), cache.version_check.remoteVersion,
                          installed_for_refusal(cache)};
}

UpdateDecision decide_update(const UpdateRunSettings& settings, const CheckedCache& cache,
                             const ProgressChannel& channel) {
    const CacheLayout& layout = cache.layout;
    if (cache.version_check.status == "up_to_date" && app_is_installed(layout.app_dir)) {
        post_nothing_to_do(cache, texts::STAGE_UP_TO_DATE, texts::DETAIL_UP_TO_DATE,
                           texts::UP_TO_DATE_LOG, channel);
        return {false, RunEnd::up_to_date, {}};
    }
    const std::optional<RemoteFileMeta> probed = probe_package(settings, layout, channel);
    if (!probed) return {false, RunEnd::offline, {}};
    channel.log(texts::server_answered_log(dash_if_empty(probed->etag),
                                           dash_if_empty(probed->content_length)));
    if (should_update(cache.state, *probed, layout.app_dir)) {
        if (const auto end = refused_before(settings, cache, *probed, channel)) {
            return {false, *end, *probed};
        }
        return {true, RunEnd::installed, *probed};
    }
    post_nothing_to_do(cache, texts::STAGE_CURRENT, texts::DETAIL_CURRENT, texts::NO_UPDATE_LOG,
                       channel);
    return {false, RunEnd::no_update, *probed};
}

}  // namespace mossgate
