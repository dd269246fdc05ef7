/*
 * Probes and downloads the package, asks for its second half as a resumed download would, and then
 * tries it against the client's rules. check_package goes first: the file and headers it returns
 * are what check_package_rules and the checks of other files work on. Faults become report lines;
 * an empty result means that there is no package to examine further.
 */
#include "tools/publish/check/package_check.hpp"

#include <fstream>
#include <future>
#include <vector>

#include "bootstrap/shared/names.hpp"
#include "bootstrap/update/download.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/probe.hpp"
#include "bootstrap/update/response_head.hpp"
#include "tools/publish/check/served_headers.hpp"
#include "tools/publish/package_rules.hpp"

namespace mossgate::publish {

namespace {

// Enough of a continuation to compare with the whole; the rest is never sent for.
constexpr std::size_t RANGE_SAMPLE_BYTES = 65536;

const std::string NAME(PACKAGE_FILE_NAME);

// Quotes both values, so a header sent with only one of the two answers shows up as an empty pair
// of quotes.
void compare_validator(Report& report, const char* header, const std::string& head,
                       const std::string& get) {
    if (head == get) return;
    report.error("HEAD and GET of mg-app.zip disagree on " + std::string(header) + " (HEAD " +
                 quoted_value(head) + ", GET " + quoted_value(get) +
                 "): a client probes with one and downloads with the other");
}

void compare_head_and_get(Report& report, const RemoteFileMeta& head, const RemoteFileMeta& get) {
    compare_validator(report, "ETag", head.etag, get.etag);
    compare_validator(report, "Last-Modified", head.last_modified, get.last_modified);
    compare_validator(report, "Content-Length", head.content_length, get.content_length);
    if (head == get)
        report.ok(
            "HEAD and GET of mg-app.zip agree on ETag, Last-Modified and "
            "Content-Length");
}

// Returns fewer than `count` bytes when the file ends sooner, and none when it cannot be opened,
// since the string is cut to what was really read. A short local file therefore fails the
// comparison instead of matching on padding zeros.
std::string bytes_at(const std::filesystem::path& file, std::uint64_t offset, std::size_t count) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The answer's Content-Range names the rest from `from`, and its first bytes are those bytes.
bool is_the_rest(Response& response, std::uint64_t from, std::uint64_t length,
                 const std::filesystem::path& file) {
    const auto answered = parse_content_range(response.header("Content-Range"));
    const std::string sample = response.read(RANGE_SAMPLE_BYTES);
    // The sample stops at the end of the file: with a length of 100000 and `from` 50000, 50000
    // bytes are compared; with a length of 1000000, the full 65536. The subtraction cannot wrap,
    // because the caller's `from` is half of the length.
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(RANGE_SAMPLE_BYTES, length - from));
    // The last position in Content-Range is inclusive, hence the + 1: for 10 bytes asked from 5,
    // only "bytes 5-9/10" fits. The bytes are compared as well, since a right header may still
    // come with the wrong part.
    return answered && answered->first == from && answered->last + 1 == length &&
           answered->complete == length && sample == bytes_at(file, from, count);
}

// What a cut download asks for: the rest from the middle, against the package's ETag.
void check_range(Report& report, const std::string& url, const FetchedPackage& package) {
    const auto length = plain_content_length(package.meta.content_length);
    // A continuation needs a known length, a middle to start from (one byte would give offset 0,
    // the whole file) and an ETag to put in If-Range. Without them the check is skipped and adds
    // no line.
    if (!length || *length < 2 || package.meta.etag.empty()) return;
    const std::uint64_t from = *length / 2;
    // If-Range makes the server send the part only while the ETag still matches; otherwise it
    // answers with the whole file and a 200. For 11 bytes the range is "bytes=5-", the last six.
    const HeaderList range{{"Range", "bytes=" + std::to_string(from) + "-"},
                           {"If-Range", package.meta.etag}};
    try {
        const auto response =
            _request(url, "GET", HTTP_TIMEOUT_SECONDS, false, DOWNLOAD_LIMITS, range);
        const std::string text = response->header("Content-Range");
        // Anything but a 206 costs a player only time, so it is a warning. A 206 with other bytes
        // is an error, because a client joining them to what it has would end up with a broken
        // file.
        if (response->status_code() != 206) {
            report.warning("mg-app.zip: a Range request is answered with HTTP " +
                           std::to_string(response->status_code()) +
                           " and the whole file: a cut download starts again from nothing");
        } else if (!is_the_rest(*response, from, *length, package.file)) {
            report.error("mg-app.zip: a Range request for bytes " + std::to_string(from) +
                         "- is answered with a 206 that is not those bytes (Content-Range \"" +
                         text + "\")");
        } else {
            report.ok("mg-app.zip: a Range request is answered with the right 206 (" + text + ")");
        }
        response->close();
    } catch (const std::exception& failure) {
        report.warning(std::string("mg-app.zip: a Range request fails: ") + failure.what() +
                       ": a cut download starts again from nothing");
    }
}

}  // namespace

RemoteFileMeta download_package(const std::string& url, const std::filesystem::path& dest) {
    const auto quiet = [](const std::string&, std::uint64_t, std::optional<std::uint64_t>, double) {
    };
    return download_with_progress(url, dest, quiet);
}

// The headers are checked first, and a file that is not served ends the check there, already
// reported. From then on, only a failed probe or download gives an empty result; disagreeing
// headers or a bad range answer are reported, and the package is still returned.
std::optional<FetchedPackage> check_package(Report& report, const std::string& url,
                                            const std::filesystem::path& scratch) {
    if (!check_served_headers(report, NAME, url)) return std::nullopt;
    FetchedPackage package{scratch / NAME, {}};
    try {
        // The probe comes before the download, as two separate requests whose answers are then
        // compared. The download's headers are the ones kept, since they belong to the bytes on
        // disk.
        const RemoteFileMeta probed = get_remote_file_meta(url);
        package.meta = download_package(url, package.file);
        compare_head_and_get(report, probed, package.meta);
    } catch (const std::exception& failure) {
        report.error(std::string("mg-app.zip does not download whole: ") + failure.what());
        return std::nullopt;
    }
    // Needs the finished download: the range answer is compared with the file on disk, and the
    // range is worked out from its headers.
    check_range(report, url, package);
    return package;
}

void check_package_rules(Report& report, const FetchedPackage& package,
                         const std::filesystem::path& scratch,
                         const std::function<void(Report&)>& meanwhile) {
    // The task captures `package` and `scratch` by reference. That holds even if `meanwhile`
    // throws, because the future of std::async waits for its task when destroyed.
    auto trial = std::async(std::launch::async,
                            [&] { return check_package_as_client(package.file, scratch); });
    // `meanwhile` writes into a report of its own, so its lines can follow the line about the
    // rules although it finishes first.
    Report held;
    meanwhile(held);
    try {
        // get() waits for the trial and rethrows here whatever it threw, which turns a refusal
        // into an error line.
        const std::size_t entries = trial.get();
        report.ok("mg-app.zip (" + std::to_string(std::filesystem::file_size(package.file)) +
                  " bytes, " + std::to_string(entries) + " entries) is a package clients accept");
    } catch (const std::exception& refusal) {
        report.error(std::string("mg-app.zip is no package clients accept: ") + refusal.what());
    }
    // Runs after either outcome of the trial, and carries over the failed state as well as the
    // lines.
    held.pass_to(report);
}

}  // namespace mossgate::publish
