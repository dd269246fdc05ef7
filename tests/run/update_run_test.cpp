// The whole update run against a loopback server, compared message by message with what the
// player must see on each road.

#include "bootstrap/update/update_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/cache_lock.hpp"
#include "bootstrap/install/install_state.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/platform/program_file.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/update/format_bytes.hpp"
#include "bootstrap/update/progress_adapters.hpp"
#include "bootstrap/update/resume_record.hpp"
#include "bootstrap/update/run_texts.hpp"
#include "bootstrap/update/self_update.hpp"
#include "support/env_guard.hpp"
#include "support/file_call_recorder.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace mossgate {

// Readable messages in failure reports.
void PrintTo(const ProgressMessage& m, std::ostream* out) {
    *out << m.kind << ": ";
    // The payload is a variant, so at most one of these get_if calls yields a pointer and one form
    // is printed: a string in quotes, a number bare, or a mode followed by its maximum. The quotes
    // keep an empty or space-padded string visible in a failure report.
    if (const auto* t = std::get_if<std::string>(&m.payload)) *out << '"' << *t << '"';
    if (const auto* d = std::get_if<double>(&m.payload)) *out << *d;
    if (const auto* p = std::get_if<ProgressMode>(&m.payload)) {
        *out << p->mode << "/" << (p->maximum ? std::to_string(*p->maximum) : "none");
    }
}

namespace {

using test::EnvGuard;
using test::Reply;
using test::TempDir;
using test::TestServer;
using test::ZipBuilder;
using Messages = std::vector<ProgressMessage>;

// Expected payloads are compared by value with what the run posts. This one carries no maximum,
// while the next sets 100, which is why the progress_value numbers in the tests run from 0 to 100.
const ProgressPayload INDETERMINATE = ProgressMode{"indeterminate", std::nullopt};
const ProgressPayload DETERMINATE = ProgressMode{"determinate", 100.0};
// The same text stands as a literal in serve_package and stored_meta_state. They must stay equal:
// a stored date that differs from the served one would make an unchanged package look new, and the
// tests that expect no download would fail.
constexpr const char* LAST_MODIFIED = "Wed, 16 Dec 2026 10:00:00 GMT";

ProgressMessage msg(std::string kind, ProgressPayload payload) {
    return {std::move(kind), std::move(payload)};
}
// Taking the value as std::string makes the payload hold the string alternative whatever literal
// the caller passes.
ProgressMessage text(std::string kind, std::string value) {
    return {std::move(kind), value};
}
// Builds the same message that run() records for a line arriving through the channel's second
// callback, so log lines and posted messages can be compared in one list.
ProgressMessage log(std::string line) {
    return {"log", std::move(line)};
}

// The six messages a run starts with when it gets the cache lock at once. Tests count on the
// positions: index 3 is the line with the URL, index 4 the version line, index 5 the result of the
// version check. A line about the lock goes between 3 and 4 and moves the last two back by one.
Messages opening(const std::string& url, const std::string& version_line,
                 const std::string& check_line) {
    return {text("stage", "Проверка обновлений"),
            text("detail", "Проверяю файл обновления на сервере..."),
            msg("progress_mode", INDETERMINATE),
            log("Проверка обновлений: " + url),
            text("version_info", version_line),
            log(check_line)};
}

// The closing messages after an installation and after a metadata check that found nothing new.
// The version shortcut and the offline fallback announce the launch with other texts, so their
// tests spell the ending out.
Messages final_launch() {
    return {text("stage", "Запуск Mossgate"), text("detail", "Открываю основной лаунчер..."),
            msg("progress_mode", INDETERMINATE), log("Запуск основного лаунчера.")};
}

// Joins the parts in the order given, so a test can put its own messages between the shared
// opening and the shared ending and compare the whole list at once.
Messages concat(std::initializer_list<Messages> parts) {
    Messages all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The fixture owns the server, the environment and a cache folder of its own. A test first decides
// what is served, then what is installed and recorded, then calls run() and reads failure,
// outcome, the files and the launches. The order matters, since stored_meta_state and
// leave_partial take the package's size and URL from what was served before. Messages, server
// requests and launches add up over the runs of one test.
class UpdateRunTest : public ::testing::Test {
  protected:
    // Everything run() depends on is set here: the interpreter found through PATH, the cache found
    // through LOCALAPPDATA and the package's URL on this test's server. A derived SetUp has to
    // call this one first.
    void SetUp() override {
        // A player whose profile folder has spaces and Cyrillic letters in it.
        base = dir / "Иван Петров/AppData/Local";
        // The run's settings name no cache folder. It is derived from LOCALAPPDATA, set to base
        // below, so root must be base plus the folder name the run appends; otherwise the tests
        // would look in a place the run never touches.
        root = base / "Mossgate";
        app = root / "app";
        // A stand-in interpreter that records how it was started.
        const auto bin = dir / "bin";
#ifdef _WIN32
        // On Windows a copied program takes the interpreter's name and PATH holds its folder
        // alone, so looking up python finds this copy and not one installed on the machine.
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(path_from_utf8(MOSSGATE_ECHO_ARGS_EXE), bin / "python.exe");
        path_env.emplace("PATH", path_to_utf8(bin));
#else
        // printf repeats its format for each argument, so a start in folder F with one argument A
        // appends "F|A|", and the echo ends the line. Appending keeps earlier starts, which lets
        // tests count them.
        test::write_file(bin / "python", "#!/bin/sh\nprintf '%s|' \"$PWD\" \"$@\" >> \"" +
                                             path_to_utf8(dir / "launches.txt") + "\"\necho >> \"" +
                                             path_to_utf8(dir / "launches.txt") + "\"\n");
        // The script is started by name through PATH, so it needs the execute permission besides
        // being readable.
        std::filesystem::permissions(bin / "python", std::filesystem::perms::owner_all);
        // The test's folder comes first so that its python wins over a system one. The system
        // folders stay behind it for whatever else a started shell script has to find.
        path_env.emplace("PATH", path_to_utf8(bin) + ":/usr/bin:/bin");
#endif
        // Set before any run, since the run reads it to find the cache. The value is passed as
        // UTF-8 because the folder name has letters outside ASCII.
        local_env.emplace("LOCALAPPDATA", path_to_utf8(base));
        package_url = server.url("/mossgate/mg-app.zip");
    }

    // Remembers the version as well as serving it, because sign_package puts it into the
    // signature's trusted comment by default. The second version address stays unanswered here.
    // The text goes into the JSON as it is, without escaping, so a version with a quote or a
    // backslash would give a body that does not parse.
    void serve_versions(const std::string& version) {
        served_version = version;
        server.answer("/mossgate/app-version",
                      Reply{200, {}, R"({"version": ")" + version + "\"}"});
    }

    // A published package: a launcher script and a data file.
    void serve_package(const std::string& etag,
                       std::vector<std::string> names = {"launcher.py", "data/a.txt"}) {
        // Each entry's content is derived from its name, so a test can tell an extracted file from
        // the installed copy's "old" without keeping the contents anywhere. The number of names
        // also fixes the extraction steps: two files give 0%, 50% and 100%.
        ZipBuilder zip;
        for (const auto& name : names) zip.file(name, "content of " + name);
        // The archive goes to disk first and is read back, so the bytes served from memory and the
        // file that sign_package signs are the same. Changing one without the other gives a
        // signature that does not match.
        zip.write(dir / "package.zip");
        package = test::read_file(dir / "package.zip");
        // Replaces whatever answered at this address before, so calling it again with another ETag
        // amounts to publishing a new package.
        server.answer("/mossgate/mg-app.zip",
                      Reply{200,
                            {{"ETag", etag}, {"Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT"}},
                            package});
    }

    // The package as a file server serves it, byte ranges and validators included; the n-th
    // GET of it is cut at cut_at[n].
    void serve_package_by_ranges(const std::string& etag, std::vector<std::uint64_t> cut_at = {}) {
        // Called first because it builds the archive and fills `package`. The plain answer it
        // installs is then replaced by one that honours byte ranges and cuts the chosen downloads
        // short.
        serve_package(etag);
        server.serve_package("/mossgate/mg-app.zip",
                             {package, etag, LAST_MODIFIED, true, std::move(cut_at)});
    }

    // What a run cut off mid-download leaves: the first bytes of the served package (or these
    // bytes instead) and the record of what they belong to.
    void leave_partial(std::size_t bytes, const std::string& etag,
                       std::optional<std::string> instead = std::nullopt) {
        // Needs a served package, since both the bytes and the recorded length come from it. With
        // `instead` the file holds other bytes while the record still describes the whole served
        // package, which is how damaged leftovers are made.
        test::write_file(root / "downloads/mg-app.zip.part",
                         instead.value_or(package.substr(0, bytes)));
        // The record names the URL, both validators and the full length, not the length of the
        // partial file. The URL is the one set at this moment, so a test that changes package_url
        // afterwards leaves a record for the former address.
        save_resume_record(root / "downloads/mg-app.zip.resume",
                           {package_url, {etag, LAST_MODIFIED, std::to_string(package.size())}});
    }

    // The Range header of each GET of the package, "" where none was sent.
    std::vector<std::string> package_ranges() const {
        // Covers the server's whole life, not one run: a test with two runs gets the ranges of
        // both in order. HEAD requests are left out because they transfer no bytes of the package.
        std::vector<std::string> ranges;
        for (const auto& request : server.requests()) {
            if (request.method == "GET" && request.path == "/mossgate/mg-app.zip") {
                ranges.push_back(request.header("Range"));
            }
        }
        return ranges;
    }

    // The content "old" is the mark tests look for: an entry file still reading "old" was not
    // replaced, while an update leaves "content of launcher.py" there.
    void install_copy() {
        test::write_file(app / "launcher.py", "old");
    }

    void save(const InstallState& state) {
        save_state(root / "state.json", state);
    }

    // The refusal of a package announced one byte over the build's bound.
    static std::string bound_refusal() {
        // Formatted through the same functions as the run's own message, so the expected text
        // follows MAX_PACKAGE_BYTES when the bound changes.
        return texts::package_too_large(format_bytes(static_cast<double>(MAX_PACKAGE_BYTES + 1)),
                                        format_bytes(static_cast<double>(MAX_PACKAGE_BYTES)));
    }

    // A fresh cache, the version files naming 2.0.0 and a package announced one byte over the
    // bound by the server returned (the client asks for no byte of it), with a copy of 1.0.0
    // installed or nothing.
    std::unique_ptr<test::RawServer> serve_oversized_package(bool installed) {
        // Starts from nothing, so neither an installed copy nor a refusal record of an earlier
        // pass affects this one. failure is emptied too, because run() sets it when a run throws
        // and does not reset it on success.
        std::filesystem::remove_all(root);
        failure.clear();
        serve_versions("2.0.0");
        // A raw response is needed because its Content-Length names MAX_PACKAGE_BYTES + 1 bytes
        // while no body stands behind it. The size bound can thus be tested without holding a
        // package that large.
        auto oversized = std::make_unique<test::RawServer>();
        oversized->answer(
            "/mossgate/mg-app.zip",
            test::raw_response(
                "HTTP/1.1 200 OK",
                {{"ETag", "\"huge\""}, {"Content-Length", std::to_string(MAX_PACKAGE_BYTES + 1)}}));
        // Changed before stored_meta_state is called below, since that function writes package_url
        // into the state.
        package_url = oversized->url("/mossgate/mg-app.zip");
        if (installed) {
            install_copy();
            save(stored_meta_state("\"v1\"", "1.0.0"));
        }
        // The caller must keep the returned server for as long as runs need it: once it is
        // destroyed, package_url points at an address nobody answers, and the run would take the
        // offline road instead of the refusal.
        return oversized;
    }

    // Builds a state whose date and length equal the served package's, so the etag argument alone
    // decides whether the metadata matches. Call it after serve_package, because the length comes
    // from the bytes served last. The version is a JSON value rather than a string so that null
    // and numbers can be stored as well.
    InstallState stored_meta_state(const std::string& etag, const nlohmann::ordered_json& version) {
        InstallState state = InstallState::object();
        state["remote_zip_meta"] = {{"etag", etag},
                                    {"last_modified", "Wed, 16 Dec 2026 10:00:00 GMT"},
                                    {"content_length", std::to_string(package.size())}};
        state["app_zip_url"] = package_url;
        state["app_version"] = version;
        // A time no real run would write. A state saved again would carry the current time, so
        // comparing the file's bytes before and after a run also reveals a rewrite with otherwise
        // equal contents.
        state["updated_at"] = 1;
        return state;
    }

    // Runs the update; returns everything it posted. May run on a thread of its own.
    Messages run() {
        // Both callbacks end in record(), which puts messages and log lines into one list in the
        // order they were posted. The lambdas hold references to the fixture, and the channel
        // lives no longer than this call.
        ProgressChannel channel{[&](const std::string& kind, ProgressPayload payload) {
                                    record({kind, std::move(payload)});
                                },
                                [&](const std::string& line) { record(log(line)); }};
        // Filled by position: the package, the version addresses in the order they are asked, the
        // key list and a duration kept at one millisecond so that tests do not wait. The second
        // version address is not asked when the first gives an answer.
        UpdateRunSettings settings{
            package_url,
            {server.url("/mossgate/app-version"), server.url("/mossgate/launcher-version")},
            public_key,
            std::chrono::milliseconds(1)};
        settings.program_path = program_path;
        try {
            // outcome changes only when the flow returns, and failure only when it throws, so
            // after several runs each may still hold an older run's value. Tests that need a fresh
            // verdict empty failure between runs. A null pointer in the last argument means that
            // no self-update is asked for.
            outcome = run_update_flow(settings, channel, asks_self_update ? &handed_on : nullptr);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The list is copied under the lock because posted_once may read it from another thread.
        // It holds the messages of every run in this test; callers that want the last run's alone
        // remove the first ones by count.
        const std::lock_guard lock(posted_mutex);
        return posted_so_far;
    }

    // What a run on another thread has posted once it has posted `count` messages (or what it
    // had posted when it never got that far within a minute).
    Messages posted_once(std::size_t count) {
        // The predicate is checked before waiting, so a count of 0 returns at once with what has
        // been posted so far. After a timeout the shorter list comes back, and the caller's
        // comparison fails with the messages in view instead of hanging.
        std::unique_lock lock(posted_mutex);
        posted_cv.wait_for(lock, std::chrono::minutes(1),
                           [&] { return posted_so_far.size() >= count; });
        return posted_so_far;
    }

    // The stand-in interpreter's records: "<working folder>|<arg>|<arg>|" per start.
    std::vector<std::string> launches(std::size_t expected) {
        // The launched program runs on its own after the update has ended, so its record may
        // appear late. The file is polled every 20 ms for up to ten seconds. On timeout the lines
        // found so far are returned, and the comparison in the test reports them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < deadline) {
            lines = recorded_launches();
            if (lines.size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    // Reads the file once without waiting. A file that does not exist yet gives an empty list,
    // which launches() takes as "not started yet" and tries again.
    std::vector<std::string> recorded_launches() const {
        std::vector<std::string> lines;
#ifdef _WIN32
        // The stand-in appends one such line per start.
        std::ifstream in(dir / "bin/python.exe.launches");
#else
        std::ifstream in(dir / "launches.txt");
#endif
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The line one correct start leaves: the app folder as the working folder, then the entry file
    // as the single argument. Comparing the whole line also catches an extra argument.
    std::string launch_record() const {
        // Separators of the system's own kind, as the child sees them.
        const auto system_form = [](std::filesystem::path path) {
            // The fixture's paths are written with forward slashes, while the child on Windows
            // records backslashes. Both conversions are needed for the texts to be equal.
            return path_to_utf8(path.make_preferred().lexically_normal());
        };
        return system_form(app) + "|" + system_form(app / "launcher.py") + "|";
    }

    // Declared first and so destroyed last: the server, the environment guards and the plan in
    // handed_on, which holds the cache lock, are gone before this folder object is.
    TempDir dir;
    TestServer server;
    std::filesystem::path base, root, app;
    std::optional<EnvGuard> path_env, local_env;
    std::string package_url;
    // The bytes served last. Sizes, partial files and the expected content of downloads/mg-app.zip
    // are taken from here, so it is empty until serve_package has run.
    std::string package;
    // The text of the last exception a run ended with. It stays until a test empties it, so it
    // says nothing about a later run that succeeded.
    std::string failure;
    std::string outcome;     // the diagnosis line of the last run that ended well
    std::string public_key;  // empty: an unsigned build
    // Written by serve_versions and read by sign_package. announce_bootstrapper does not update
    // it, so signing after that call would still use the earlier version.
    std::string served_version;
    // The bootstrapper's own update: the program it would replace, whether the run is asked
    // to hand one on, and what it handed on.
    std::filesystem::path program_path;
    bool asks_self_update = false;
    // Holds the cache lock as long as it exists. A test that wants to remove the cache or run
    // again has to reset it first.
    std::unique_ptr<SelfUpdatePlan> handed_on;

  private:
    // Called on whatever thread the run uses. The message is added under the lock, which is
    // released before waiting threads are woken, so a woken thread does not block at once on a
    // lock still held here.
    void record(ProgressMessage message) {
        {
            const std::lock_guard lock(posted_mutex);
            posted_so_far.push_back(std::move(message));
        }
        posted_cv.notify_all();
    }

    // Guards posted_so_far, which the run's thread fills while the test's thread may be waiting in
    // posted_once.
    std::mutex posted_mutex;
    std::condition_variable posted_cv;
    // Not emptied between runs. Indices from the start of the list are therefore valid for a
    // test's first run, and later runs are cut out by the length noted beforehand.
    Messages posted_so_far;
};

// Splits off the download's reports (pairs of value and text) that stand at `at`.
Messages take_download_reports(Messages& posted, std::size_t at) {
    // How many reports a download posts depends on timing, so they are removed before the exact
    // comparison. A text is accepted only when the number taken so far is odd, that is, right
    // after its value. Erasing moves the next message to `at`, so the index stays put. The stage
    // message that follows the download ends the loop, and the extraction's own reports stay in
    // the list.
    Messages reports;
    while (at < posted.size() &&
           (posted[at].kind == "progress_value" ||
            (posted[at].kind == "progress_text" && reports.size() % 2 == 1))) {
        reports.push_back(posted[at]);
        posted.erase(posted.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return reports;
}

// Follows the whole road once: the exact messages, the state file, the kept package, the extracted
// files and the start of the launcher. Other tests check just what differs from this.
TEST_F(UpdateRunTest, FirstInstallDownloadsExtractsRecordsAndLaunches) {
    serve_versions("1.0.0");
    serve_package("\"v1\"");
    Messages posted = run();
    ASSERT_EQ(failure, "");

    // Six opening messages, then five before the first report: the server's answer, the stage, the
    // detail, the progress mode and the line that starts the download.
    const std::size_t after_u5 = 6 + 5;
    const Messages download = take_download_reports(posted, after_u5);
    // Two pairs are the least a download gives: one at 0% and one at 100%. An ASSERT is needed
    // because the lines below index into the list.
    ASSERT_GE(download.size(), 4u);
    EXPECT_EQ(download.front(), msg("progress_value", 0.0));
    // rfind with position 0 tests for a prefix. The rest of the text holds the size and the speed,
    // and the speed differs from run to run.
    EXPECT_EQ(std::get<std::string>(download[1].payload).rfind("0.0% (0 B/", 0), 0u);
    EXPECT_EQ(download[download.size() - 2], msg("progress_value", 100.0));

    const std::string size = std::to_string(package.size());
    // With the download's reports removed, what is left is fixed. Two files in the package give
    // three extraction steps of value, detail and text: 0 of 2, 1 of 2 and 2 of 2.
    EXPECT_EQ(
        posted,
        concat({opening(package_url,
                        "mg 0.2.0 | client: not installed | server: 1.0.0 | update available",
                        "Client version check: local=not installed, remote=1.0.0, "
                        "status=update_available"),
                {log("Сервер ответил. ETag=\"v1\", Size=" + size),
                 text("stage", "Скачивание обновления"),
                 text("detail", "Загружаю новый пакет лаунчера..."),
                 msg("progress_mode", DETERMINATE), log("Обнаружено обновление. Начинаю загрузку."),
                 text("stage", "Распаковка обновления"),
                 text("detail", "Подготавливаю файлы лаунчера для запуска..."),
                 msg("progress_mode", DETERMINATE), log("Загрузка завершена. Начинаю распаковку."),
                 msg("progress_value", 0.0), text("detail", "Подготовка распаковки..."),
                 text("progress_text", "0%"), msg("progress_value", 50.0),
                 text("detail", "Распаковка: 1/2"), text("progress_text", "50%"),
                 msg("progress_value", 100.0), text("detail", "Распаковка: 2/2"),
                 text("progress_text", "100%"), log("Распаковка завершена.")},
                final_launch()}));

    // Four members exactly, with remote_zip_meta first: the member order is part of the file's
    // form. The dump below fixes the order inside that member and shows that the length is stored
    // as a string.
    const InstallState state = load_state(root / "state.json");
    ASSERT_EQ(state.size(), 4u);
    EXPECT_EQ(state.begin().key(), "remote_zip_meta");
    EXPECT_EQ(
        state["remote_zip_meta"].dump(),
        R"({"etag":"\"v1\"","last_modified":"Wed, 16 Dec 2026 10:00:00 GMT","content_length":")" +
            size + "\"}");
    EXPECT_EQ(state["app_zip_url"], package_url);
    EXPECT_EQ(state["app_version"], "1.0.0");
    // updated_at is in seconds since the epoch. A minute either way allows for a slow machine and
    // still tells seconds from milliseconds.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_LE(std::abs(state["updated_at"].get<std::int64_t>() - now), 60);
    // The downloaded archive stays in the cache after a successful installation, byte for byte as
    // it was served.
    EXPECT_EQ(test::read_file(root / "downloads/mg-app.zip"), package);
    EXPECT_EQ(test::read_file(app / "data/a.txt"), "content of data/a.txt");
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
}

// Twenty folders deep: the entry's name alone is over 400 characters.
std::string deep_entry_name() {
    // Each folder name with its slash is 23 characters, since 100 + level keeps the number at
    // three digits. Twenty of them make 460, and "deep.txt" brings the name to 468, before the
    // cache's own path is added.
    std::string name;
    for (int level = 0; level < 20; ++level) {
        name += "folder-" + std::to_string(100 + level) + "-abcdefghijk/";
    }
    return name + "deep.txt";
}

// The name is checked where it ends up, through path_from_utf8 as for other names. The launch is
// checked too, so a package with such an entry has to be usable and not merely unpacked.
TEST_F(UpdateRunTest, APackageWithPathsFarBeyond260CharactersInstalls) {
    serve_versions("1.0.0");
    serve_package("\"v1\"", {"launcher.py", deep_entry_name()});
    run();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(test::read_file(app / path_from_utf8(deep_entry_name())),
              "content of " + deep_entry_name());
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
}

#ifdef _WIN32
// Wine takes paths of any length, so the test of what a player's Windows needs is the form in
// which the paths reach the system: every file call of an update that downloads, unpacks,
// swaps the folders, deletes the old copy and records the state.
TEST_F(UpdateRunTest, EveryFileCallOfAnUpdateTakesTheExtendedForm) {
    // An older copy is installed and recorded under another ETag, so the run passes through the
    // swap and the removal of the old folder. A first installation would leave those calls out.
    serve_versions("2.0.0");
    serve_package("\"v2\"", {"launcher.py", deep_entry_name()});
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));
    std::vector<test::FileCall> calls;
    {
        // The recorder lives just as long as the run, so file calls made by the preparations and
        // the checks of this test are not among those judged. The calls are copied out before it
        // goes.
        const test::FileCallRecorder recorder;
        run();
        calls = recorder.calls();
    }
    ASSERT_EQ(failure, "");
    ASSERT_EQ(test::read_file(app / path_from_utf8(deep_entry_name())),
              "content of " + deep_entry_name());

    // First proves that each stage was seen: a place counts when a recorded path ends with it or
    // passes through it as a folder. Without this, an empty list of calls would satisfy the loop
    // below.
    for (const std::wstring_view place :
         {L"\\.lock", L"\\downloads\\mg-app.zip.part", L"\\downloads\\mg-app.zip",
          L"\\app_new\\folder-100-abcdefghijk", L"\\deep.txt", L"\\app_old", L"\\state.json.tmp",
          L"\\state.json", L"\\bin\\python.exe"}) {
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                [&](const test::FileCall& call) {
                                    return call.path.ends_with(place) ||
                                           call.path.find(std::wstring(place) + L"\\") !=
                                               std::wstring::npos;
                                }))
            << "no call for " << platform::to_utf8(place);
    }
    // Each recorded path has to begin with the prefix that lifts the Windows length limit. One
    // call without it would fail for a player whose paths are long, even though the same call
    // works here.
    for (const test::FileCall& call : calls) {
        EXPECT_TRUE(call.path.starts_with(L"\\\\?\\"))
            << call.function << ": " << platform::to_utf8(call.path);
    }
}
#endif

TEST_F(UpdateRunTest, CopyThatMustWaitForAnotherShowsTheOpeningAndSaysSo) {
    serve_versions("1.0.0");
    serve_package("\"v1\"");
    // The lock file stands in the cache root, which no run has created yet, so the folder has to
    // exist before the test can take the lock.
    std::filesystem::create_directories(root);
    // Kept in an optional so that it can be released in the middle of the test. It plays the other
    // copy: while it exists, the run below cannot go past its opening.
    std::optional<CacheLock> other_copy(std::in_place, root / ".lock");
    Messages posted;
    std::thread waiting_copy([&] { posted = run(); });
    // Five messages are the first four of the opening and the line about waiting. Once they are
    // there the run is known to be blocked, and only then is the lock released.
    const Messages while_waiting = posted_once(5);
    other_copy.reset();
    waiting_copy.join();

    // The version and check texts are left empty because just the first four messages are used:
    // those two are posted after the lock has been obtained.
    const Messages opened = opening(package_url, "", "");
    Messages expected(opened.begin(), opened.begin() + 4);
    expected.push_back(log("Другая копия Mossgate сейчас обновляет лаунчер. Жду её завершения..."));
    EXPECT_EQ(while_waiting, expected);
    // Then the run carries on as usual, once the other copy has let go.
    ASSERT_EQ(failure, "");
    ASSERT_GT(posted.size(), 5u);
    // The same five messages must still stand first in the finished list, and the version line
    // follows directly at index 5, one place later than in a run that did not wait.
    EXPECT_EQ(Messages(posted.begin(), posted.begin() + 5), expected);
    EXPECT_EQ(posted[5].kind, "version_info");
    EXPECT_EQ(Messages(posted.end() - 4, posted.end()), final_launch());
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
}

TEST_F(UpdateRunTest, UpToDateShortcutLaunchesWithoutProbing) {
    // Both sides carry padding, a trailing space on the server and a space and a tab in the state.
    // The run has to compare and show them trimmed, or "1.0.0 " would differ from " 1.0.0\t" and
    // an update would begin.
    serve_versions("1.0.0 ");
    serve_package("\"v1\"");
    install_copy();
    // The stored ETag differs from the served one on purpose. If the run looked at the package's
    // headers it would find an update, so the up-to-date ending shows that equal versions alone
    // decided.
    save(stored_meta_state("\"old\"", " 1.0.0\t"));
    const std::string state_before = test::read_file(root / "state.json");
    // Left by a run that ended mid-download: a run that needs no package takes it away.
    test::write_file(root / "downloads/mg-app.zip.part", "cut off");
    test::write_file(root / "downloads/mg-app.zip.resume", "{}");

    EXPECT_EQ(run(),
              concat({opening(package_url, "mg 0.2.0 | client: 1.0.0 | server: 1.0.0 | up-to-date",
                              "Client version check: local=1.0.0, remote=1.0.0, "
                              "status=up_to_date"),
                      {text("stage", "Up-to-date"),
                       text("detail", "Client is up to date. Launching launcher..."),
                       msg("progress_mode", DETERMINATE), msg("progress_value", 100.0),
                       text("progress_text", "100%"), log("Update not required (version API)."),
                       text("stage", "Launch Mossgate"), text("detail", "Opening main launcher..."),
                       msg("progress_mode", INDETERMINATE)}}));
    EXPECT_EQ(failure, "");
    // No HEAD was sent for the package, and the second version address was not asked once the
    // first had answered.
    EXPECT_EQ(server.count("HEAD", "/mossgate/mg-app.zip"), 0u);
    EXPECT_EQ(server.count("GET", "/mossgate/launcher-version"), 0u);
    EXPECT_EQ(test::read_file(root / "state.json"), state_before);
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.part"));
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.resume"));
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
}

TEST_F(UpdateRunTest, OfflineFallbackStartsTheInstalledCopy) {
    install_copy();  // nothing is served at all: every request answers 404
    // The version check fails first and just says so. The probe of the package then answers 404,
    // and that is what sends the run to the installed copy. With no state file the client's
    // version counts as not installed, although launcher.py is there.
    const Messages expected = concat(
        {opening(package_url, "mg 0.2.0 | client: not installed | server: n/a | check failed",
                 "Could not check updates via version API"),
         {log("Сервер недоступен: Ошибка проверки обновлений (404): Not Found"),
          text("stage", "Запуск локальной версии"),
          text("detail", "Сервер недоступен. Запускаю уже установленный лаунчер..."),
          msg("progress_mode", INDETERMINATE)}});
    EXPECT_EQ(run(), expected);
    EXPECT_EQ(failure, "");
    // The fallback learned nothing about a package, so it must not create a state that a later run
    // would compare against.
    EXPECT_FALSE(std::filesystem::exists(root / "state.json"));
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
}

TEST_F(UpdateRunTest, OfflineWithNothingInstalledEndsWithTheProbeMessage) {
    package_url = "http://127.0.0.1:1/mossgate/mg-app.zip";  // nothing listens there
    const Messages posted = run();
    // The connection error's text differs between systems, so just the beginning of the failure is
    // fixed below. The log line is then built from the failure itself, which shows that both carry
    // the same text.
    ASSERT_EQ(posted.size(), 7u);
    EXPECT_EQ(Messages(posted.begin(), posted.begin() + 6),
              opening(package_url, "mg 0.2.0 | client: not installed | server: n/a | check failed",
                      "Could not check updates via version API"));
    EXPECT_EQ(failure.rfind("Не удалось проверить обновления: ", 0), 0u) << failure;
    EXPECT_EQ(posted.back(), log("Сервер недоступен: " + failure));
    // The downloads folder is created before the server is asked, while the app folder appears
    // only with an installation.
    EXPECT_TRUE(std::filesystem::is_directory(root / "downloads"));
    EXPECT_FALSE(std::filesystem::exists(app));
}

// stored_version is a JSON value so that a case can hold something other than a string. The two
// lines are what the player sees for that combination of server and state.
struct NoUpdateCase {
    const char* name;
    bool version_endpoint_up;
    nlohmann::ordered_json stored_version;
    std::string version_line;
    std::string check_line;
};

class NoUpdateTest : public UpdateRunTest, public ::testing::WithParamInterface<NoUpdateCase> {};

// A version check that says "update available" or fails is followed by a look at the package's
// headers. When ETag, date and length equal the stored ones, nothing is downloaded and the state
// file keeps its bytes.
TEST_P(NoUpdateTest, EqualMetadataMeansNoUpdateWhateverTheVersionCheckSaid) {
    const NoUpdateCase& c = GetParam();
    // Without this the version addresses answer 404, which makes the version check fail while the
    // package itself can still be reached.
    if (c.version_endpoint_up) serve_versions("1.0.0");
    serve_package("\"v1\"");
    install_copy();
    save(stored_meta_state("\"v1\"", c.stored_version));
    const std::string state_before = test::read_file(root / "state.json");

    EXPECT_EQ(run(),
              concat({opening(package_url, c.version_line, c.check_line),
                      {log("Сервер ответил. ETag=\"v1\", Size=" + std::to_string(package.size())),
                       text("stage", "Актуальная версия"),
                       text("detail", "Обновлений нет. Запускаю лаунчер..."),
                       msg("progress_mode", DETERMINATE), msg("progress_value", 100.0),
                       text("progress_text", "100%"), log("Обновление не требуется.")},
                      final_launch()}));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(server.count("GET", "/mossgate/mg-app.zip"), 0u);
    EXPECT_EQ(test::read_file(root / "state.json"), state_before);
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
}

// A stored version that is not a string is shown as "not installed": the number 7 and null both
// give that text. A real string such as 0.9 is shown as it is.
INSTANTIATE_TEST_SUITE_P(
    Roads, NoUpdateTest,
    ::testing::Values(
        NoUpdateCase{"update_available", true, "0.9",
                     "mg 0.2.0 | client: 0.9 | server: 1.0.0 | update available",
                     "Client version check: local=0.9, remote=1.0.0, status=update_available"},
        NoUpdateCase{"check_failed_version_stored_as_number", false, 7,
                     "mg 0.2.0 | client: not installed | server: n/a | check failed",
                     "Could not check updates via version API"},
        NoUpdateCase{"version_stored_as_null_and_padded_server", true, nullptr,
                     "mg 0.2.0 | client: not installed | server: 1.0.0 | update available",
                     "Client version check: local=not installed, remote=1.0.0, "
                     "status=update_available"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The ETag goes from v1 to v2, so the package is installed although no version answer came. In an
// unsigned build nothing else names the new version, and keeping 1.0.0 would describe the copy
// that was just replaced, so none is recorded.
TEST_F(UpdateRunTest, FailedVersionCheckDuringAnUpdateRecordsNoVersion) {
    serve_package("\"v2\"");
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));
    run();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(load_state(root / "state.json")["app_version"].is_null());
    EXPECT_EQ(load_state(root / "state.json")["remote_zip_meta"]["etag"], "\"v2\"");
}

TEST_F(UpdateRunTest, PackageWithoutAnEntryFileNeverReplacesTheInstalledCopy) {
    serve_versions("2.0.0");
    // The archive is well formed and unpacks without error; what it lacks is a launcher file. The
    // check therefore has to come after the extraction and before the folders are swapped.
    serve_package("\"v2\"", {"readme.txt"});
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));
    const std::string state_before = test::read_file(root / "state.json");

    const Messages posted = run();

    EXPECT_EQ(failure, "После обновления не найден файл запуска лаунчера.");
    // Neither the end of the extraction nor the launch was reached.
    EXPECT_EQ(std::find(posted.begin(), posted.end(), log("Распаковка завершена.")), posted.end());
    EXPECT_EQ(std::find(posted.begin(), posted.end(), log("Запуск основного лаунчера.")),
              posted.end());
    // The old copy is untouched, the folder used for unpacking is gone and the state still
    // describes the old package, so the next run starts from the same position as this one.
    EXPECT_EQ(test::read_file(app / "launcher.py"), "old");
    EXPECT_FALSE(std::filesystem::exists(app / "readme.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "app_new"));
    EXPECT_EQ(test::read_file(root / "state.json"), state_before);
}

// A run cut off between the swap's two renames left the old copy only in app_old/.
TEST_F(UpdateRunTest, ACopyLeftInTheBackupFolderIsMovedBackAndStarts) {
    test::write_file(root / "app_old/launcher.py", "old");
    const Messages posted = run();  // nothing is served: the offline fallback
    EXPECT_EQ(failure, "");
    // Looked up anywhere in the list instead of comparing all messages, since this test concerns
    // the repair and not the offline texts around it.
    EXPECT_NE(std::find(posted.begin(), posted.end(),
                        log("Предыдущая версия восстановлена из прерванного обновления.")),
              posted.end());
    EXPECT_EQ(test::read_file(app / "launcher.py"), "old");
    // The backup is renamed back rather than copied, so no app_old may remain for a later run to
    // find.
    EXPECT_FALSE(std::filesystem::exists(root / "app_old"));
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
}

TEST_F(UpdateRunTest, DownloadHeadersFillWhatTheProbeLacked) {
    serve_versions("1.0.0");
    serve_package("\"from-get\"");
    // Answers HEAD requests alone, without an ETag and with another date. An ETag in the state can
    // then come only from the answer to the GET, and the date shows which of the two answers wins.
    server.answer("/mossgate/mg-app.zip", Reply{200, {{"Last-Modified", "probe time"}}, {}},
                  "HEAD");
    run();
    EXPECT_EQ(failure, "");
    const InstallState state = load_state(root / "state.json");
    EXPECT_EQ(state["remote_zip_meta"]["etag"], "\"from-get\"");
    // Both sent one: the download's value wins.
    EXPECT_EQ(state["remote_zip_meta"]["last_modified"], "Wed, 16 Dec 2026 10:00:00 GMT");
}

TEST_F(UpdateRunTest, PasswordInThePackageUrlIsNeitherShownNorStored) {
    serve_versions("1.0.0");
    serve_package("\"v1\"");
    const std::string plain = package_url;
    // Cuts the scheme off and puts a user name and password in front of the host. The redacted
    // form keeps the name and replaces the password with three asterisks.
    package_url = "http://player:hunter2@" + plain.substr(std::string("http://").size());
    const std::string redacted = "http://player:***@" + plain.substr(std::string("http://").size());
    const Messages posted = run();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(posted[3], log("Проверка обновлений: " + redacted));
    // Looks through the string payloads of every message, not just the log, because a stage or an
    // error text could repeat the URL too.
    for (const auto& m : posted) {
        if (const auto* t = std::get_if<std::string>(&m.payload)) {
            EXPECT_EQ(t->find("hunter2"), std::string::npos) << *t;
        }
    }
    // The state stores the redacted URL, so a later run has to take the credentials from its
    // settings and cannot get them from the file.
    EXPECT_EQ(load_state(root / "state.json")["app_zip_url"], redacted);
    EXPECT_EQ(test::read_file(root / "state.json").find("hunter2"), std::string::npos);
    // The server still got the credentials.
    bool authorised = false;
    for (const auto& request : server.requests()) {
        if (request.method == "GET" && request.path == "/mossgate/mg-app.zip") {
            authorised = request.header("Authorization") == "Basic cGxheWVyOmh1bnRlcjI=";
        }
    }
    EXPECT_TRUE(authorised);
}

// Keeps the log lines in posting order and drops the other kinds, so a test can look at what the
// log tells without caring for progress messages in between.
std::vector<std::string> logged_lines(const Messages& posted) {
    std::vector<std::string> lines;
    for (const ProgressMessage& message : posted) {
        const auto* line = std::get_if<std::string>(&message.payload);
        if (message.kind == "log" && line) lines.push_back(*line);
    }
    return lines;
}

// For lines whose end depends on the system or on sizes. A start matches when rfind finds it at
// position 0.
bool logged_start(const Messages& posted, const std::string& start) {
    for (const std::string& line : logged_lines(posted)) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

TEST_F(UpdateRunTest, ADownloadCutMidwayIsFinishedWithinTheRun) {
    serve_versions("1.0.0");
    // This first call is made for the size alone. The second serves the same entries again with
    // the cut, so a package of 300 bytes would be cut at 180, six tenths in whole numbers.
    serve_package_by_ranges("\"v1\"");
    const std::uint64_t cut = package.size() * 6 / 10;
    serve_package_by_ranges("\"v1\"", {cut});

    const Messages posted = run();

    ASSERT_EQ(failure, "");
    // Two GETs: the first without a range, the second from the first missing byte. With a cut at
    // 180 the second asks for "bytes=180-", so nothing is fetched twice.
    EXPECT_EQ(package_ranges(),
              (std::vector<std::string>{"", "bytes=" + std::to_string(cut) + "-"}));
    EXPECT_TRUE(logged_start(posted, "Загрузка прервалась: "));
    EXPECT_TRUE(logged_start(posted, "Загрузка продолжается с "));
    EXPECT_EQ(test::read_file(root / "downloads/mg-app.zip"), package);
    // The record exists to continue an unfinished download. After a complete one it has to go, or
    // a later run would look for a partial file that is no longer there.
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.resume"));
    // The continued answer carries just the remaining bytes. The state must hold the whole
    // package's length, otherwise the next probe would see a difference and download again.
    EXPECT_EQ(load_state(root / "state.json")["remote_zip_meta"]["content_length"],
              std::to_string(package.size()));
    EXPECT_EQ(test::read_file(app / "data/a.txt"), "content of data/a.txt");
}

struct LeftoverCase {
    const char* name;
    std::string recorded_etag;  // the record's; the server holds "v2"
    bool offline;               // the probe fails
    bool continued;
    bool kept;  // the partial file and its record are still there after the run
};

class LeftoverTest : public UpdateRunTest, public ::testing::WithParamInterface<LeftoverCase> {};

// What the next run does with what a cut-off run left in downloads/.
TEST_P(LeftoverTest, IsContinuedOnlyForTheSamePackage) {
    // An old copy is installed under ETag v1, so each case that reaches the server needs the
    // package. What differs is whether the bytes on the disk may count as part of it.
    const LeftoverCase& c = GetParam();
    serve_versions("2.0.0");
    serve_package_by_ranges("\"v2\"");
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));
    const std::size_t half = package.size() / 2;
    // Written before the URL is changed below, so in the offline case the record still names the
    // real package while the run asks for an address that answers 404.
    leave_partial(half, c.recorded_etag);
    if (c.offline) package_url = server.url("/mossgate/elsewhere.zip");

    const Messages posted = run();

    ASSERT_EQ(failure, "");
    EXPECT_EQ(logged_start(posted, "Продолжаю прерванную загрузку: уже загружено "), c.continued);
    if (c.offline) {
        EXPECT_EQ(test::read_file(app / "launcher.py"), "old");
    } else {
        // Exactly one GET in either case: from the middle when the leftovers are continued, or
        // without a range when they are dropped. A continued half followed by a full download
        // would fail here.
        EXPECT_EQ(package_ranges(), std::vector<std::string>{
                                        c.continued ? "bytes=" + std::to_string(half) + "-" : ""});
        EXPECT_EQ(test::read_file(app / "data/a.txt"), "content of data/a.txt");
        EXPECT_EQ(load_state(root / "state.json")["remote_zip_meta"]["etag"], "\"v2\"");
    }
    // The partial file and its record live and die together: bytes without a record belong to no
    // known package, and a record without bytes has nothing to continue.
    EXPECT_EQ(std::filesystem::exists(root / "downloads/mg-app.zip.part"), c.kept);
    EXPECT_EQ(std::filesystem::exists(root / "downloads/mg-app.zip.resume"), c.kept);
}

// Only an equal strong ETag allows the rest to be appended. A weak tag promises equivalent content
// and not equal bytes, so joining two halves under it could give a broken archive. When the probe
// fails nothing is known about the package, and both files wait for the next run.
INSTANTIATE_TEST_SUITE_P(
    Runs, LeftoverTest,
    ::testing::Values(LeftoverCase{"SamePackage", "\"v2\"", false, true, false},
                      LeftoverCase{"ReplacedOnTheServer", "\"v1\"", false, false, false},
                      LeftoverCase{"WeakETag", "W/\"v2\"", false, false, false},
                      LeftoverCase{"OfflineKeepsItForLater", "\"v2\"", true, false, true}),
    [](const auto& item) { return std::string(item.param.name); });

// The bytes already on the disk were damaged: the continued package fails its CRCs, is
// deleted with its record, and the next run downloads it whole.
TEST_F(UpdateRunTest, AContinuedPackageThatFailsItsChecksIsDeletedAndComesWholeNextTime) {
    serve_versions("2.0.0");
    serve_package_by_ranges("\"v2\"");
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));
    std::string damaged = package.substr(0, package.size() / 2);
    // Flips one bit inside a stored entry, turning the "c" of "content" into "C". The length stays
    // the same, so neither the resume record nor the size shows it and the archive's own checksum
    // has to. It relies on the first entry's content being readable within the first half.
    damaged[damaged.find("content of")] ^= 0x20;
    leave_partial(damaged.size(), "\"v2\"", damaged);

    run();

    // Only that the run failed is checked, not the wording. What matters follows: the old copy is
    // intact and none of the three download files is left to spoil the next attempt.
    EXPECT_NE(failure, "");
    EXPECT_EQ(test::read_file(app / "launcher.py"), "old");
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip"));
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.part"));
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.resume"));

    // A successful run leaves failure as it was, so it has to be emptied for the second check to
    // mean anything.
    failure.clear();
    run();
    EXPECT_EQ(failure, "");
    // Covers both runs: the first continued after the damaged half, the second asked without a
    // range because nothing was left to continue.
    EXPECT_EQ(package_ranges(),
              (std::vector<std::string>{"bytes=" + std::to_string(damaged.size()) + "-", ""}));
    EXPECT_EQ(test::read_file(app / "data/a.txt"), "content of data/a.txt");
}

TEST_F(UpdateRunTest, AnUnsignedBuildNeverAsksForASignature) {
    serve_versions("1.0.0");
    serve_package("\"v1\"");
    // What is served here is not a signature at all, so a build that asked for it would have to
    // refuse the package. The count of zero below shows that it is not even requested.
    server.answer("/mossgate/mg-app.zip.minisig", Reply{200, {}, "not a signature"});
    run();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(server.count("GET", "/mossgate/mg-app.zip.minisig"), 0u);
    EXPECT_EQ(test::read_file(app / "data/a.txt"), "content of data/a.txt");
}

// A package over the build's bound is one no client takes: a player with a working copy keeps
// starting it; one with nothing installed sees the bound's refusal.
TEST_F(UpdateRunTest, APackageOverTheSizeBoundStartsTheInstalledCopy) {
    // The class name is needed: inside its own initializer the new variable already hides the
    // static function of the same name.
    const std::string bound_refusal = UpdateRunTest::bound_refusal();
    // Nothing installed first: on Windows a started copy holds its folder for a moment.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "a copy installed" : "nothing installed");
        // Earlier starts would be counted by launches(1) below. Removing a file that does not
        // exist is no error.
        std::filesystem::remove(dir / "launches.txt");
        const auto oversized = serve_oversized_package(installed);
        const std::string state_before =
            installed ? test::read_file(root / "state.json") : std::string();

        // This run's messages only: the fixture keeps those of every run.
        const std::size_t earlier = posted_once(0).size();
        Messages posted = run();
        posted.erase(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(earlier));

        // With nothing to fall back on, the refusal itself becomes the error. No app folder and no
        // state may appear, since nothing was installed.
        if (!installed) {
            EXPECT_EQ(failure, bound_refusal);
            EXPECT_FALSE(std::filesystem::exists(app));
            EXPECT_FALSE(std::filesystem::exists(root / "state.json"));
            continue;
        }
        EXPECT_EQ(failure, "");
        EXPECT_EQ(outcome, "package refused, installed copy started");
        const std::vector<std::string> lines = logged_lines(posted);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            bound_refusal + " Установленная версия сохранена."),
                  lines.end());
        EXPECT_EQ(posted.back(), msg("progress_mode", INDETERMINATE));
        EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
        EXPECT_EQ(test::read_file(app / "launcher.py"), "old");
        // The refused package is not recorded as installed, so the state still describes the copy
        // that was started.
        EXPECT_EQ(test::read_file(root / "state.json"), state_before);
        EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.part"));
    }
}

// A build with a package key: the package must come with a signature made by minisign with
// that key, checked before anything of it is extracted.
class SignedRunTest : public UpdateRunTest {
  public:
    // The refusal table's entries set up the server through these.
    using UpdateRunTest::dir;
    using UpdateRunTest::package;
    using UpdateRunTest::server;

    // The key line makes the build a signed one. It is set after the base class has prepared the
    // rest, and a test may overwrite it before a run to change which keys are trusted.
    void SetUp() override {
        UpdateRunTest::SetUp();
        public_key = keys.key_line();
    }

    // Signs the package serve_package wrote, by default as the served version, as the vendor
    // does; "" gives minisign's own comment. Returns the signature file's text.
    std::string sign_package(const test::MinisignSigner& by, bool legacy = false,
                             std::optional<std::string> trusted_comment = std::nullopt) {
        // Signs the file on disk, not the bytes in memory, so serve_package and serve_versions
        // both have to come first: one writes the archive, the other sets the version for the
        // comment. The default comment for 2.0.0 reads "mossgate-version: 2.0.0".
        return test::read_file(
            by.sign(dir / "package.zip", legacy,
                    trusted_comment.value_or("mossgate-version: " + served_version),
                    dir / "package.zip.minisig"));
    }

    // The requests for the package and its signature, in order.
    std::vector<std::string> package_gets() const {
        // Matching by prefix takes in the package, its own signature and the ones named by a key
        // id, which share the beginning of the path. The list spans all runs, so tests in a loop
        // note its length first and compare what came after.
        std::vector<std::string> gets;
        for (const auto& request : server.requests()) {
            if (request.method == "GET" && request.path.rfind("/mossgate/mg-app.zip", 0) == 0) {
                gets.push_back(request.path);
            }
        }
        return gets;
    }
    void serve_signature(std::string text) {
        server.answer("/mossgate/mg-app.zip.minisig", Reply{200, {}, std::move(text)});
    }
    // The id of `by`'s key, as the names of the signatures beside the package carry it.
    std::string key_id(const test::MinisignSigner* by = nullptr) const {
        // A null pointer stands for the key this fixture's build trusts. The id is parsed from the
        // public key line in the same way for any signer, so expected file names need no fixed
        // ids.
        return key_id_text(parse_minisign_public_key((by ? *by : keys).key_line()).key_id);
    }

    // A table's next case starts without a cache. Windows refuses to delete a folder that is
    // a running program's working folder: the stand-in the last case started may still be
    // writing its record there.
    void remove_cache() {
        // remove_all with an error code reports failure instead of throwing, and a folder that
        // does not exist is no failure. One attempt is made even if the deadline has passed, and
        // the last error is thrown so that a case does not start on a half-deleted cache.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::error_code error;
            std::filesystem::remove_all(root, error);
            if (!error) return;
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::filesystem::filesystem_error("cannot remove the cache", root, error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // ... and without the launches of the earlier cases (recorded_launches reads the file
    // of its system).
    void forget_launches() {
        // Both names are removed without asking for the system, since removing a file that is not
        // there does nothing.
        std::filesystem::remove(dir / "launches.txt");
        std::filesystem::remove(dir / "bin/python.exe.launches");
    }

    // Gives the position of the first match, or the list's size when there is none. Callers
    // compare with posted.size() to notice a missing message before they use the index.
    std::size_t index_of(const Messages& posted, const ProgressMessage& wanted) {
        return static_cast<std::size_t>(std::find(posted.begin(), posted.end(), wanted) -
                                        posted.begin());
    }

    // Built from the base class's dir, which is ready because base members are initialised first.
    // By default the build trusts this key alone; other_keys signs what such a build has to
    // refuse.
    test::MinisignSigner keys{dir / "keys"};
    test::MinisignSigner other_keys{dir / "other-keys"};
};

TEST_F(SignedRunTest, ASignedPackageInstallsWithEitherAlgorithm) {
    // Both passes trust the same key line. Only the way of signing changes, so a build needs no
    // setting for it.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        remove_cache();
        serve_versions("1.0.0");
        serve_package(legacy ? "\"legacy\"" : "\"prehashed\"");
        serve_signature(sign_package(keys, legacy));
        const Messages posted = run();
        ASSERT_EQ(failure, "");

        // Checked after the download and before the extraction.
        const std::size_t checked = index_of(posted, log("Подпись пакета проверена."));
        ASSERT_LT(checked, posted.size());
        EXPECT_LT(index_of(posted, log("Обнаружено обновление. Начинаю загрузку.")), checked);
        // The extraction's first message follows the check directly, so nothing of the archive is
        // unpacked before the signature has been accepted.
        EXPECT_EQ(posted[checked + 1], text("stage", "Распаковка обновления"));
        EXPECT_EQ(test::read_file(app / "data/a.txt"), "content of data/a.txt");
        EXPECT_EQ(test::read_file(root / "downloads/mg-app.zip"), package);
        EXPECT_EQ(load_state(root / "state.json")["app_version"], "1.0.0");
        // The launches are not forgotten between the passes, so the second has to wait for two
        // lines.
        EXPECT_EQ(launches(legacy ? 2 : 1).size(), legacy ? 2u : 1u);
    }
    // The package first, then its signature.
    EXPECT_EQ(package_gets(),
              (std::vector<std::string>{"/mossgate/mg-app.zip", "/mossgate/mg-app.zip.minisig",
                                        "/mossgate/mg-app.zip", "/mossgate/mg-app.zip.minisig"}));
}

// The version files as a publisher of a bootstrapper release writes them.
void announce_bootstrapper(TestServer& server, const std::string& version,
                           const std::string& bootstrapper) {
    // For version 1.0.0 and bootstrapper 9.0.0 the body has "version" at the top and, under
    // "bootstrapper" and this program's platform, another "version" with 9.0.0. Only the running
    // platform is listed, since a run looks for its own.
    server.answer(
        "/mossgate/app-version",
        Reply{200,
              {},
              R"({"version": ")" + version + R"(", "bootstrapper": {")" +
                  std::string(PROGRAM_PLATFORM) + R"(": {"version": ")" + bootstrapper + "\"}}}"});
}

TEST_F(SignedRunTest, ANewerBootstrapperAnnouncedChangesNothingOfTheRunAndGetsTheLock) {
    serve_versions("1.0.0");
    serve_package("\"v1\"");
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));
    // The yardstick: the same server and state without an announced bootstrapper and without a
    // request for a self-update.
    const Messages plain = run();
    ASSERT_EQ(failure, "");
    const std::string plain_outcome = outcome;

    announce_bootstrapper(server, "1.0.0", "9.0.0");
    program_path = dir / "program";
    asks_self_update = true;
    const Messages both = run();  // the fixture keeps what every run posted
    // Skips the first run's messages, which the list still holds, and compares the rest with them.
    // A newer bootstrapper may not add, drop or change a single message.
    EXPECT_EQ(Messages(both.begin() + static_cast<std::ptrdiff_t>(plain.size()), both.end()),
              plain);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(outcome, plain_outcome);
    ASSERT_TRUE(handed_on);
    EXPECT_EQ(handed_on->announced, "9.0.0");
    EXPECT_EQ(handed_on->running_version, BOOTSTRAP_VERSION);
    EXPECT_EQ(handed_on->program, program_path);
    EXPECT_EQ(handed_on->program_url,
              std::string(DISTRIBUTION_URL) + bootstrapper_relative_path(PROGRAM_PLATFORM));
    EXPECT_EQ(handed_on->refusal_record, root / "downloads/bootstrapper.refused");

    // A second bootstrapper waits for the cache until the self-update lets it go.
    std::atomic<bool> waited{false};
    // This thread blocks inside the CacheLock constructor. The callback tells that the lock was
    // found taken, and the thread ends only after the lock has been freed.
    std::thread second([&] { CacheLock lock(root / ".lock", [&] { waited = true; }); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waited && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An EXPECT and not an ASSERT: returning here would destroy a thread that has not been joined,
    // which ends the whole test program.
    EXPECT_TRUE(waited);
    // Destroying the plan frees the lock it carries. Joining before this line would wait for ever.
    handed_on.reset();
    second.join();
}

TEST_F(SignedRunTest, OnlyASignedBuildAndANewerReleaseGetASelfUpdateWhateverTheRunsEnd) {
    struct Case {
        const char* name;
        bool signed_build;
        std::string announced;
        bool installed;  // without a copy a package the server lacks ends the run in error
        bool handed_on;
    };
    const std::vector<Case> cases = {
        {"newer", true, "9.0.0", true, true},
        {"newer, the run ending in error", true, "9.0.0", false, true},
        {"unsigned build", false, "9.0.0", true, false},
        {"the running version", true, std::string(BOOTSTRAP_VERSION), true, false},
        {"an older one", true, "0.0.1", true, false},
        {"not dotted numbers", true, "9.0.0-beta", true, false},
    };
    program_path = dir / "program";
    // Asked for in every case, so an empty handed_on comes from the run's own decision and not
    // from a missing request.
    asks_self_update = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handed_on.reset();  // its lock keeps the cache open
        remove_cache();
        failure.clear();
        // An empty key line makes an unsigned build. It has no key to check a new bootstrapper
        // with, so it gets no plan even when 9.0.0 is announced.
        public_key = c.signed_build ? keys.key_line() : "";
        announce_bootstrapper(server, "1.0.0", c.announced);
        // The package cannot be had in any case. With a recorded copy of 1.0.0 the equal versions
        // end the run before it is needed; without one the run throws. The newer bootstrapper is
        // handed on in both endings.
        server.answer("/mossgate/mg-app.zip", Reply{404, {}, "missing"});
        if (c.installed) {
            install_copy();
            save(stored_meta_state("\"v1\"", "1.0.0"));
        }
        run();
        EXPECT_EQ(failure.empty(), c.installed);
        EXPECT_EQ(static_cast<bool>(handed_on), c.handed_on);
        // An implication: when there is a plan, it has to hold the lock, so that no other copy
        // changes the cache between the run and the self-update.
        EXPECT_TRUE(!handed_on || handed_on->lock);
    }
}

// What the second try asks for after the signature again.
enum class SecondTry {
    package,  // a signature by the trusted key that did not hold: the package again
    // a good signature for another version: the same one again vouches for the same bytes,
    // which are not fetched again
    nothing,
    keyed_signature,  // any other: the signature the trusted key's id names, as in the first
};

// serve is called after the good package and the default answers are in place and changes just the
// signature. It takes the fixture as an argument so that the table's lambdas can reach its server
// and keys.
struct Refusal {
    const char* what;
    std::function<void(SignedRunTest& t)> serve;
    SecondTry second = SecondTry::package;
};

TEST_F(SignedRunTest, AnyFaultOfTheSignatureIsTriedOnceMoreThenTheInstalledCopyStarts) {
    // Declared before the table because one lambda keeps a reference to it and uses it while the
    // cases run.
    TestServer elsewhere;
    const std::vector<Refusal> refusals = {
        {"missing (404)", [](SignedRunTest&) {}, SecondTry::keyed_signature},
        {"server error",
         [](SignedRunTest& t) {
             t.server.answer("/mossgate/mg-app.zip.minisig", Reply{500, {}, "oops"});
         },
         SecondTry::keyed_signature},
        {"signature of other bytes",
         [](SignedRunTest& t) {
             // Changes the last byte of the file on disk and signs that, while the server goes on
             // sending the original from memory. The key and the version are right, so only the
             // bytes disagree. serve_package writes the file anew for the next case.
             const std::string real = t.package;
             test::write_file(t.dir / "package.zip", real.substr(0, real.size() - 1) + "!");
             t.serve_signature(t.sign_package(t.keys));
         }},
        {"another key", [](SignedRunTest& t) { t.serve_signature(t.sign_package(t.other_keys)); },
         SecondTry::keyed_signature},
        {"trusted comment edited",
         [](SignedRunTest& t) {
             // The replacement has the same length, so the signature file keeps its form and just
             // the text covered by the second signature differs.
             std::string sig = t.sign_package(t.keys, false, "version 2");
             sig.replace(sig.find("version 2"), 9, "version 3");
             t.serve_signature(sig);
         }},
        {"no version in the trusted comment",
         [](SignedRunTest& t) { t.serve_signature(t.sign_package(t.keys, false, "")); }},
        {"signed for another version than announced",
         [](SignedRunTest& t) {
             // The signature is genuine and fits the bytes, but names 1.5.0 while the server
             // announces 2.0.0. Asking for the signature again cannot change the bytes it vouches
             // for, so the second try ends without another download.
             t.serve_signature(t.sign_package(t.keys, false, "mossgate-version: 1.5.0"));
         },
         SecondTry::nothing},
        {"version text edited",
         [](SignedRunTest& t) {
             std::string sig = t.sign_package(t.keys);
             sig.replace(sig.find("2.0.0"), 5, "2.0.1");
             t.serve_signature(sig);
         }},
        {"truncated",
         [](SignedRunTest& t) {
             // Drops the last 20 characters, which leaves a file that no longer parses. Such a
             // file counts as having no usable signature, so the one named by the key's id is
             // asked for.
             const std::string sig = t.sign_package(t.keys);
             t.serve_signature(sig.substr(0, sig.size() - 20));
         },
         SecondTry::keyed_signature},
        {"oversized",
         [](SignedRunTest& t) {
             // A good signature followed by 20000 line ends. It is refused for its length although
             // its beginning would verify.
             t.serve_signature(t.sign_package(t.keys) + std::string(20000, '\n'));
         },
         SecondTry::keyed_signature},
        {"redirected to another host serving another key's signature",
         [&elsewhere](SignedRunTest& t) {
             // The redirect leads to another server, where a signature by the other key waits.
             // Following it must not change which key is accepted.
             elsewhere.answer("/sig", Reply{200, {}, t.sign_package(t.other_keys)});
             t.server.redirect("/mossgate/mg-app.zip.minisig", 302, elsewhere.url("/sig"));
         },
         SecondTry::keyed_signature},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        remove_cache();
        forget_launches();
        // Puts the signature's answer back to 404, so a case that serves nothing does not inherit
        // the previous one's. Package and version are served before the case's own step because
        // signing reads both.
        server.answer("/mossgate/mg-app.zip.minisig", Reply{404, {}, ""});
        serve_versions("2.0.0");
        serve_package("\"v2\"");
        install_copy();
        save(stored_meta_state("\"v1\"", "1.0.0"));
        const std::string state_before = test::read_file(root / "state.json");
        refusal.serve(*this);
        const std::size_t gets_before = package_gets().size();

        Messages posted = run();
        EXPECT_EQ(failure, "");
        // Refused, tried once more (the signature first, as a publish replaces it first),
        // refused again: the installed copy starts as it does offline.
        const std::vector<std::string> gets = package_gets();
        const std::string keyed = "/mossgate/mg-app.zip." + key_id() + ".minisig";
        // The base list is the package, its signature and the signature once more. A signature by
        // the trusted key that fails adds the package again. One that is missing or by another key
        // adds the id-named file in each try and no second download of the package.
        std::vector<std::string> expected_gets = {
            "/mossgate/mg-app.zip", "/mossgate/mg-app.zip.minisig", "/mossgate/mg-app.zip.minisig"};
        if (refusal.second == SecondTry::package) {
            expected_gets.push_back("/mossgate/mg-app.zip");
        } else if (refusal.second == SecondTry::keyed_signature) {
            expected_gets = {"/mossgate/mg-app.zip", "/mossgate/mg-app.zip.minisig", keyed,
                             "/mossgate/mg-app.zip.minisig", keyed};
        }
        // The server counts requests since the test began, so the part before this run is cut off
        // before comparing.
        EXPECT_EQ(std::vector<std::string>(gets.begin() + static_cast<std::ptrdiff_t>(gets_before),
                                           gets.end()),
                  expected_gets);
        std::vector<std::string> logged;
        for (const ProgressMessage& message : posted) {
            const auto* line = std::get_if<std::string>(&message.payload);
            if (message.kind == "log" && line) logged.push_back(*line);
        }
        ASSERT_GE(logged.size(), 4u);
        // The four last log lines tell the ending: refused, trying again, refused again, installed
        // copy kept. The reasons after the prefix differ between the cases and are printed on
        // failure.
        const auto tail = logged.end() - 4;
        EXPECT_EQ(tail[0].rfind("Подпись пакета не принята: ", 0), 0u) << tail[0];
        EXPECT_EQ(tail[1], "Повторяю загрузку подписи и пакета: возможно, идёт публикация.");
        EXPECT_EQ(tail[2].rfind("Подпись пакета не принята: ", 0), 0u) << tail[2];
        EXPECT_EQ(tail[3], texts::SIGNATURE_REFUSED_KEPT);
        EXPECT_EQ(posted.back(), msg("progress_mode", INDETERMINATE));
        EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
        EXPECT_EQ(test::read_file(app / "launcher.py"), "old");
        EXPECT_EQ(test::read_file(root / "state.json"), state_before);
        // A refused package leaves no trace that a later run could install from: no archive, no
        // partial file and neither of the swap's folders.
        EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip"));
        EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.part"));
        EXPECT_FALSE(std::filesystem::exists(root / "app_new"));
        EXPECT_FALSE(std::filesystem::exists(root / "app_old"));
    }
}

// A publish replaces the signature and then the package: a player between the two sees a
// signature of bytes it does not have, and the second try finds the pair whole.
TEST_F(SignedRunTest, ASignatureRefusedDuringAPublishIsAcceptedOnTheSecondTry) {
    serve_versions("2.0.0");
    serve_package("\"v2\"");
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));
    // Both signatures are made before the run, as the server may need them at any moment during
    // it. The one by the other key plays the file seen at the wrong moment.
    const std::string good = sign_package(keys);
    const std::string stale = sign_package(other_keys);
    int asked = 0;
    server.handle("/mossgate/mg-app.zip.minisig",
                  [&](const httplib::Request&, httplib::Response& response) {
                      // The counter is raised before the comparison, so the first request gets the
                      // stale signature and each later one gets the good one.
                      response.set_content(++asked == 1 ? stale : good, "text/plain");
                  });

    run();

    EXPECT_EQ(failure, "");
    // One request for the package's own signature in each try. A third would mean that the run
    // goes on asking after it has found a good one.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(test::read_file(app / "launcher.py"), "content of launcher.py");
    EXPECT_EQ(load_state(root / "state.json")["app_version"], "2.0.0");
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
}

// While the package key is rotated, the package carries a signature by each key: the file's
// own .minisig and one named by a key's id. Builds trusting either key, or both, install it.
struct RotationCase {
    const char* what;
    bool trusts_old, trusts_new;  // the old key first in the build's list
    const char* own_by;           // who signed mg-app.zip.minisig: "old", "new", nullptr: none
    std::vector<const char*> keyed_by;  // whose <KEYID> files are served
    // "own" stands for the package's own .minisig, "old" and "new" for the files named by those
    // keys' ids. The own file comes first, and the id-named ones follow in the order of the
    // build's key list until one is accepted.
    std::vector<const char*> asked;     // the signatures asked for, in order
};

TEST_F(SignedRunTest, DuringAKeyRotationBuildsTrustingEitherKeyInstall) {
    const std::vector<RotationCase> cases = {
        {"old-key build, own signature by the new key",
         true,
         false,
         "new",
         {"old", "new"},
         {"own", "old"}},
        {"new-key build, own signature by the old key",
         false,
         true,
         "old",
         {"old", "new"},
         {"own", "new"}},
        {"both keys, own signature by the new one", true, true, "new", {"old", "new"}, {"own"}},
        {"both keys, no own signature, only the new key's",
         true,
         true,
         nullptr,
         {"new"},
         {"own", "old", "new"}},
    };
    // The old key is the fixture's keys, the new one its other_keys.
    const auto signer = [this](std::string_view who) -> const test::MinisignSigner& {
        return who == "old" ? keys : other_keys;
    };
    for (const RotationCase& rotation : cases) {
        SCOPED_TRACE(rotation.what);
        remove_cache();
        public_key = rotation.trusts_old ? keys.key_line() : "";
        if (rotation.trusts_new) {
            // The separator has spaces on both sides, so the list's parser has to trim each key.
            // Another test joins the keys with a bare comma.
            public_key += (public_key.empty() ? "" : " , ") + other_keys.key_line();
        }
        serve_versions("1.0.0");
        serve_package("\"rotated\"");
        server.answer("/mossgate/mg-app.zip.minisig", Reply{404, {}, ""});
        // Clears the id-named answers of the previous case. Without this a signature from that
        // case would still be served and the expected requests could not be told apart.
        for (const char* who : {"old", "new"}) {
            server.answer("/mossgate/mg-app.zip." + key_id(&signer(who)) + ".minisig",
                          Reply{404, {}, ""});
        }
        // Without an own signature the address keeps its 404, and the run has to go on to the
        // id-named files. With both keys trusted that means the old one first, which is missing
        // here, and then the new one.
        if (rotation.own_by) serve_signature(sign_package(signer(rotation.own_by)));
        for (const char* who : rotation.keyed_by) {
            server.answer("/mossgate/mg-app.zip." + key_id(&signer(who)) + ".minisig",
                          Reply{200, {}, sign_package(signer(who))});
        }
        const std::size_t gets_before = package_gets().size();

        const Messages posted = run();

        ASSERT_EQ(failure, "");
        EXPECT_LT(index_of(posted, log("Подпись пакета проверена.")), posted.size());
        EXPECT_EQ(load_state(root / "state.json")["app_version"], "1.0.0");
        std::vector<std::string> expected = {"/mossgate/mg-app.zip"};
        for (const std::string who : rotation.asked) {
            expected.push_back(who == "own"
                                   ? "/mossgate/mg-app.zip.minisig"
                                   : "/mossgate/mg-app.zip." + key_id(&signer(who)) + ".minisig");
        }
        const std::vector<std::string> gets = package_gets();
        EXPECT_EQ(std::vector<std::string>(gets.begin() + static_cast<std::ptrdiff_t>(gets_before),
                                           gets.end()),
                  expected);
    }
}

// A build trusting several keys refuses a package signed by none of them as a one-key build
// does, naming the signature's key and the trusted ones.
TEST_F(SignedRunTest, ASignatureByNoTrustedKeyIsRefusedNamingTheKeys) {
    // A third key, in neither place of the trusted list. Its signature is valid in itself, so the
    // refusal can rest on nothing but the key's id.
    const test::MinisignSigner third{dir / "third-keys"};
    public_key = keys.key_line() + "," + other_keys.key_line();
    serve_versions("2.0.0");
    serve_package("\"v2\"");
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));
    serve_signature(sign_package(third));

    const Messages posted = run();

    EXPECT_EQ(failure, "");
    const std::string refused = texts::signature_refused_log("signed with key " + key_id(&third) +
                                                             ", not with one of the trusted keys " +
                                                             key_id() + ", " + key_id(&other_keys));
    // Once for each try. The reason names the signing key first and then the trusted ones in the
    // order of the list.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), log(refused)), 2);
    EXPECT_LT(index_of(posted, log(std::string(texts::SIGNATURE_REFUSED_KEPT))), posted.size());
    EXPECT_EQ(test::read_file(app / "launcher.py"), "old");
}

struct SignedVersionCase {
    const char* what;
    const char* announced;  // nullptr: the version check fails
    std::string comment;
    const char* recorded;
};

// The state records the version the signature vouches for together with the bytes, never an
// answer that arrived beside them: a cache still serving the last release cannot pin a player
// to it under the new version's number.
TEST_F(SignedRunTest, TheRecordedVersionIsThePackagesOwn) {
    // In the last case the server announces 3.0.0 but the package is signed as 2.0.0. With nothing
    // installed it is taken, and 2.0.0 is recorded, so the next run still sees 3.0.0 as new. A
    // copy already installed would have been kept instead.
    const std::vector<SignedVersionCase> cases = {
        {"as announced", "2.0.0", "mossgate-version: 2.0.0", "2.0.0"},
        {"more text after the version", "2.0.0", "mossgate-version: 2.0.0 built by CI", "2.0.0"},
        {"version check failed", nullptr, "mossgate-version: 2.0.0", "2.0.0"},
        {"an edge still serves the last release, nothing installed", "3.0.0",
         "mossgate-version: 2.0.0", "2.0.0"},
    };
    for (const SignedVersionCase& c : cases) {
        SCOPED_TRACE(c.what);
        remove_cache();
        if (c.announced) {
            serve_versions(c.announced);
        } else {
            server.answer("/mossgate/app-version", Reply{404, {}, ""});
        }
        serve_package(std::string("\"") + c.what + "\"");
        serve_signature(sign_package(keys, false, c.comment));

        run();

        EXPECT_EQ(failure, "");
        EXPECT_EQ(load_state(root / "state.json")["app_version"], c.recorded);
        EXPECT_EQ(test::read_file(app / "launcher.py"), "content of launcher.py");
    }
}

TEST_F(SignedRunTest, NothingInstalledAndARefusedSignatureInstallsNothing) {
    // The package itself is good and the signature is well formed, but by a key the build does not
    // trust. With no copy to start, the run ends in an error and leaves neither app folder, state
    // nor archive.
    serve_versions("1.0.0");
    serve_package("\"v1\"");
    serve_signature(sign_package(other_keys));
    run();
    EXPECT_EQ(failure, texts::SIGNATURE_REFUSED_NOTHING);
    EXPECT_FALSE(std::filesystem::exists(app));
    EXPECT_FALSE(std::filesystem::exists(root / "state.json"));
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip"));
}

// A continued package is checked whole: the bytes kept from the earlier run and the rest that
// came now. A tail that is not the signed package's is refused, deleted, and the second try
// downloads the package whole.
TEST_F(SignedRunTest, AContinuedPackageVerifiesWholeAndATamperedTailIsRefused) {
    for (const bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "tampered tail" : "genuine tail");
        remove_cache();
        serve_versions("2.0.0");
        serve_package("\"v2\"");
        serve_signature(sign_package(keys));
        const std::size_t half = package.size() / 2;
        const std::size_t gets_before = package_gets().size();
        server.handle("/mossgate/mg-app.zip", [this, half, tampered](
                                                  const httplib::Request& request,
                                                  httplib::Response& response) {
            // httplib reads the Range header into this list and would apply it to the content set
            // here. The handler cuts the package itself, so the list is emptied to keep the answer
            // from being cut twice.
            const_cast<httplib::Request&>(request).ranges.clear();
            response.set_header("ETag", "\"v2\"");
            response.set_header("Last-Modified", LAST_MODIFIED);
            if (request.method == "HEAD") {
                // A HEAD answer has no content to take a length from, so the length is set by
                // hand. The run compares it with the resume record, and a missing one would not
                // match.
                response.set_header("Content-Length", std::to_string(package.size()));
            } else if (request.get_header_value("Range") == "bytes=" + std::to_string(half) + "-") {
                std::string rest = package.substr(half);
                // Flips the lowest bit of a byte in the middle of the tail. The length and the
                // headers stay right, so only the signature over the whole file can show it.
                if (tampered) rest[rest.size() / 2] ^= 0x01;
                response.status = 206;
                // For a package of 300 bytes and a half of 150 this reads "bytes 150-299/300": the
                // last index is inclusive, the total follows the slash.
                response.set_header("Content-Range", "bytes " + std::to_string(half) + "-" +
                                                         std::to_string(package.size() - 1) + "/" +
                                                         std::to_string(package.size()));
                response.set_content(rest, "application/zip");
            } else {
                // The answer to a request without that range: the whole package, untouched. It is
                // what the second try gets after the partial file has been deleted.
                response.set_content(package, "application/zip");
            }
        });
        install_copy();
        save(stored_meta_state("\"v1\"", "1.0.0"));
        leave_partial(half, "\"v2\"");

        const Messages posted = run();

        ASSERT_EQ(failure, "");
        const std::vector<std::string> lines = logged_lines(posted);
        const auto refused = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Подпись пакета не принята: ", 0) == 0;
        });
        EXPECT_EQ(refused != lines.end(), tampered);
        std::vector<std::string> expected_gets = {"/mossgate/mg-app.zip",
                                                  "/mossgate/mg-app.zip.minisig"};
        // The second try asks for the signature first and then for the package again, since a
        // signature by the trusted key did not hold.
        if (tampered) {
            expected_gets.insert(expected_gets.end(),
                                 {"/mossgate/mg-app.zip.minisig", "/mossgate/mg-app.zip"});
        }
        const std::vector<std::string> gets = package_gets();
        EXPECT_EQ(std::vector<std::string>(gets.begin() + static_cast<std::ptrdiff_t>(gets_before),
                                           gets.end()),
                  expected_gets);
        // In both passes the archive that stays is the genuine one, whether it was put together
        // from two halves or downloaded whole.
        EXPECT_EQ(test::read_file(root / "downloads/mg-app.zip"), package);
        EXPECT_EQ(test::read_file(app / "data/a.txt"), "content of data/a.txt");
        EXPECT_EQ(load_state(root / "state.json")["app_version"], "2.0.0");
        EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.resume"));
    }
}

struct RollbackCase {
    const char* what;
    const char* announced;  // nullptr: both version files answer 404
    const char* installed;  // the version the state records
    const char* signed_as;
    // The values serve as indices into the outcomes array in the test, so the order here and there
    // has to be the same.
    enum Outcome { rolled_back, signature_refused, installed_anew } outcome;
};

// A signature proves who made a package, not that it is current: an old signed release put
// back on the server never replaces a newer installed copy, whatever the version files say.
TEST_F(SignedRunTest, AnOlderSignedReleaseNeverReplacesANewerInstalledCopy) {
    // Versions are compared number by number: 0.9.3 is older than 0.10.0 because 9 is less than
    // 10, although its text sorts later. 2.0 and 2.0.0 are equal. A version with a suffix has no
    // order, so it cannot be called older and the package is installed. Equal to the installed one
    // but announced as another, it fails as a signature.
    const std::vector<RollbackCase> cases = {
        {"the version files name the old release", "1.0.0", "2.0.0", "1.0.0",
         RollbackCase::rolled_back},
        {"the version files answer 404", nullptr, "2.0.0", "1.0.0", RollbackCase::rolled_back},
        {"older by its numbers, not by its text", nullptr, "0.10.0", "0.9.3",
         RollbackCase::rolled_back},
        {"new bytes under the installed version, announced as another", "3.0.0", "2.0.0", "2.0.0",
         RollbackCase::signature_refused},
        {"a newer release, version files answering 404", nullptr, "2.0.0", "10.0.0",
         RollbackCase::installed_anew},
        {"an equal version is not older", nullptr, "2.0", "2.0.0", RollbackCase::installed_anew},
        {"an installed version without an order", nullptr, "2.0-beta", "1.0.0",
         RollbackCase::installed_anew},
        {"a signed version without an order", nullptr, "2.0.0", "1.0.0-rc1",
         RollbackCase::installed_anew},
    };
    for (const RollbackCase& c : cases) {
        SCOPED_TRACE(c.what);
        remove_cache();
        forget_launches();
        if (c.announced) {
            serve_versions(c.announced);
        } else {
            server.answer("/mossgate/app-version", Reply{404, {}, ""});
        }
        // The old release's bytes, served anew: the headers differ from the installed one's.
        serve_package(std::string("\"") + c.what + "\"");
        serve_signature(sign_package(keys, false, std::string("mossgate-version: ") + c.signed_as));
        install_copy();
        // The stored ETag matches none of the served ones, so each case sees a new package and
        // gets as far as the signature's version.
        save(stored_meta_state("\"installed\"", c.installed));
        const std::string state_before = test::read_file(root / "state.json");

        // This run's messages only: the fixture keeps those of every run.
        const std::size_t earlier = posted_once(0).size();
        Messages posted = run();
        posted.erase(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(earlier));

        EXPECT_EQ(failure, "");
        EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
        const std::vector<std::string> lines = logged_lines(posted);
        const auto logged = [&lines](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        // Each of the two lines has to be present for its own outcome and absent for the others,
        // so one refusal cannot be reported as another.
        EXPECT_EQ(logged(std::string("Пакет на сервере подписан как версия ") + c.signed_as +
                         ", она старше установленной " + c.installed +
                         ": установленная версия сохранена."),
                  c.outcome == RollbackCase::rolled_back);
        EXPECT_EQ(logged("Не удалось проверить подпись обновления, поэтому установленная версия "
                         "сохранена."),
                  c.outcome == RollbackCase::signature_refused);
        const char* outcomes[] = {"package refused, installed copy started",
                                  "signature refused, installed copy started", "installed"};
        EXPECT_EQ(outcome, outcomes[c.outcome]);
        // These cases did install: the new file is in place and the state holds the version from
        // the signature, even when it has no order. The checks below are for the refused ones.
        if (c.outcome == RollbackCase::installed_anew) {
            EXPECT_EQ(test::read_file(app / "launcher.py"), "content of launcher.py");
            EXPECT_EQ(load_state(root / "state.json")["app_version"], c.signed_as);
            continue;
        }
        EXPECT_EQ(test::read_file(app / "launcher.py"), "old");
        EXPECT_EQ(test::read_file(root / "state.json"), state_before);
        EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip"));
        EXPECT_EQ(posted.back(), msg("progress_mode", INDETERMINATE));
    }
}

// --- A refused package is remembered and not downloaded again ---

// The package's GETs so far, its signature's left out.
std::size_t package_downloads(const TestServer& server) {
    // The path has to match exactly, so signature requests are not counted. The number covers the
    // server's whole life, and tests compare totals or differences.
    return server.count("GET", "/mossgate/mg-app.zip");
}

// The line has to be equal in full, unlike logged_start, which is content with its beginning.
bool was_logged(const Messages& posted, const std::string& line) {
    const std::vector<std::string> lines = logged_lines(posted);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A build that refuses the served package downloads it in its first run (the second try asks
// only for the signature again: the key is not trusted) and not again while the server holds it;
// a new package, or a build with another key list, tries again, and an accepted package leaves
// no record.
TEST_F(SignedRunTest, ARefusedPackageIsDownloadedOnceUntilThePackageOrTheKeysChange) {
    const test::MinisignSigner third{dir / "third-keys"};
    serve_versions("2.0.0");
    serve_package("\"v2\"");
    serve_signature(sign_package(other_keys));
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));
    // Built from the actual key ids, so the text in the record can be compared word for word with
    // what the later run logs.
    const std::string reason =
        "signed with key " + key_id(&other_keys) + ", not with the trusted key " + key_id();

    // The first run downloads, refuses and writes the record. The second finds the same headers
    // and the same keys in it and stops before the download, so the count stays at one and the
    // installed copy starts both times.
    run();
    const Messages posted = run();

    EXPECT_EQ(failure, "");
    EXPECT_EQ(package_downloads(server), 1u);
    EXPECT_TRUE(
        was_logged(posted, texts::refused_before_kept_log(texts::signature_refusal_reason(reason))))
        << ::testing::PrintToString(logged_lines(posted));
    EXPECT_EQ(outcome, "signature refused, installed copy started");
    EXPECT_EQ(test::read_file(app / "launcher.py"), "old");
    EXPECT_EQ(launches(2).size(), 2u);

    // The entries are the same as before; the new ETag alone makes it another package. One more
    // download brings the count to two, and the fourth run is again stopped by the record.
    serve_package("\"v2 again\"");
    serve_signature(sign_package(other_keys));
    run();
    run();
    EXPECT_EQ(package_downloads(server), 2u) << "a new package is tried once more";

    // The added key did not sign the package either, so it is refused once more. What matters is
    // that a record made under another key list no longer holds: with new keys the verdict could
    // differ.
    public_key = keys.key_line() + "," + third.key_line();
    run();
    EXPECT_EQ(package_downloads(server), 3u) << "another key list tries again";

    // Now the signer is trusted. The package is downloaded, accepted and installed, and the record
    // of its refusal goes with that.
    public_key = keys.key_line() + "," + other_keys.key_line();
    run();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(outcome, "installed");
    EXPECT_EQ(test::read_file(app / "launcher.py"), "content of launcher.py");
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.refused"));
}

TEST_F(SignedRunTest, AnOlderSignedReleaseRefusedIsNotDownloadedAgain) {
    serve_versions("1.0.0");
    serve_package("\"old release\"");
    // Signed by the trusted key as 1.0.0, while the state records 2.0.0. The refusal rests on the
    // version alone, and the record keeps that reason apart from a signature's.
    serve_signature(sign_package(keys));
    install_copy();
    save(stored_meta_state("\"installed\"", "2.0.0"));
    const std::string state_before = test::read_file(root / "state.json");

    run();
    const Messages posted = run();

    EXPECT_EQ(failure, "");
    EXPECT_EQ(package_downloads(server), 1u);
    EXPECT_TRUE(was_logged(
        posted, texts::refused_before_kept_log(texts::older_refusal_reason("1.0.0", "2.0.0"))));
    EXPECT_EQ(outcome, "package refused, installed copy started");
    EXPECT_EQ(test::read_file(root / "state.json"), state_before);
    EXPECT_EQ(launches(2).size(), 2u);
}

TEST_F(SignedRunTest, NothingInstalledARefusedPackageEndsTheNextRunWithoutADownload) {
    serve_versions("1.0.0");
    serve_package("\"v1\"");
    // There is no copy to start, so the remembered refusal ends the next run with the same error
    // as the first one, without a second download.
    serve_signature(sign_package(other_keys));

    run();
    run();

    EXPECT_EQ(failure, texts::SIGNATURE_REFUSED_NOTHING);
    EXPECT_EQ(package_downloads(server), 1u);
    EXPECT_FALSE(std::filesystem::exists(app));
}

// A signature the server failed to give says nothing of the bytes: the next run asks again.
TEST_F(SignedRunTest, ASignatureTheServerFailedToGiveIsNotRemembered) {
    serve_versions("2.0.0");
    serve_package("\"v2\"");
    // A server error differs from a signature that was read and refused. Remembering it would keep
    // a good package away until the package or the keys changed, so each run downloads again and
    // no record is written.
    server.answer("/mossgate/mg-app.zip.minisig", Reply{500, {}, "oops"});
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));

    run();
    run();

    EXPECT_EQ(package_downloads(server), 2u);
    EXPECT_EQ(outcome, "signature refused, installed copy started");
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.refused"));
}

// Without a strong tag or a date beside the length the same headers may name other bytes.
TEST_F(SignedRunTest, APackageTheHeadersDoNotIdentifyIsNotRemembered) {
    serve_versions("2.0.0");
    serve_package("\"unused\"");
    // Replaces the answer with a weak tag and no date. The length that remains does not identify a
    // package, so a record could block a different one of the same size. The run says in the log
    // that it keeps none.
    server.answer("/mossgate/mg-app.zip", Reply{200, {{"ETag", "W/\"weak\""}}, package});
    serve_signature(sign_package(other_keys));
    install_copy();
    save(stored_meta_state("\"v1\"", "1.0.0"));

    const Messages posted = run();
    run();

    EXPECT_EQ(package_downloads(server), 2u);
    EXPECT_TRUE(was_logged(posted, std::string(texts::REFUSAL_NOT_REMEMBERED_LOG)));
    EXPECT_FALSE(std::filesystem::exists(root / "downloads/mg-app.zip.refused"));
}

// A record that does not read as one is none: the package is tried and the record rewritten.
TEST_F(SignedRunTest, ADamagedRefusalRecordIsIgnoredAndRewritten) {
    // Three ways to be unusable: text that does not parse, valid JSON of another kind, and the
    // right kind with a string where the list of keys belongs. Each has to be treated like a
    // missing record, without ending the run in an error.
    const std::vector<std::pair<const char*, const char*>> records = {
        {"not JSON", "{\"kind\": "},
        {"another kind", R"({"kind": "mossgate-state", "remote_zip_meta": {}})"},
        {"a member of another type",
         R"({"kind": "mossgate-refused-package", "remote_zip_meta": {"etag": "\"v2\"",
            "last_modified": "", "content_length": "1"}, "key_ids": "all",
            "announced_version": null, "installed_version": null, "refused_as": "signature",
            "reason": ""})"},
    };
    for (const auto& [what, text] : records) {
        SCOPED_TRACE(what);
        remove_cache();
        serve_versions("2.0.0");
        serve_package("\"v2\"");
        serve_signature(sign_package(other_keys));
        install_copy();
        save(stored_meta_state("\"v1\"", "1.0.0"));
        test::write_file(root / "downloads/mg-app.zip.refused", text);
        const std::size_t before = package_downloads(server);

        run();
        run();

        // One download over two runs: the first tried the package in spite of the file, the second
        // obeyed the record that the first had put in its place. Had the damaged file stayed,
        // there would be two.
        EXPECT_EQ(package_downloads(server) - before, 1u);
        EXPECT_EQ(outcome, "signature refused, installed copy started");
    }
}

// The size is one of the headers the record keeps: an unsigned build remembers the bound's
// refusal too, and a player with nothing installed sees it again without a download.
TEST_F(UpdateRunTest, APackageOverTheSizeBoundIsAskedForOnce) {
    const std::string bound_refusal = UpdateRunTest::bound_refusal();
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "a copy installed" : "nothing installed");
        // Each pass gets its own server, kept alive until the pass ends, so the request count
        // below starts at zero.
        const auto oversized = serve_oversized_package(installed);

        run();
        // The first run with nothing installed leaves its error here. It is emptied so that the
        // check below sees the second run's.
        failure.clear();
        const Messages posted = run();

        EXPECT_EQ(oversized->count("GET", "/mossgate/mg-app.zip"), 1u);
        if (!installed) {
            EXPECT_EQ(failure, bound_refusal);
            EXPECT_TRUE(was_logged(posted, texts::refused_before_log(bound_refusal)));
            continue;
        }
        EXPECT_EQ(failure, "");
        EXPECT_EQ(outcome, "package refused, installed copy started");
        EXPECT_TRUE(was_logged(posted, texts::refused_before_kept_log(bound_refusal)));
    }
}

// --- A damaged cache, and one that cannot be written ---

std::string damaged_entry_line(const std::filesystem::path& entry) {
    // The sentence is written out here instead of taken from the program's texts, so a change in
    // what the player is told has to be made in both places.
    return "В кэше мешает повреждённый элемент: " + path_to_utf8(entry) +
           ". Удалите его, и следующий запуск восстановит установку.";
}

std::string removed_entry_line(const std::filesystem::path& entry) {
    return "Удалён повреждённый служебный файл кэша: " + path_to_utf8(entry);
}

// A place in the cache as the run names it: in the system's own separators.
std::filesystem::path in_cache(const std::filesystem::path& root, const char* place) {
    // Only the place is converted. Root stays as it is, because the run receives its base folder
    // in the same form and adds the rest with the system's separator.
    return root / std::filesystem::path(place).make_preferred();
}

// Puts a folder or a link at a working file's place; `elsewhere` is a folder outside the cache.
using Occupy =
    std::function<void(const std::filesystem::path& place, const std::filesystem::path& elsewhere)>;

// A folder with something in it, which a plain removal of one file or an empty folder cannot
// clear.
void folder_with_a_file(const std::filesystem::path& place, const std::filesystem::path&) {
    test::write_file(place / "inside.txt", "inside");
}
// The cache may not exist yet, so the parent is created first. The link leads to a folder outside
// the cache whose contents must survive.
void link_to_elsewhere(const std::filesystem::path& place, const std::filesystem::path& elsewhere) {
    std::filesystem::create_directories(place.parent_path());
    std::filesystem::create_directory_symlink(elsewhere, place);
}
// Here the link is one level down, so the recursive removal meets it on its way and has to delete
// the link without entering it.
void folder_holding_a_link(const std::filesystem::path& place,
                           const std::filesystem::path& elsewhere) {
    std::filesystem::create_directories(place);
    std::filesystem::create_directory_symlink(elsewhere, place / "link");
}

struct OwnFileCase {
    const char* name;
    const char* place;  // inside the cache root
    Occupy occupy;
    // Marks the cases to skip where links cannot be created, so the folder cases still run there.
    bool needs_links;
};

// Without this the framework would print the parameter as raw bytes. The same holds for the other
// case types below.
void PrintTo(const OwnFileCase& c, std::ostream* out) {
    *out << c.name;
}

class OwnWorkingFileTest : public UpdateRunTest,
                           public ::testing::WithParamInterface<OwnFileCase> {};

// Each of these failed every install that came to write the file.
TEST_P(OwnWorkingFileTest, WhatStandsInItsPlaceIsRemovedAndTheRunInstalls) {
    const OwnFileCase& c = GetParam();
    if (c.needs_links && !test::symlinks_supported()) {
        GTEST_SKIP() << "this system cannot create symbolic links (Wine cannot)";
    }
    serve_versions("1.0.0");
    serve_package("\"v1\"");
    const std::filesystem::path place = in_cache(root, c.place);
    // The file outside the cache that a removal following a link would delete. It is made for the
    // folder cases as well, where it is simply never at risk.
    test::write_file(dir / "elsewhere/keep.txt", "keep");
    c.occupy(place, dir / "elsewhere");

    const Messages posted = run();

    ASSERT_EQ(failure, "");
    // Told exactly once, with the path as the run names it: the place is cleared one time and not
    // again at each later write.
    EXPECT_EQ(std::count(posted.begin(), posted.end(), log(removed_entry_line(place))), 1);
    // symlink_status looks at the entry itself, so a link left behind counts as existing even if
    // its target is gone. After a successful run none of these working files may remain.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(place)));
    EXPECT_EQ(test::read_file(dir / "elsewhere/keep.txt"), "keep") << "followed a link";
    EXPECT_EQ(test::read_file(app / "launcher.py"), "content of launcher.py");
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
}

// The resume and refusal records are listed with their temporary files, since a write goes through
// both names. An unsigned build that accepts its package has no refusal to write, and those places
// are cleared all the same.
INSTANTIATE_TEST_SUITE_P(
    Occupants, OwnWorkingFileTest,
    ::testing::Values(
        OwnFileCase{"state_temp_file_is_a_folder", "state.json.tmp", folder_with_a_file, false},
        OwnFileCase{"resume_record_is_a_folder", "downloads/mg-app.zip.resume", folder_with_a_file,
                    false},
        OwnFileCase{"resume_record_temp_file_is_a_folder", "downloads/mg-app.zip.resume.tmp",
                    folder_with_a_file, false},
        OwnFileCase{"refusal_record_is_a_folder", "downloads/mg-app.zip.refused",
                    folder_with_a_file, false},
        OwnFileCase{"refusal_record_temp_file_is_a_folder", "downloads/mg-app.zip.refused.tmp",
                    folder_with_a_file, false},
        OwnFileCase{"state_temp_file_is_a_link", "state.json.tmp", link_to_elsewhere, true},
        OwnFileCase{"resume_record_is_a_link", "downloads/mg-app.zip.resume", link_to_elsewhere,
                    true},
        OwnFileCase{"state_temp_folder_holds_a_link", "state.json.tmp", folder_holding_a_link,
                    true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct MisplacedCase {
    const char* name;
    const char* place;  // inside the cache root
    bool folder;        // a folder stands there; otherwise a file
};

void PrintTo(const MisplacedCase& c, std::ostream* out) {
    *out << c.name;
}

class MisplacedEntryTest : public UpdateRunTest,
                           public ::testing::WithParamInterface<MisplacedCase> {};

// The run cannot use what stands there and leaves it, since it may be the player's; the line
// before the error says what to delete.
TEST_P(MisplacedEntryTest, TheErrorEndIsToldWhichEntryToDelete) {
    const MisplacedCase& c = GetParam();
    serve_versions("1.0.0");
    serve_package("\"v1\"");
    const std::filesystem::path place = in_cache(root, c.place);
    if (c.folder) {
        test::write_file(place / "inside.txt", "inside");
    } else {
        test::write_file(place, "a file");
    }

    const Messages posted = run();

    EXPECT_NE(failure, "");
    ASSERT_FALSE(posted.empty());
    // The hint has to be the very last message, directly before the error is shown, and the count
    // below makes sure it is not repeated.
    EXPECT_EQ(posted.back(), log(damaged_entry_line(place)));
    EXPECT_EQ(std::count(posted.begin(), posted.end(), posted.back()), 1);
    EXPECT_EQ(std::filesystem::is_directory(place), c.folder);
}

// Each place holds the opposite of what the run expects there: a file for the downloads folder, a
// folder for the package, its partial file, the state and the lock.
INSTANTIATE_TEST_SUITE_P(
    Entries, MisplacedEntryTest,
    ::testing::Values(MisplacedCase{"downloads_is_a_file", "downloads", false},
                      MisplacedCase{"partial_file_is_a_folder", "downloads/mg-app.zip.part", true},
                      MisplacedCase{"package_file_is_a_folder", "downloads/mg-app.zip", true},
                      MisplacedCase{"state_file_is_a_folder", "state.json", true},
                      MisplacedCase{"lock_file_is_a_folder", ".lock", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every entry under `folder` with its kind, size and time of last change, in name order.
std::vector<std::string> tree_snapshot(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    // Uses symlink_status so that a link is described as a link. A size is written only for
    // regular files, because asking for it on a folder is an error.
    const auto describe = [&](const std::filesystem::path& path) {
        const auto status = std::filesystem::symlink_status(path);
        const bool file = std::filesystem::is_regular_file(status);
        entries.push_back(
            path_to_utf8(path) + "|" + std::to_string(static_cast<int>(status.type())) + "|" +
            (file ? std::to_string(std::filesystem::file_size(path)) : "") + "|" +
            std::to_string(std::filesystem::last_write_time(path).time_since_epoch().count()));
    };
    // The folder itself is part of the list: creating or deleting an entry changes its time, so
    // even a temporary file that is gone again leaves a trace.
    describe(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        describe(entry.path());
    }
    // The iterator gives no fixed order, so two snapshots of an unchanged tree are comparable only
    // after sorting.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A cache nobody may write: its folders and files lose their write permission, which stops
// everyone but root, and a folder stands at the lock file's name, which no one can open as a
// file, root included.
class UnwritableCache {
  public:
    explicit UnwritableCache(std::filesystem::path root) : root_(std::move(root)) {
        // The folder at the lock's name has to be made while the root can still be written.
        // Creating it also creates the root where that is missing.
        std::filesystem::create_directories(root_ / ".lock");
        set_writable(false);
    }
    // Gives the write permission back at the end of the test, on a failed ASSERT too. Without it
    // the temporary folder could not be deleted by an ordinary user.
    ~UnwritableCache() { set_writable(true); }
    // Not copyable, since a copy's destructor would make the cache writable while the original
    // still counts on it being closed.
    UnwritableCache(const UnwritableCache&) = delete;
    UnwritableCache& operator=(const UnwritableCache&) = delete;

  private:
    void set_writable(bool writable) const {
        using std::filesystem::perms;
        const auto option =
            writable ? std::filesystem::perm_options::add : std::filesystem::perm_options::remove;
        // Adds or removes just these three bits. Reading and entering folders stay allowed, which
        // the walk below and the run itself need.
        const perms write = perms::owner_write | perms::group_write | perms::others_write;
        std::filesystem::permissions(root_, write, option);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            std::filesystem::permissions(entry.path(), write, option);
        }
    }

    std::filesystem::path root_;
};

// The roads that need no write in the cache: equal versions, a server that does not answer, and
// equal metadata after a version check that found something newer.
enum class Road { up_to_date, offline, no_update };

struct UnwritableCase {
    const char* name;
    Road road;
    const char* launch_stage;
};

void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnwritableCacheTest : public UpdateRunTest,
                            public ::testing::WithParamInterface<UnwritableCase> {
  protected:
    // The installed copy is there already; nothing is served unless the road needs it.
    void arrange(Road road) {
        // On the offline road nothing is served and no state is written, so the requests answer
        // 404 and the installed copy is all there is.
        if (road == Road::offline) return;
        // 1.0.0 equals the recorded version and takes the shortcut. 1.1.0 looks newer, so the run
        // goes on to the headers, finds them equal to the stored ones and downloads nothing.
        serve_versions(road == Road::up_to_date ? "1.0.0" : "1.1.0");
        serve_package("\"v1\"");
        save(stored_meta_state("\"v1\"", "1.0.0"));
    }
};

TEST_P(UnwritableCacheTest, ARoadThatWritesNothingStillStartsTheInstalledCopy) {
    install_copy();
    // The run wants this folder on every road and could not create it once the cache is closed, so
    // it is made beforehand. All writes of the test come before UnwritableCache.
    std::filesystem::create_directories(root / "downloads");
    arrange(GetParam().road);
    const UnwritableCache unwritable(root);
    // Taken after the permissions were changed, so the comparison at the end sees just what the
    // run did.
    const std::vector<std::string> before = tree_snapshot(root);

    const Messages posted = run();

    ASSERT_EQ(failure, "");
    ASSERT_GT(posted.size(), 5u);
    // The failed lock is reported at index 4, where a waiting copy reports its wait: after the URL
    // and before the version line. It does not stop the run.
    const auto* lock_line = std::get_if<std::string>(&posted[4].payload);
    ASSERT_NE(lock_line, nullptr);
    EXPECT_EQ(lock_line->rfind("Не удалось заблокировать кэш: ", 0), 0u) << *lock_line;
    // Searches from the end for the last stage announced, which shows which road the run took. The
    // opening posts a stage of its own, so a match exists before it is dereferenced.
    const auto stage = std::find_if(posted.rbegin(), posted.rend(),
                                    [](const ProgressMessage& m) { return m.kind == "stage"; });
    EXPECT_EQ(*stage, text("stage", GetParam().launch_stage));
    EXPECT_EQ(launches(1), std::vector<std::string>{launch_record()});
    // Compares names, kinds, sizes and times of change. A run that tried to save a state or clear
    // leftovers and succeeded would show here.
    EXPECT_EQ(tree_snapshot(root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, UnwritableCacheTest,
    ::testing::Values(UnwritableCase{"up_to_date", Road::up_to_date, "Launch Mossgate"},
                      UnwritableCase{"offline", Road::offline, "Запуск локальной версии"},
                      UnwritableCase{"no_update", Road::no_update, "Запуск Mossgate"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ProgressAdapters, DownloadReportsBecomeValueAndText) {
    struct Case {
        std::uint64_t downloaded;
        std::optional<std::uint64_t> total;
        double speed;
        std::optional<double> value;
        std::string text;
    };
    // 5242880 of 20971520 bytes is 25.0%. More bytes than announced are capped, so 21000000 shows
    // as 100.0% and 20.0 MB. A total that is missing or 0 gives no percentage and no value, just
    // the amount and the speed. The units step by 1024: 6000000000 bytes are 5.6 GB, and a speed
    // of 1000000 is 976.6 KB/s.
    const Case cases[] = {
        {0, 20971520, 0, 0.0, "0.0% (0 B/20.0 MB) • 0 B/s"},
        {5242880, 20971520, 1048576, 25.0, "25.0% (5.0 MB/20.0 MB) • 1.0 MB/s"},
        {21000000, 20971520, 2000000, 100.0, "100.0% (20.0 MB/20.0 MB) • 1.9 MB/s"},
        {5242880, std::nullopt, 1048576, std::nullopt, "5.0 MB • 1.0 MB/s"},
        {700, 0, 350, std::nullopt, "700 B • 350 B/s"},
        {6000000000ULL, 8000000000ULL, 1e6, 75.0, "75.0% (5.6 GB/7.5 GB) • 976.6 KB/s"},
    };
    for (const Case& c : cases) {
        Messages posted;
        // The log callback is left empty on purpose, because these reports are expected to go
        // through the first one alone.
        const ProgressChannel channel{[&](const std::string& kind, ProgressPayload payload) {
                                          posted.push_back({kind, std::move(payload)});
                                      },
                                      {}};
        download_progress(channel, "progress", c.downloaded, c.total, c.speed);
        Messages expected;
        // A report with an unknown total is a text without a value, so the bar gets no number that
        // would have to be invented.
        if (c.value) expected.push_back(msg("progress_value", *c.value));
        expected.push_back(text("progress_text", c.text));
        EXPECT_EQ(posted, expected) << c.text;
    }
}

TEST(ProgressAdapters, ExtractionReportsBecomeValueDetailAndWholePercent) {
    struct Case {
        std::int64_t done, total;
        double value;
        const char* percent;
    };
    // Halves round to the even number: 12.5 becomes "12%" and 37.5 becomes "38%", while the value
    // keeps its fraction. 10 of 23 is about 43.48 and gives "43%". A total of 0 counts as
    // finished, which also avoids a division by zero.
    const Case cases[] = {
        {0, 1, 0.0, "0%"},     {1, 8, 12.5, "12%"},
        {3, 8, 37.5, "38%"},   {10, 23, 1000.0 / 23.0, "43%"},
        {8, 8, 100.0, "100%"}, {3, 0, 100.0, "100%"},
    };
    for (const Case& c : cases) {
        Messages posted;
        const ProgressChannel channel{[&](const std::string& kind, ProgressPayload payload) {
                                          posted.push_back({kind, std::move(payload)});
                                      },
                                      {}};
        extract_progress(channel, c.done, c.total, "Распаковка: x");
        // The order is fixed too: the value first, then the detail passed in unchanged, then the
        // whole percent.
        EXPECT_EQ(posted, (Messages{msg("progress_value", c.value), text("detail", "Распаковка: x"),
                                    text("progress_text", c.percent)}))
            << c.done << "/" << c.total;
    }
}

}  // namespace
}  // namespace mossgate
