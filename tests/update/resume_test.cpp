// A cut download goes on from where it stopped: within the run, and from a partial file an
// earlier run left with its record.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bootstrap/update/download.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/response_head.hpp"
#include "bootstrap/update/resume_record.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

using test::ServedPackage;
using test::TestServer;
using namespace std::chrono_literals;

constexpr const char* ETAG = "\"5f1a-4b2c\"";
constexpr const char* LAST_MODIFIED = "Tue, 15 Dec 2026 10:00:00 GMT";

std::string package_bytes(std::size_t size) {
    std::mt19937 generator(19);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(generator));
    return bytes;
}

const std::string BODY = package_bytes(1 << 20);

RemoteFileMeta meta_of(const std::string& body, const std::string& etag = ETAG) {
    return {etag, LAST_MODIFIED, std::to_string(body.size())};
}

struct Report {
    std::string stage;
    std::uint64_t downloaded;
};

class ResumeTest : public ::testing::Test {
  protected:
    RemoteFileMeta download(const std::string& url, std::optional<RemoteFileMeta> probed = {}) {
        ResumeOptions resume;
        resume.probed = std::move(probed);
        resume.pause = 1ms;
        resume.log = [this](const std::string& line) { log.push_back(line); };
        return download_with_progress(
            url, dest,
            [this](const std::string& stage, std::uint64_t downloaded, std::optional<std::uint64_t>,
                   double) {
                reports.push_back({stage, downloaded});
            },
            DOWNLOAD_LIMITS, default_package_bounds(), resume);
    }

    // The Range header of each GET, "" where none was sent.
    std::vector<std::string> ranges_asked(const TestServer& server) const {
        std::vector<std::string> ranges;
        for (const auto& request : server.requests()) {
            if (request.method == "GET") ranges.push_back(request.header("Range"));
        }
        return ranges;
    }

    bool logged(const std::string& text) const {
        for (const std::string& line : log) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    void leave_partial(std::size_t bytes, const ResumeRecord& record) {
        std::filesystem::create_directories(dest.parent_path());
        test::write_file(part, BODY.substr(0, bytes));
        save_resume_record(record_path, record);
    }

    test::TempDir temp;
    std::filesystem::path dest = temp / "downloads/mg-app.zip";
    std::filesystem::path part = partial_file_path(dest);
    std::filesystem::path record_path = resume_record_path(dest);
    std::vector<Report> reports;
    std::vector<std::string> log;
};

struct CutCase {
    const char* name;
    std::string etag;
    bool honours_ranges;
    std::vector<std::uint64_t> cut_at;
    std::vector<std::string> ranges;  // the Range header of each GET
    bool completes;
    bool partial_kept;  // after a failure: the partial file and its record stay for a later run
};

class CutDownloadTest : public ResumeTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutDownloadTest, GoesOnWithTheRestOrStartsAgainWithinTheRun) {
    const CutCase& c = GetParam();
    TestServer server;
    server.serve_package("/mg-app.zip", {BODY, c.etag, LAST_MODIFIED, c.honours_ranges, c.cut_at});
    const std::string url = server.url("/mg-app.zip");

    if (c.completes) {
        EXPECT_EQ(download(url), meta_of(BODY, c.etag));
        EXPECT_TRUE(test::read_file(dest) == BODY);
        EXPECT_EQ(reports.back().stage, "done");
        EXPECT_EQ(reports.back().downloaded, BODY.size());
    } else {
        EXPECT_THROW(download(url), RequestError);
        EXPECT_FALSE(std::filesystem::exists(dest));
    }
    EXPECT_EQ(ranges_asked(server), c.ranges);
    EXPECT_EQ(reports.front().stage, "start");
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const Report& r) { return r.stage == "start"; }),
              1);
    EXPECT_EQ(std::filesystem::exists(part), c.partial_kept);
    EXPECT_EQ(std::filesystem::exists(record_path), c.partial_kept);
    if (c.partial_kept) {
        EXPECT_TRUE(test::read_file(part) == BODY.substr(0, c.cut_at.back()));
    }
    for (const auto& request : server.requests()) {
        if (!request.header("Range").empty()) {
            EXPECT_EQ(request.header("If-Range"), c.etag);
        }
    }
}

constexpr std::uint64_t KB = 1024;

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutDownloadTest,
    ::testing::Values(
        CutCase{
            "OneCutTheRestAsARange", ETAG, true, {600 * KB}, {"", "bytes=614400-"}, true, false},
        CutCase{"ThreeCutsThreeRanges",
                ETAG,
                true,
                {100 * KB, 200 * KB, 300 * KB},
                {"", "bytes=102400-", "bytes=204800-", "bytes=307200-"},
                true,
                false},
        CutCase{"AFourthCutEndsTheRunAndKeepsThePartialFile",
                ETAG,
                true,
                {100 * KB, 200 * KB, 300 * KB, 400 * KB},
                {"", "bytes=102400-", "bytes=204800-", "bytes=307200-"},
                false,
                true},
        CutCase{"RangeIgnoredTheWholeBodyAgain",
                ETAG,
                false,
                {600 * KB},
                {"", "bytes=614400-"},
                true,
                false},
        CutCase{"AWeakETagIsNeverContinued", "W/\"5f1a\"", true, {600 * KB}, {""}, false, false},
        CutCase{"NoETagIsNeverContinued", "", true, {600 * KB}, {""}, false, false}),
    [](const auto& item) { return std::string(item.param.name); });

TEST_F(ResumeTest, EachTryIsLoggedWithWhatIsThereAndTheContinuation) {
    TestServer server;
    server.serve_package("/mg-app.zip", {BODY, ETAG, LAST_MODIFIED, true, {600 * KB}});
    download(server.url("/mg-app.zip"));
    EXPECT_TRUE(logged("Повторная попытка 1 из 3, уже загружено 600.0 KB из 1.0 MB."));
    EXPECT_TRUE(logged("Загрузка продолжается с 600.0 KB из 1.0 MB."));
}

// Asking for the rest again would only bring the same answer; the whole package need not.
TEST_F(ResumeTest, ARangeAnsweredWithAnotherPartOfThePackageFallsBackToTheWholePackage) {
    struct Wrong {
        const char* what;
        int status;
        std::string content_range;
        std::string content_type = "application/zip";
        std::string body = BODY.substr(600 * KB);
    };
    const std::string boundary = "3d6b6a416f9b5";
    const std::vector<Wrong> cases = {
        {"another start", 206, "bytes 0-1048575/1048576", "application/zip", BODY},
        {"another length", 206, "bytes 614400-2097151/2097152"},
        {"an end before the last byte", 206, "bytes 614400-700000/1048576"},
        {"no Content-Range", 206, ""},
        {"an unknown length", 206, "bytes 614400-1048575/*"},
        {"several parts", 206, "", "multipart/byteranges; boundary=" + boundary,
         "--" + boundary + "\r\nContent-Type: application/zip\r\n" +
             "Content-Range: bytes 614400-1048575/1048576\r\n\r\n" + BODY.substr(600 * KB) +
             "\r\n--" + boundary + "--\r\n"},
        {"range not satisfiable", 416, "bytes */1048576"},
    };
    for (const Wrong& c : cases) {
        SCOPED_TRACE(c.what);
        reports.clear();
        log.clear();
        TestServer server;
        int gets = 0;
        server.handle("/mg-app.zip",
                      [&](const httplib::Request& request, httplib::Response& response) {
                          const_cast<httplib::Request&>(request).ranges.clear();
                          response.set_header("ETag", ETAG);
                          if (gets++ == 0) {
                              response.set_content_provider(
                                  BODY.size(), "application/octet-stream",
                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset >= 600 * KB) return false;
                                      return sink.write(BODY.data() + offset, 600 * KB - offset);
                                  });
                              return;
                          }
                          if (!request.has_header("Range")) {
                              response.set_content(BODY, "application/zip");
                              return;
                          }
                          response.status = c.status;
                          if (!c.content_range.empty())
                              response.set_header("Content-Range", c.content_range);
                          if (c.status == 206) response.set_content(c.body, c.content_type);
                      });

        EXPECT_EQ(download(server.url("/mg-app.zip")),
                  (RemoteFileMeta{ETAG, "", std::to_string(BODY.size())}));

        EXPECT_EQ(ranges_asked(server), (std::vector<std::string>{"", "bytes=614400-", ""}));
        EXPECT_TRUE(test::read_file(dest) == BODY);
        EXPECT_TRUE(logged("Сервер не продолжил загрузку: "));
        EXPECT_EQ(reports.back().downloaded, BODY.size());
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_FALSE(std::filesystem::exists(record_path));
    }
}

// A small package for answers written byte by byte.
const std::string SMALL = package_bytes(1000);

std::string small_answer(std::string_view status_line, test::HeaderPairs headers, std::size_t from,
                         std::size_t to) {
    headers.emplace_back("ETag", ETAG);
    headers.emplace_back("Last-Modified", LAST_MODIFIED);
    return test::raw_response(status_line, headers, SMALL.substr(from, to - from));
}

// What a file server answers: the rest for "Range: bytes=N-", the whole package otherwise.
test::RawServer::Script proper_answer(const test::RecordedRequest& request) {
    const std::string range = request.header("Range");
    if (range.empty()) {
        return {small_answer("HTTP/1.1 200 OK", {{"Content-Length", "1000"}}, 0, 1000)};
    }
    const std::size_t from = std::stoul(range.substr(std::string_view("bytes=").size()));
    return {small_answer("HTTP/1.1 206 Partial Content",
                         {{"Content-Range", "bytes " + std::to_string(from) + "-999/1000"},
                          {"Content-Length", std::to_string(1000 - from)}},
                         from, 1000)};
}

struct ShortCase {
    const char* name;
    std::size_t left;  // an earlier run's partial file of the package with its record; 0: none
    std::string first_answer;         // every later request is answered properly
    std::vector<std::string> ranges;  // the Range header of each GET
    bool completes;
};

class ShortAnswerTest : public ResumeTest, public ::testing::WithParamInterface<ShortCase> {};

// The connection closes after each answer, so the body ends where the server stopped.
TEST_P(ShortAnswerTest, IsNeverTakenForTheWholePackage) {
    const ShortCase& c = GetParam();
    test::RawServer server;
    const std::string url = server.url("/mg-app.zip");
    bool first = true;
    server.respond("/mg-app.zip", [&](const test::RecordedRequest& request) {
        if (!std::exchange(first, false)) return proper_answer(request);
        return test::RawServer::Script{c.first_answer};
    });
    if (c.left > 0) {
        std::filesystem::create_directories(dest.parent_path());
        test::write_file(part, SMALL.substr(0, c.left));
        save_resume_record(record_path, {url, meta_of(SMALL)});
    }

    if (c.completes) {
        EXPECT_EQ(download(url, meta_of(SMALL)), meta_of(SMALL));
        EXPECT_TRUE(test::read_file(dest) == SMALL);
    } else {
        EXPECT_THROW(download(url, meta_of(SMALL)), RequestError);
        EXPECT_FALSE(std::filesystem::exists(dest));
    }
    std::vector<std::string> ranges;
    for (const auto& request : server.requests()) ranges.push_back(request.header("Range"));
    EXPECT_EQ(ranges, c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ShortAnswerTest,
    ::testing::Values(
        ShortCase{"APartWithoutALengthEndingEarlyIsCutAndTheRestAsked",
                  100,
                  small_answer("HTTP/1.1 206 Partial Content",
                               {{"Content-Range", "bytes 100-999/1000"}}, 100, 500),
                  {"bytes=100-", "bytes=500-"},
                  true},
        ShortCase{"APartWhoseLengthIsWhatCameIsCutAndTheRestAsked",
                  100,
                  small_answer("HTTP/1.1 206 Partial Content",
                               {{"Content-Range", "bytes 100-999/1000"}, {"Content-Length", "400"}},
                               100, 500),
                  {"bytes=100-", "bytes=500-"},
                  true},
        ShortCase{"APartNobodyAskedForFailsTheDownload",
                  0,
                  small_answer("HTTP/1.1 206 Partial Content",
                               {{"Content-Range", "bytes 100-999/1000"}, {"Content-Length", "900"}},
                               100, 1000),
                  {""},
                  false},
        ShortCase{"AWholeAnswerShortOfItsLengthIsCutAndTheRestAsked",
                  0,
                  small_answer("HTTP/1.1 200 OK", {{"Content-Length", "1000"}}, 0, 400),
                  {"", "bytes=400-"},
                  true}),
    [](const auto& item) { return std::string(item.param.name); });

TEST_F(ResumeTest, APartialFileOfTheProbedPackageIsContinuedFromItsEnd) {
    TestServer server;
    server.serve_package("/mg-app.zip", {BODY, ETAG, LAST_MODIFIED, true, {}});
    const std::string url = server.url("/mg-app.zip");
    leave_partial(900 * KB, {url, meta_of(BODY)});

    EXPECT_EQ(download(url, meta_of(BODY)), meta_of(BODY));

    EXPECT_TRUE(test::read_file(dest) == BODY);
    EXPECT_EQ(ranges_asked(server), std::vector<std::string>{"bytes=921600-"});
    EXPECT_EQ(reports.front().stage, "start");
    EXPECT_EQ(reports.front().downloaded, 900 * KB);
    EXPECT_TRUE(logged("Продолжаю прерванную загрузку: уже загружено 900.0 KB из 1.0 MB."));
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(record_path));
}

TEST_F(ResumeTest, ALeftoverThatDoesNotMatchTheProbeIsDeletedAndTheWholePackageComes) {
    struct Leftover {
        const char* what;
        std::optional<ResumeRecord> record;  // nothing: none written
        std::string record_text;             // written instead when not empty
        std::size_t part_bytes;
        RemoteFileMeta probed;
    };
    TestServer server;
    server.serve_package("/mg-app.zip", {BODY, ETAG, LAST_MODIFIED, true, {}});
    const std::string url = server.url("/mg-app.zip");
    const RemoteFileMeta meta = meta_of(BODY);
    RemoteFileMeta other_date = meta;
    other_date.last_modified = "Wed, 16 Dec 2026 10:00:00 GMT";
    RemoteFileMeta no_length = meta;
    no_length.content_length = "";
    const std::vector<Leftover> cases = {
        {"no record", std::nullopt, "", 900 * KB, meta},
        {"an unreadable record", std::nullopt, "{\"app_zip_url\": ", 900 * KB, meta},
        {"a record of another shape", std::nullopt, "[1, 2, 3]", 900 * KB, meta},
        {"another URL", ResumeRecord{url + "?v=2", meta}, "", 900 * KB, meta},
        {"another ETag", ResumeRecord{url, meta_of(BODY, "\"other\"")}, "", 900 * KB, meta},
        {"a weak ETag on both sides", ResumeRecord{url, meta_of(BODY, "W/\"5f1a-4b2c\"")}, "",
         900 * KB, meta_of(BODY, "W/\"5f1a-4b2c\"")},
        {"another length", ResumeRecord{url, meta_of(BODY.substr(1))}, "", 900 * KB, meta},
        {"another Last-Modified", ResumeRecord{url, other_date}, "", 900 * KB, meta},
        {"no length on both sides", ResumeRecord{url, no_length}, "", 900 * KB, no_length},
        {"a partial file as long as the package", ResumeRecord{url, meta}, "", BODY.size(), meta},
        {"an empty partial file", ResumeRecord{url, meta}, "", 0, meta},
    };
    for (const Leftover& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dest.parent_path());
        std::filesystem::create_directories(dest.parent_path());
        const std::size_t gets_before = server.count("GET", "/mg-app.zip");
        // Wrong bytes: a continuation would show in the result.
        test::write_file(part, std::string(c.part_bytes, 'z'));
        if (c.record) save_resume_record(record_path, *c.record);
        if (!c.record_text.empty()) test::write_file(record_path, c.record_text);

        download(url, c.probed);

        EXPECT_TRUE(test::read_file(dest) == BODY);
        const auto ranges = ranges_asked(server);
        EXPECT_EQ(ranges.size(), gets_before + 1);
        EXPECT_EQ(ranges.back(), "");
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_FALSE(std::filesystem::exists(record_path));
    }
}

TEST_F(ResumeTest, APackageReplacedBeforeTheRangeComesWholeThroughIfRange) {
    TestServer server;
    const std::string url = server.url("/mg-app.zip");
    const std::string replaced = package_bytes(700 * KB) + "replaced";
    server.serve_package("/mg-app.zip", {replaced, "\"new\"", LAST_MODIFIED, true, {}});
    // The probe saw the old package; the server has swapped it since.
    leave_partial(900 * KB, {url, meta_of(BODY)});

    EXPECT_EQ(download(url, meta_of(BODY)), meta_of(replaced, "\"new\""));

    EXPECT_TRUE(test::read_file(dest) == replaced);
    EXPECT_EQ(ranges_asked(server), std::vector<std::string>{"bytes=921600-"});
    EXPECT_TRUE(logged("Сервер прислал пакет целиком: загрузка начинается заново."));
}

TEST_F(ResumeTest, AFailedContinuationKeepsThePartialFileForTheNextRun) {
    TestServer server;
    server.serve_package(
        "/mg-app.zip", {BODY, ETAG, LAST_MODIFIED, true, {950 * KB, 960 * KB, 970 * KB, 980 * KB}});
    const std::string url = server.url("/mg-app.zip");
    leave_partial(900 * KB, {url, meta_of(BODY)});

    EXPECT_THROW(download(url, meta_of(BODY)), RequestError);

    EXPECT_TRUE(test::read_file(part) == BODY.substr(0, 980 * KB));
    EXPECT_EQ(load_resume_record(record_path), (ResumeRecord{url, meta_of(BODY)}));
}

#ifndef _WIN32
TEST_F(ResumeTest, ALinkAtThePartialFilesNameIsNeitherContinuedNorWrittenThrough) {
    TestServer server;
    server.serve_package("/mg-app.zip", {BODY, ETAG, LAST_MODIFIED, true, {}});
    const std::string url = server.url("/mg-app.zip");
    const std::filesystem::path elsewhere = temp / "elsewhere.bin";
    test::write_file(elsewhere, BODY.substr(0, 900 * KB));
    std::filesystem::create_directories(dest.parent_path());
    std::filesystem::create_symlink(elsewhere, part);
    save_resume_record(record_path, {url, meta_of(BODY)});

    download(url, meta_of(BODY));

    EXPECT_EQ(ranges_asked(server), std::vector<std::string>{""});
    EXPECT_TRUE(test::read_file(dest) == BODY);
    EXPECT_TRUE(test::read_file(elsewhere) == BODY.substr(0, 900 * KB));
    EXPECT_FALSE(std::filesystem::is_symlink(part));
}
#endif

TEST(ContentRangeTest, TakesOnlyOneWholeRangeOfAKnownLength) {
    struct Case {
        const char* text;
        std::optional<ContentRange> range;
    };
    const std::vector<Case> cases = {
        {"bytes 0-0/1", ContentRange{0, 0, 1}},
        {"bytes 100-1048575/1048576", ContentRange{100, 1048575, 1048576}},
        {"bytes 5000000000-5999999999/6000000000",
         ContentRange{5000000000, 5999999999, 6000000000}},
        {"bytes 100-99/200", std::nullopt},
        {"bytes 100-200/200", std::nullopt},
        {"bytes 100-199/*", std::nullopt},
        {"bytes */200", std::nullopt},
        {"bytes -100/200", std::nullopt},
        {"bytes 1-2/3,4-5/6", std::nullopt},
        {"items 1-2/3", std::nullopt},
        {"bytes +1-2/3", std::nullopt},
        {"bytes 1-2/3 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_content_range(c.text), c.range) << c.text;
}

TEST(StrongETagTest, OnlyAQuotedTagWithoutTheWeakMark) {
    struct Case {
        const char* etag;
        bool strong;
    };
    const std::vector<Case> cases = {
        {"\"5f1a-4b2c\"", true}, {"\"\"", true},       {"W/\"5f1a\"", false},
        {"5f1a", false},         {"\"5f1a", false},    {"\"a\"b\"", false},
        {"\"a b\"", false},      {"\"a\x01\"", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_strong_etag(c.etag), c.strong) << c.etag;
}

}  // namespace
}  // namespace mossgate
