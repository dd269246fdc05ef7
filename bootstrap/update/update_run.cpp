#include "bootstrap/update/update_run.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/cache_layout.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/update/format_bytes.hpp"
#include "bootstrap/install/cache_lock.hpp"
#include "bootstrap/install/extract.hpp"
#include "bootstrap/install/install_state.hpp"
#include "bootstrap/install/launch.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/download.hpp"
#include "bootstrap/update/package_signature.hpp"
#include "bootstrap/update/probe.hpp"
#include "bootstrap/update/resume_record.hpp"
#include "bootstrap/update/system_proxy.hpp"
#include "bootstrap/update/version_check.hpp"
#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate {

namespace {

const ProgressPayload INDETERMINATE = ProgressMode{"indeterminate", std::nullopt};
const ProgressPayload DETERMINATE = ProgressMode{"determinate", 100.0};

// Logged by a run that finds another bootstrapper updating the cache and waits for it.
constexpr const char* WAITING_FOR_OTHER_COPY =
    "Другая копия Mossgate сейчас обновляет лаунчер. Жду её завершения...";

}  // namespace

const char* const SIGNATURE_REFUSED_KEPT =
    "Не удалось проверить подпись обновления, поэтому установленная версия сохранена.";
const char* const SIGNATURE_REFUSED_NOTHING =
    "Не удалось проверить подпись обновления, поэтому обновление не установлено.";

namespace {

std::string status_word(const std::string& status) {
    if (status == "up_to_date") return "up-to-date";
    if (status == "update_available") return "update available";
    if (status == "check_failed") return "check failed";
    return "n/a";
}

// The recorded version when it is text, trimmed; otherwise nothing is known.
std::string local_app_version(const InstallState& state) {
    const auto it = state.find("app_version");
    if (it == state.end() || !it->is_string()) return {};
    return trim_white_space(it->get_ref<const std::string&>());
}

std::string dash_if_empty(const std::string& text) {
    return text.empty() ? "-" : text;
}

InstallState new_install_state(const RemoteFileMeta& meta, const std::string& app_zip_url,
                               const std::optional<std::string>& version) {
    InstallState state = InstallState::object();
    state["remote_zip_meta"] = {{"etag", meta.etag},
                                {"last_modified", meta.last_modified},
                                {"content_length", meta.content_length}};
    // The URL is recorded for reference only; a password in it is never stored.
    state["app_zip_url"] = redact_url_password(app_zip_url);
    state["app_version"] = version ? InstallState(*version) : InstallState(nullptr);
    state["updated_at"] =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    return state;
}

void merge_non_empty(RemoteFileMeta& into, const RemoteFileMeta& from) {
    if (!from.etag.empty()) into.etag = from.etag;
    if (!from.last_modified.empty()) into.last_modified = from.last_modified;
    if (!from.content_length.empty()) into.content_length = from.content_length;
}

// A partial file left by an earlier run is continued when its record matches `probed`.
RemoteFileMeta download_package(const UpdateRunSettings& settings, const CacheLayout& layout,
                                const ProgressChannel& channel, const RemoteFileMeta& probed,
                                bool* continued = nullptr) {
    ResumeOptions resume;
    resume.continued = continued;
    resume.probed = probed;
    resume.pause = settings.retry_pause;
    resume.log = [&channel](const std::string& line) { channel.log(line); };
    return download_with_progress(
        settings.app_zip_url, layout.zip_path,
        [&channel](const std::string& stage, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total,
                   double speed) { download_progress(channel, stage, downloaded, total, speed); },
        DOWNLOAD_LIMITS, default_package_bounds(), resume);
}

// A good signature over the package, made for another version than the server announces.
class OtherSignedVersion : public SignatureError {
  public:
    OtherSignedVersion(const std::string& signed_as, const std::string& announced)
        : SignatureError("the package is signed as version \"" + signed_as +
                         "\", the server announces \"" + announced + "\""),
          version(signed_as) {}
    std::string version;
};

// The package's own version, as its signature vouches for it together with its bytes. Throws
// SignatureError (OtherSignedVersion for a version other than `announced`), or the file
// system's failure.
std::string signed_package_version(const UpdateRunSettings& settings, const CacheLayout& layout,
                                   const MinisignSignature& signature,
                                   const std::optional<std::string>& announced) {
    verify_minisign(parse_minisign_public_key(settings.package_public_key), signature,
                    layout.zip_path);
    const std::optional<std::string> version = signed_version(signature.trusted_comment);
    if (!version) {
        throw SignatureError("the trusted comment names no version (\"" +
                             std::string(SIGNED_VERSION_PREFIX) + "<version>\")");
    }
    if (announced && *version != *announced) throw OtherSignedVersion(*version, *announced);
    return *version;
}

void delete_package(const CacheLayout& layout) {
    remove_file(layout.zip_path);
}

// Nothing of a package is extracted before its signature holds. A refusal is tried once more,
// signature first and then the package, as a publish in progress replaces them in this order
// (or origins that differ for a moment serve one of each). Returns the version to record for
// the package in layout.zip_path: the signed one, which is the announced one unless nothing
// is installed and the server's package is signed for another version (an edge still serving
// the last release: installed and recorded as what it is, so the next run updates it).
// Returns nothing when the installed copy is to be started instead; the refused package is
// deleted then, and the installed copy and the state stay as they were. Throws BootstrapError
// when nothing is installed.
std::optional<std::string> accepted_signed_version(const UpdateRunSettings& settings,
                                                   const CacheLayout& layout,
                                                   const ProgressChannel& channel,
                                                   const std::optional<std::string>& announced,
                                                   RemoteFileMeta& remote_meta) {
    std::optional<std::string> other_version;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        other_version.reset();
        try {
            const MinisignSignature signature = fetch_package_signature(settings.app_zip_url);
            if (attempt == 2) {
                merge_non_empty(remote_meta,
                                download_package(settings, layout, channel, remote_meta));
            }
            const std::string version =
                signed_package_version(settings, layout, signature, announced);
            channel.log("Подпись пакета проверена.");
            return version;
        } catch (const OtherSignedVersion& error) {
            channel.log(std::string("Подпись пакета не принята: ") + error.what());
            other_version = error.version;
        } catch (const std::exception& error) {
            channel.log(std::string("Подпись пакета не принята: ") + error.what());
        }
        if (attempt == 1) {
            delete_package(layout);
            channel.log("Повторяю загрузку подписи и пакета: возможно, идёт публикация.");
        }
    }
    const bool installed = app_is_installed(layout.app_dir);
    if (other_version && !installed) {
        channel.log("Устанавливаю пакет как версию " + *other_version + ", которой он подписан.");
        return other_version;
    }
    delete_package(layout);
    if (!installed) throw BootstrapError(SIGNATURE_REFUSED_NOTHING);
    channel.log(SIGNATURE_REFUSED_KEPT);
    channel.post("stage", std::string("Запуск локальной версии"));
    channel.post("detail",
                 std::string("Обновление не принято. Запускаю уже установленный лаунчер..."));
    channel.post("progress_mode", INDETERMINATE);
    return std::nullopt;
}

void launch_announced(const ProgressChannel& channel, const CacheLayout& layout) {
    channel.post("stage", std::string("Запуск Mossgate"));
    channel.post("detail", std::string("Открываю основной лаунчер..."));
    channel.post("progress_mode", INDETERMINATE);
    channel.log("Запуск основного лаунчера.");
    launch_app(layout.app_dir);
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
        channel.log("Не удалось вернуть предыдущую версию из " + path_to_utf8(backup) + ": " +
                    platform::error_text(failure.code()));
        return;
    }
    channel.log("Предыдущая версия восстановлена из прерванного обновления.");
}

}  // namespace

void download_progress(const ProgressChannel& channel, const std::string& /*stage*/,
                       std::uint64_t downloaded, std::optional<std::uint64_t> total, double speed) {
    const std::string speed_text = format_bytes(speed) + "/s";
    const std::string downloaded_text = format_bytes(static_cast<double>(downloaded));
    if (total && *total != 0) {
        const double percent =
            std::min(static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0, 100.0);
        channel.post("progress_value", percent);
        channel.post("progress_text", fixed_decimals(percent, 1) + "% (" + downloaded_text + "/" +
                                          format_bytes(static_cast<double>(*total)) + ") • " +
                                          speed_text);
        return;
    }
    channel.post("progress_text", downloaded_text + " • " + speed_text);
}

void extract_progress(const ProgressChannel& channel, std::int64_t done, std::int64_t total,
                      const std::string& detail) {
    const double percent = std::min(
        static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1)) * 100.0,
        100.0);
    channel.post("progress_value", percent);
    channel.post("detail", detail);
    channel.post("progress_text", fixed_decimals(percent, 0) + "%");
}

std::string run_update_flow(const UpdateRunSettings& settings, const ProgressChannel& channel) {
    const CacheLayout layout = CacheLayout::under(app_cache_root());
    ensure_dir(layout.root);
    ensure_dir(layout.downloads_dir);
    // Shown before the lock, so that a copy that has to wait does not sit silent; the state
    // is read only once the cache is ours.
    channel.post("stage", std::string("Проверка обновлений"));
    channel.post("detail", std::string("Проверяю файл обновления на сервере..."));
    channel.post("progress_mode", INDETERMINATE);
    channel.log("Проверка обновлений: " + redact_url_password(settings.app_zip_url));
    if (const auto proxy = proxy_in_use(settings.app_zip_url)) channel.log("Прокси: " + *proxy);

    // A second bootstrapper waits here until the first has finished with the cache.
    const CacheLock lock(layout.lock_path, [&channel] { channel.log(WAITING_FOR_OTHER_COPY); });
    restore_interrupted_swap(layout, channel);
    // A partial download left by an earlier run stays until this run knows what the server
    // holds: the download continues it when its record matches the probe and deletes it
    // otherwise; a run that needs no package deletes it, an offline run keeps it.
    const InstallState state = load_state(layout.state_path);
    const std::string local_version = local_app_version(state);

    const VersionCheckResult version_check =
        check_for_updates_at(local_version, settings.version_endpoints);
    const std::string client = local_version.empty() ? "not installed" : local_version;
    const std::string server = version_check.remoteVersion.value_or("n/a");
    channel.post("version_info", "mg " + std::string(BOOTSTRAP_VERSION) + " | client: " + client +
                                     " | server: " + server + " | " +
                                     status_word(version_check.status));
    if (version_check.status == "check_failed") {
        channel.log("Could not check updates via version API");
    } else {
        channel.log("Client version check: local=" + client + ", remote=" + server +
                    ", status=" + version_check.status);
    }

    if (version_check.status == "up_to_date" && app_is_installed(layout.app_dir)) {
        channel.post("stage", std::string("Up-to-date"));
        channel.post("detail", std::string("Client is up to date. Launching launcher..."));
        channel.post("progress_mode", DETERMINATE);
        channel.post("progress_value", 100.0);
        channel.post("progress_text", std::string("100%"));
        channel.log("Update not required (version API).");
        discard_partial_download(layout.zip_path);
        channel.post("stage", std::string("Launch Mossgate"));
        channel.post("detail", std::string("Opening main launcher..."));
        channel.post("progress_mode", INDETERMINATE);
        launch_app(layout.app_dir);
        return "up to date";
    }

    RemoteFileMeta remote_meta;
    try {
        remote_meta = get_remote_file_meta(settings.app_zip_url);
    } catch (const BootstrapError& error) {
        channel.log(std::string("Сервер недоступен: ") + error.what());
        if (!app_is_installed(layout.app_dir)) throw;
        channel.post("stage", std::string("Запуск локальной версии"));
        channel.post("detail",
                     std::string("Сервер недоступен. Запускаю уже установленный лаунчер..."));
        channel.post("progress_mode", INDETERMINATE);
        launch_app(layout.app_dir);
        return "offline start";
    }
    channel.log("Сервер ответил. ETag=" + dash_if_empty(remote_meta.etag) +
                ", Size=" + dash_if_empty(remote_meta.content_length));

    std::string outcome = "up to date";
    if (should_update(state, remote_meta, layout.app_dir)) {
        channel.post("stage", std::string("Скачивание обновления"));
        channel.post("detail", std::string("Загружаю новый пакет лаунчера..."));
        channel.post("progress_mode", DETERMINATE);
        channel.log("Обнаружено обновление. Начинаю загрузку.");
        bool continued = false;
        merge_non_empty(remote_meta,
                        download_package(settings, layout, channel, remote_meta, &continued));
        // An unsigned build records the announced version; the cache headers of the served
        // files keep it from meeting an older package.
        std::optional<std::string> version = version_check.remoteVersion;
        if (!settings.package_public_key.empty()) {
            version = accepted_signed_version(settings, layout, channel,
                                              version_check.remoteVersion, remote_meta);
            if (!version) {
                launch_app(layout.app_dir);
                return "signature refused, installed copy started";
            }
        }

        channel.post("stage", std::string("Распаковка обновления"));
        channel.post("detail", std::string("Подготавливаю файлы лаунчера для запуска..."));
        channel.post("progress_mode", DETERMINATE);
        channel.log("Загрузка завершена. Начинаю распаковку.");
        try {
            safe_extract_zip_with_progress(
                layout.zip_path, layout.app_dir,
                [&channel](std::int64_t done, std::int64_t total, const std::string& detail) {
                    extract_progress(channel, done, total, detail);
                });
        } catch (...) {
            // A continued package that does not install may hold a bad piece from one of its
            // tries: the next run must not meet it again. Any other stays, as it always did.
            if (continued) delete_package(layout);
            throw;
        }
        channel.log("Распаковка завершена.");
        save_state(layout.state_path,
                   new_install_state(remote_meta, settings.app_zip_url, version));
        outcome = "installed";
    } else {
        channel.post("stage", std::string("Актуальная версия"));
        channel.post("detail", std::string("Обновлений нет. Запускаю лаунчер..."));
        channel.post("progress_mode", DETERMINATE);
        channel.post("progress_value", 100.0);
        channel.post("progress_text", std::string("100%"));
        channel.log("Обновление не требуется.");
        discard_partial_download(layout.zip_path);
    }
    launch_announced(channel, layout);
    return outcome;
}

}  // namespace mossgate
