// The check: everything a run does before it knows whether to update.

#include <array>
#include <exception>
#include <filesystem>
#include <string>

#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/refusal_record.hpp"
#include "bootstrap/update/resume_record.hpp"
#include "bootstrap/update/run_steps.hpp"
#include "bootstrap/update/run_texts.hpp"
#include "bootstrap/update/system_proxy.hpp"

namespace mossgate {

namespace {

std::string status_word(const std::string& status) {
    if (status == "up_to_date") return std::string(texts::STATUS_UP_TO_DATE);
    if (status == "update_available") return std::string(texts::STATUS_UPDATE_AVAILABLE);
    if (status == "check_failed") return std::string(texts::STATUS_CHECK_FAILED);
    return std::string(texts::VERSION_UNKNOWN);
}

// The recorded version when it is text, trimmed; otherwise nothing is known.
std::string local_app_version(const InstallState& state) {
    const auto it = state.find("app_version");
    if (it == state.end() || !it->is_string()) return {};
    return trim_white_space(it->get_ref<const std::string&>());
}

// Shown before the lock, so that a copy that has to wait does not sit silent.
void post_opening(const UpdateRunSettings& settings, const ProgressChannel& channel) {
    post_phase(channel, texts::STAGE_CHECKING, texts::DETAIL_CHECKING, BarMode::running);
    channel.log(texts::checking_log(redact_url_password(settings.app_zip_url)));
    if (const auto proxy = proxy_in_use(settings.app_zip_url)) {
        channel.log(texts::proxy_log(*proxy));
    }
}

// A run cut off between the swap's two renames leaves the old copy only in the backup
// folder. Moving it back lets this run start it offline and compare against it online.
void restore_interrupted_swap(const CacheLayout& layout, const ProgressChannel& channel) {
    std::filesystem::path backup = layout.app_dir;
    backup += "_old";
    if (app_is_installed(layout.app_dir) || !app_is_installed(backup)) return;
    // An app folder without an entry file is what the cut-off run left half-made, if anything.
    remove_tree(layout.app_dir);
    try {
        retry_while_held([&] { rename_entry(backup, layout.app_dir, /*replace=*/false); });
    } catch (const std::filesystem::filesystem_error& failure) {
        channel.log(texts::interrupted_swap_not_restored(path_to_utf8(backup),
                                                         platform::error_text(failure.code())));
        return;
    }
    channel.log(std::string(texts::INTERRUPTED_SWAP_RESTORED));
}

// The working files only this program names and writes. A folder or a link at one of their
// names would fail every later write, and nothing in it is worth keeping.
std::array<std::filesystem::path, 5> own_working_files(const CacheLayout& layout) {
    const std::filesystem::path record = resume_record_path(layout.zip_path);
    const std::filesystem::path refused = refusal_record_path(layout.zip_path);
    return {state_temp_path(layout.state_path), record, state_temp_path(record), refused,
            state_temp_path(refused)};
}

void remove_damaged_working_files(const CacheLayout& layout, const ProgressChannel& channel) {
    for (const std::filesystem::path& file : own_working_files(layout)) {
        const EntryKind kind = entry_info(file, /*follow_links=*/false).kind;
        if (kind == EntryKind::missing || kind == EntryKind::file) continue;
        // A link goes as itself, and a folder without following any link inside it.
        if (remove_tree(file)) {
            channel.log(texts::damaged_entry_removed_log(path_to_utf8(file)));
        } else {
            channel.log(texts::damaged_entry_log(path_to_utf8(file)));
        }
    }
}

// A second bootstrapper waits here until the first has finished with the cache. A cache that
// cannot be written has no lock to give: the run goes on without it and may then take only
// the roads that write nothing (run_update_flow ends any other with this failure).
void take_lock(CheckedCache& cache, const ProgressChannel& channel) {
    try {
        cache.lock = std::make_unique<CacheLock>(cache.layout.lock_path, [&channel] {
            channel.log(std::string(texts::WAITING_FOR_OTHER_COPY));
        });
    } catch (const std::filesystem::filesystem_error& failure) {
        channel.log(texts::cache_lock_failed_log(platform::failure_text(failure)));
        cache.lock_failure = std::current_exception();
    }
}

VersionCheckResult check_version(const UpdateRunSettings& settings, const InstallState& state,
                                 const ProgressChannel& channel) {
    const std::string local_version = local_app_version(state);
    VersionCheckResult result = check_for_updates_at(local_version, settings.version_endpoints);
    const std::string client =
        local_version.empty() ? std::string(texts::CLIENT_NOT_INSTALLED) : local_version;
    const std::string server = result.remoteVersion.value_or(std::string(texts::VERSION_UNKNOWN));
    post_version_info(channel,
                      texts::version_line(texts::program_version(BOOTSTRAP_VERSION, CHANNEL_NAME),
                                          client, server, status_word(result.status)));
    if (result.status == "check_failed") {
        channel.log(std::string(texts::VERSION_CHECK_FAILED_LOG));
    } else {
        channel.log(texts::version_check_log(client, server, result.status));
    }
    return result;
}

}  // namespace

CheckedCache check_cache(const UpdateRunSettings& settings, const CacheLayout& layout,
                         const ProgressChannel& channel) {
    CheckedCache cache;
    cache.layout = layout;
    ensure_dir(cache.layout.root);
    ensure_dir(cache.layout.downloads_dir);
    post_opening(settings, channel);
    take_lock(cache, channel);
    // Repairs are for the holder of the lock alone: without it another copy may be midway
    // through the very swap or write that looks broken from here.
    if (cache.lock) {
        restore_interrupted_swap(cache.layout, channel);
        remove_damaged_working_files(cache.layout, channel);
    }
    // Read only once the cache is ours. A partial download left by an earlier run stays until
    // this run knows what the server holds: the download continues it when its record matches
    // the probe and deletes it otherwise; a run that needs no package deletes it, an offline
    // run keeps it.
    cache.state = load_state(cache.layout.state_path);
    cache.version_check = check_version(settings, cache.state, channel);
    return cache;
}

}  // namespace mossgate
