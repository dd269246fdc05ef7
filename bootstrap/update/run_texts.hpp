#pragma once
// Every text the update run and the launch show or log, in the order a run meets them; the
// window's own texts live in the window core. Russian except the version line, the version
// check's two log lines, the up-to-date shortcut, the reasons a signature or a continued
// download was refused (logged after a Russian lead-in, beside the system's own English
// errors) and the outcome for the diagnosis line. A text with a detail inside it is a function
// of that detail. Header only; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bootstrap/shared/signed_version.hpp"

namespace mossgate::texts {

inline std::string joined(std::string_view a, std::string_view b) {
    std::string text(a);
    text += b;
    return text;
}

// --- Opening, every run ---
inline constexpr std::string_view STAGE_CHECKING = "Проверка обновлений";
inline constexpr std::string_view DETAIL_CHECKING = "Проверяю файл обновления на сервере...";
inline std::string checking_log(std::string_view package_url) {
    return joined("Проверка обновлений: ", package_url);
}
// The proxy the package requests go through: its host and where the setting came from.
inline std::string proxy_log(std::string_view host_and_origin) {
    return joined("Прокси: ", host_and_origin);
}
inline constexpr std::string_view PROXY_FROM_ENVIRONMENT = " (переменная окружения)";
inline constexpr std::string_view PROXY_FROM_WINDOWS = " (настройки Windows)";
// Logged by a run that finds another bootstrapper updating the cache and waits for it.
inline constexpr std::string_view WAITING_FOR_OTHER_COPY =
    "Другая копия Mossgate сейчас обновляет лаунчер. Жду её завершения...";
// A run cut off between the swap's two renames, repaired at the next start.
inline constexpr std::string_view INTERRUPTED_SWAP_RESTORED =
    "Предыдущая версия восстановлена из прерванного обновления.";
inline std::string interrupted_swap_not_restored(std::string_view backup, std::string_view error) {
    return "Не удалось вернуть предыдущую версию из " + std::string(backup) + ": " +
           std::string(error);
}
// --- A damaged or read-only cache ---
// The lock could not be taken (a cache that cannot be written): the run goes on only where
// it changes nothing in the cache.
inline std::string cache_lock_failed_log(std::string_view failure) {
    return "Не удалось заблокировать кэш: " + std::string(failure) +
           ". Этот запуск ничего в кэше не изменит.";
}
// A working file of the bootstrapper's own that was a folder or a link, taken away.
inline std::string damaged_entry_removed_log(std::string_view path) {
    return joined("Удалён повреждённый служебный файл кэша: ", path);
}
// An entry of the wrong kind (a file where a folder belongs, a folder where a file belongs)
// that the run cannot use and does not delete itself.
inline std::string damaged_entry_log(std::string_view path) {
    return "В кэше мешает повреждённый элемент: " + std::string(path) +
           ". Удалите его, и следующий запуск восстановит установку.";
}
// --- The program's version in the version line, with a test channel's name ---
// "0.2.0", or "0.2.0 (beta)" in a channel's build, so a tester sees which build runs. The
// window's first line shows it too.
inline std::string program_version(std::string_view version, std::string_view channel) {
    std::string text(version);
    if (!channel.empty()) text += " (" + std::string(channel) + ")";
    return text;
}
// --- The version line ---
// The version line's words: a client with nothing installed, a version nobody named, and the
// version check's three answers.
inline constexpr std::string_view CLIENT_NOT_INSTALLED = "not installed";
inline constexpr std::string_view VERSION_UNKNOWN = "n/a";
inline constexpr std::string_view STATUS_UP_TO_DATE = "up-to-date";
inline constexpr std::string_view STATUS_UPDATE_AVAILABLE = "update available";
inline constexpr std::string_view STATUS_CHECK_FAILED = "check failed";
inline std::string version_line(std::string_view version, std::string_view client,
                                std::string_view server, std::string_view status_word) {
    return "mg " + std::string(version) + " | client: " + std::string(client) +
           " | server: " + std::string(server) + " | " + std::string(status_word);
}
inline constexpr std::string_view VERSION_CHECK_FAILED_LOG =
    "Could not check updates via version API";
inline std::string version_check_log(std::string_view client, std::string_view server,
                                     std::string_view status) {
    return "Client version check: local=" + std::string(client) +
           ", remote=" + std::string(server) + ", status=" + std::string(status);
}

// --- The up-to-date shortcut ---
inline constexpr std::string_view STAGE_UP_TO_DATE = "Up-to-date";
inline constexpr std::string_view DETAIL_UP_TO_DATE = "Client is up to date. Launching launcher...";
inline constexpr std::string_view FULL_PERCENT = "100%";
inline constexpr std::string_view UP_TO_DATE_LOG = "Update not required (version API).";
inline constexpr std::string_view STAGE_LAUNCH_SHORTCUT = "Launch Mossgate";
inline constexpr std::string_view DETAIL_LAUNCH_SHORTCUT = "Opening main launcher...";

// --- The offline fallback ---
inline std::string server_unreachable_log(std::string_view message) {
    return joined("Сервер недоступен: ", message);
}
inline constexpr std::string_view STAGE_LOCAL_START = "Запуск локальной версии";
inline constexpr std::string_view DETAIL_OFFLINE_START =
    "Сервер недоступен. Запускаю уже установленный лаунчер...";

// --- The update branch ---
// A header the server did not send, in the line below.
inline constexpr std::string_view HEADER_ABSENT = "-";
inline std::string server_answered_log(std::string_view etag, std::string_view size) {
    return "Сервер ответил. ETag=" + std::string(etag) + ", Size=" + std::string(size);
}
inline constexpr std::string_view STAGE_DOWNLOADING = "Скачивание обновления";
inline constexpr std::string_view DETAIL_DOWNLOADING = "Загружаю новый пакет лаунчера...";
inline constexpr std::string_view UPDATE_FOUND_LOG = "Обнаружено обновление. Начинаю загрузку.";
inline constexpr std::string_view STAGE_EXTRACTING = "Распаковка обновления";
inline constexpr std::string_view DETAIL_EXTRACTING = "Подготавливаю файлы лаунчера для запуска...";
inline constexpr std::string_view DOWNLOAD_DONE_LOG = "Загрузка завершена. Начинаю распаковку.";
inline constexpr std::string_view EXTRACT_DONE_LOG = "Распаковка завершена.";

// --- The no-update branch ---
inline constexpr std::string_view STAGE_CURRENT = "Актуальная версия";
inline constexpr std::string_view DETAIL_CURRENT = "Обновлений нет. Запускаю лаунчер...";
inline constexpr std::string_view NO_UPDATE_LOG = "Обновление не требуется.";

// --- The final launch ---
inline constexpr std::string_view STAGE_LAUNCH = "Запуск Mossgate";
inline constexpr std::string_view DETAIL_LAUNCH = "Открываю основной лаунчер...";
inline constexpr std::string_view LAUNCH_LOG = "Запуск основного лаунчера.";

// --- Failures of the cache root ---
inline constexpr std::string_view NO_CACHE_ROOT =
    "Не удалось определить папку для файлов лаунчера: переменная LOCALAPPDATA не "
    "задана, а папка профиля пользователя не найдена.";

// --- Failures of the package probe ---
inline std::string probe_status_failure(std::string_view code, std::string_view reason) {
    return "Ошибка проверки обновлений (" + std::string(code) + "): " + std::string(reason);
}
inline std::string probe_failure(std::string_view error) {
    return joined("Не удалось проверить обновления: ", error);
}

// --- The download: its bounds and the continuation of a cut one ---
inline std::string package_too_large(std::string_view size, std::string_view bound) {
    return "Пакет обновления слишком большой: " + std::string(size) + ", допустимо не больше " +
           std::string(bound) + ".";
}
inline std::string not_enough_space(std::string_view needed, std::string_view free) {
    return "Недостаточно места на диске для обновления: нужно " + std::string(needed) +
           ", свободно " + std::string(free) + ".";
}
inline std::string package_grew_too_large(std::string_view bound) {
    return "Пакет обновления больше допустимого размера " + std::string(bound) +
           ": загрузка остановлена.";
}
// "{have} из {total}", the total UNKNOWN_TOTAL when unknown.
inline constexpr std::string_view UNKNOWN_TOTAL = "?";
inline std::string downloaded_of(std::string_view have, std::string_view total) {
    return std::string(have) + " из " + std::string(total);
}
inline std::string resuming_log(std::string_view sizes) {
    return "Продолжаю прерванную загрузку: уже загружено " + std::string(sizes) + ".";
}
inline std::string download_cut_log(std::string_view failure, int attempt, int retries,
                                    std::string_view sizes) {
    return "Загрузка прервалась: " + std::string(failure) + ". Повторная попытка " +
           std::to_string(attempt) + " из " + std::to_string(retries) + ", уже загружено " +
           std::string(sizes) + ".";
}
inline std::string download_continues_log(std::string_view sizes) {
    return "Загрузка продолжается с " + std::string(sizes) + ".";
}
inline constexpr std::string_view WHOLE_PACKAGE_AGAIN_LOG =
    "Сервер прислал пакет целиком: загрузка начинается заново.";
// Why a continuation was given up, after "Загрузка прервалась: ".
inline std::string unexpected_range_answer(long status) {
    return "Unexpected answer to a range request: HTTP " + std::to_string(status);
}
inline std::string range_answer_mismatch(std::string_view content_range, std::string_view etag,
                                         std::uint64_t from, std::uint64_t total) {
    return "The server answered the range request with Content-Range \"" +
           std::string(content_range) + "\" and ETag " + std::string(etag) + " for bytes " +
           std::to_string(from) + "- of " + std::to_string(total);
}
// --- The download: a range answer that does not fit, and the whole package asked for ---
inline std::string range_refused_log(std::string_view reason) {
    return "Сервер не продолжил загрузку: " + std::string(reason) +
           ". Пакет загружается заново целиком.";
}

// --- The package rebuilt from the last one and the changed pieces of the new ---
inline std::string rebuild_start_log(std::string_view download, std::string_view total) {
    return "Обновление загружается частями: нужно " + std::string(download) + " из " +
           std::string(total) + ", остальное уже есть на диске.";
}
inline std::string rebuild_done_log(std::string_view download, std::string_view reused) {
    return "Загружено " + std::string(download) + ", повторно использовано " + std::string(reused) +
           ".";
}
// Why a rebuild was given up; the whole package follows as without an index.
inline std::string index_unavailable_log(std::string_view reason) {
    return "Индекс пакета не получен (" + std::string(reason) + "): пакет загружается целиком.";
}
inline constexpr std::string_view INDEX_MALFORMED_LOG =
    "Индекс пакета повреждён или слишком велик: пакет загружается целиком.";
inline constexpr std::string_view INDEX_OF_OTHER_PACKAGE_LOG =
    "Индекс на сервере описывает другой пакет: пакет загружается целиком.";
inline std::string old_package_unreadable_log(std::string_view reason) {
    return "Прежний пакет на диске не читается (" + std::string(reason) +
           "): пакет загружается целиком.";
}
inline constexpr std::string_view LITTLE_IN_COMMON_LOG =
    "У прежнего пакета почти нет общего с новым: пакет загружается целиком.";
inline std::string pieces_refused_log(std::string_view reason) {
    return "Сервер не отдал части пакета как нужно (" + std::string(reason) +
           "): пакет загружается целиком.";
}
inline constexpr std::string_view REBUILT_MISMATCH_LOG =
    "Собранный пакет не совпал с индексом: пакет загружается целиком.";

// --- The package's signature ---
inline constexpr std::string_view SIGNATURE_ACCEPTED_LOG = "Подпись пакета проверена.";
inline std::string signature_refused_log(std::string_view reason) {
    return joined("Подпись пакета не принята: ", reason);
}
// The reasons of a refusal that are the bootstrapper's own, after the lead-in above.
inline constexpr std::string_view NO_PATH_FOR_SIGNATURE =
    "The package URL has no path to put the signature beside";
inline std::string signature_file_too_large(std::size_t max_bytes) {
    return "the signature file is larger than " + std::to_string(max_bytes) + " bytes";
}
inline std::string no_signed_version() {
    return "the trusted comment names no version (\"" + std::string(SIGNED_VERSION_PREFIX) +
           "<version>\")";
}
inline std::string signed_as_other_version(std::string_view signed_as, std::string_view announced) {
    return "the package is signed as version \"" + std::string(signed_as) +
           "\", the server announces \"" + std::string(announced) + "\"";
}
inline constexpr std::string_view SIGNATURE_RETRY_LOG =
    "Повторяю загрузку подписи и пакета: возможно, идёт публикация.";
inline std::string installing_as_signed_version_log(std::string_view version) {
    return "Устанавливаю пакет как версию " + std::string(version) + ", которой он подписан.";
}
// What ends a run whose package's signature was refused: with a copy installed, without one.
inline constexpr std::string_view SIGNATURE_REFUSED_KEPT =
    "Не удалось проверить подпись обновления, поэтому установленная версия сохранена.";
inline constexpr std::string_view SIGNATURE_REFUSED_NOTHING =
    "Не удалось проверить подпись обновления, поэтому обновление не установлено.";
inline constexpr std::string_view DETAIL_UPDATE_REFUSED =
    "Обновление не принято. Запускаю уже установленный лаунчер...";

// --- Packages no client takes, refused while a copy is installed, which then starts ---
inline std::string signed_older_than_installed_log(std::string_view signed_as,
                                                   std::string_view installed) {
    return "Пакет на сервере подписан как версия " + std::string(signed_as) +
           ", она старше установленной " + std::string(installed) +
           ": установленная версия сохранена.";
}
// After the size bound's own refusal (package_too_large, package_grew_too_large).
inline std::string too_large_kept_log(std::string_view refusal) {
    return joined(refusal, " Установленная версия сохранена.");
}

// --- A refused package remembered, so that later runs do not download it again ---
// The refusal's reason as the record keeps it, before its lead-in below.
inline std::string signature_refusal_reason(std::string_view reason) {
    return "подпись не принята (" + std::string(reason) + ")";
}
inline std::string older_refusal_reason(std::string_view signed_as, std::string_view installed) {
    return "пакет подписан как версия " + std::string(signed_as) + ", она старше установленной " +
           std::string(installed);
}
inline std::string without_final_period(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return std::string(text);
}
inline std::string refused_before_kept_log(std::string_view reason) {
    return "Пакет на сервере уже был отклонён этой сборкой: " + without_final_period(reason) +
           ". Установленная версия сохранена.";
}
inline std::string refused_before_log(std::string_view reason) {
    return "Пакет на сервере уже был отклонён этой сборкой: " + without_final_period(reason) + ".";
}
inline constexpr std::string_view REFUSAL_NOT_REMEMBERED_LOG =
    "Сервер не назвал пакет так, чтобы его можно было узнать (ETag или Last-Modified вместе с "
    "размером): отказ не запомнен, следующий запуск загрузит пакет снова.";
inline std::string refusal_record_failed_log(std::string_view failure) {
    return "Не удалось запомнить отказ: " + without_final_period(failure) +
           ". Следующий запуск загрузит пакет снова.";
}

// --- Extraction and the folder swap ---
inline constexpr std::string_view EXTRACT_PREPARING = "Подготовка распаковки...";
inline std::string extract_entry_detail(long long index, long long total) {
    return "Распаковка: " + std::to_string(index) + "/" + std::to_string(total);
}
inline std::string dangerous_archive_path(std::string_view name) {
    return joined("Опасный путь в архиве: ", name);
}
inline constexpr std::string_view SWAP_FAILED =
    "Не удалось обновить файлы лаунчера. Закройте Mossgate и попробуйте снова.";

// --- The launch ---
inline constexpr std::string_view NO_EXE_ENTRY = "Основное приложение не найдено в exe-формате.";
inline constexpr std::string_view NO_ENTRY_FILE =
    "После обновления не найден файл запуска лаунчера.";

// --- The launch: an installed copy that the system refuses to start ---
// Logged before the error end when MossgateApp.exe is no program (zeros after a power cut).
inline std::string damaged_entry_file_log(std::string_view app_folder) {
    return "Установленная копия лаунчера повреждена. Удалите папку " + std::string(app_folder) +
           " — при следующем запуске лаунчер будет установлен заново.";
}

// --- The bootstrapper's own update, after the run's end (standard error only) ---
inline std::string self_update_found_log(std::string_view version) {
    return "Найдена новая версия обновлятора Mossgate: " + std::string(version) + ".";
}
inline std::string self_update_done_log(std::string_view version) {
    return "Обновлятор Mossgate обновлён до версии " + std::string(version) +
           ". Новая версия запустится в следующий раз.";
}
inline std::string self_update_failed_log(std::string_view reason) {
    return joined("Не удалось обновить обновлятор Mossgate: ", reason);
}
// The reasons, after the lead-in above; a signature's own refusal is signature_refusal_reason.
inline std::string self_update_folder_not_writable(std::string_view failure) {
    return "папка программы закрыта для записи (" + std::string(failure) + ")";
}
inline constexpr std::string_view SELF_UPDATE_NO_SIGNED_VERSION =
    "в подписи не названа версия обновлятора";
inline std::string self_update_signed_as_other(std::string_view signed_as,
                                               std::string_view announced) {
    return "подпись называет версию " + std::string(signed_as) + ", а сервер объявил " +
           std::string(announced);
}
inline std::string self_update_not_newer(std::string_view version, std::string_view running) {
    return "версия " + std::string(version) + " не новее работающей " + std::string(running);
}
inline std::string self_update_too_large(std::string_view bound) {
    return "файл программы на сервере больше допустимых " + std::string(bound);
}
inline std::string self_update_download_failed(std::string_view failure) {
    return "загрузка не удалась (" + std::string(failure) + ")";
}
inline std::string self_update_swap_failed(std::string_view failure) {
    return "не удалось заменить файл программы (" + std::string(failure) + ")";
}

// --- The outcome, for the diagnosis line after a run ---
inline constexpr std::string_view OUTCOME_INSTALLED = "installed";
inline constexpr std::string_view OUTCOME_UP_TO_DATE = "up to date";
inline constexpr std::string_view OUTCOME_OFFLINE_START = "offline start";
inline constexpr std::string_view OUTCOME_SIGNATURE_REFUSED =
    "signature refused, installed copy started";
inline constexpr std::string_view OUTCOME_PACKAGE_REFUSED =
    "package refused, installed copy started";

}  // namespace mossgate::texts
