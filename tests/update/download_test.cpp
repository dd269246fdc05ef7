#include "bootstrap/update/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/update/http.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

using test::HeaderPairs;
using test::raw_response;
using test::RawServer;
using test::TestServer;
using namespace std::chrono_literals;

// One callback call as it arrived. An empty total means that the response gave no usable length,
// which differs from a total of 0 for a body known to be empty.
struct Report {
    std::string stage;
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    double speed;
};

// GoogleTest builds a new fixture object for each test, so the folder and the list of reports
// start out empty every time.
class DownloadTest : public ::testing::Test {
  protected:
    // When the download throws, the reports made before the failure stay in the member, and the
    // failure tests rely on that to see how far it got.
    RemoteFileMeta download(const std::string& url) {
        return download_with_progress(url, dest,
                                      [this](const std::string& stage, std::uint64_t downloaded,
                                             std::optional<std::uint64_t> total, double speed) {
                                          reports.push_back({stage, downloaded, total, speed});
                                      });
    }

    // Reduces the reports to their stage names, so that one comparison catches missing, extra and
    // misplaced reports together.
    std::vector<std::string> stages() const {
        std::vector<std::string> names;
        for (const Report& report : reports) names.push_back(report.stage);
        return names;
    }

    // Must be declared before the two paths: members are initialised in declaration order, and
    // both paths are built from it.
    test::TempDir temp;
    // The folder does not exist yet: the download creates it.
    std::filesystem::path dest = temp / "cache/downloads/mg-app.zip";
    // Has to match the name the download gives its partial file, the destination plus ".part".
    // With any other name the checks that it is gone would pass without testing anything.
    std::filesystem::path part = temp / "cache/downloads/mg-app.zip.part";
    std::vector<Report> reports;
};

// The fixed seed makes the bytes the same on every run, so a failure can be repeated.
std::string random_bytes(std::size_t size) {
    std::mt19937 generator(20250401);
    // Drawn as int because the standard does not allow char types for this distribution; the cast
    // below narrows each value to a byte.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(generator));
    return bytes;
}

TEST_F(DownloadTest, ALargeBodyArrivesByteForByteAndIsMovedIntoPlace) {
    // 3 << 20 is 3145728 bytes, enough to need several reads of 512 KiB.
    const std::string body = random_bytes(3 << 20);
    TestServer server;
    server.answer("/mg-app.zip",
                  {200, {{"ETag", "\"v2\""}, {"Last-Modified", "Fri, 04 Apr"}}, body});

    const RemoteFileMeta meta = download(server.url("/mg-app.zip"));

    // The metadata holds the header texts as sent: the ETag keeps its quotes, and the incomplete
    // date passes through unparsed.
    EXPECT_EQ(meta, (RemoteFileMeta{"\"v2\"", "Fri, 04 Apr", std::to_string(body.size())}));
    // EXPECT_EQ would print both binary bodies on a mismatch, so the comparison is made first and
    // just its result is checked.
    EXPECT_TRUE(test::read_file(dest) == body);
    EXPECT_FALSE(std::filesystem::exists(part));
    // Stops the test before front() and back() could touch an empty vector. How many progress
    // reports come between depends on timing, hence only a lower bound.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().stage, "start");
    EXPECT_EQ(reports.back().stage, "done");
    EXPECT_EQ(reports.back().downloaded, body.size());
    EXPECT_EQ(server.requests().at(0).header("Cache-Control"), "");
}

TEST_F(DownloadTest, ReportsStartProgressAndDoneWithGrowingCountsAndOneTotal) {
    // Eight pieces of 256 KiB, each after a pause: every 512 KiB read then takes longer than
    // the report interval, so progress reports must appear.
    TestServer server;
    constexpr std::size_t piece = 256 << 10;
    server.handle("/mg-app.zip", [&server](const httplib::Request&, httplib::Response& response) {
        // Giving the provider a length makes the server send a Content-Length, here 8 * 262144 =
        // 2097152, which is the total that the reports must carry.
        response.set_content_provider(8 * piece, "application/zip",
                                      [&server](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          const std::string bytes(piece, 'p');
                                          // One call writes the whole body, so the offset and
                                          // length arguments can be ignored; a failed write means
                                          // the client has gone, and returning false ends the
                                          // answer.
                                          for (int i = 0; i < 8; ++i) {
                                              server.log().sleep_unless_stopped(120ms);
                                              if (!sink.write(bytes.data(), bytes.size()))
                                                  return false;
                                          }
                                          return true;
                                      });
    });

    download(server.url("/mg-app.zip"));

    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().stage, "start");
    EXPECT_EQ(reports.front().downloaded, 0u);
    EXPECT_EQ(reports.front().speed, 0.0);
    EXPECT_EQ(reports.back().stage, "done");
    EXPECT_EQ(reports.back().downloaded, 8 * piece);
    std::uint64_t previous = 0;
    // Looks at the reports between the first and the last. Writing i + 1 < size() avoids
    // subtracting from an unsigned size. As previous starts at 0, even the first progress report
    // must show some bytes.
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].stage, "progress");
        EXPECT_GT(reports[i].downloaded, previous);
        EXPECT_GT(reports[i].speed, 0.0);
        previous = reports[i].downloaded;
    }
    // Equality is allowed because the last progress report may already have counted the final
    // bytes.
    EXPECT_GE(reports.back().downloaded, previous);
    for (const Report& report : reports) EXPECT_EQ(report.total, 8 * piece);
}

TEST_F(DownloadTest, AQuickSmallBodyReportsOnlyStartAndDone) {
    TestServer server;
    // The pieces are 3 + 3 + 5 = 11 bytes and arrive without pauses, so the body ends before a
    // progress report falls due.
    server.chunked("/mg-app.zip", {"one", "two", "three"});

    download(server.url("/mg-app.zip"));

    EXPECT_EQ(stages(), (std::vector<std::string>{"start", "done"}));
    EXPECT_EQ(reports.back().downloaded, 11u);
    EXPECT_EQ(test::read_file(dest), "onetwothree");
}

TEST_F(DownloadTest, AnEmptyBodyGivesAnEmptyFile) {
    TestServer server;
    server.answer("/mg-app.zip", {200, {}, ""});

    download(server.url("/mg-app.zip"));

    // An ASSERT, since the lines below index both reports.
    ASSERT_EQ(stages(), (std::vector<std::string>{"start", "done"}));
    EXPECT_EQ(reports[0].downloaded, 0u);
    EXPECT_EQ(reports[0].total, 0u);
    EXPECT_EQ(reports[1].downloaded, 0u);
    EXPECT_EQ(reports[1].total, 0u);
    EXPECT_EQ(test::read_file(dest), "");
}

TEST_F(DownloadTest, AChunkedBodyHasNoTotal) {
    TestServer server;
    server.chunked("/mg-app.zip", {"abc", "def"});

    const RemoteFileMeta meta = download(server.url("/mg-app.zip"));

    EXPECT_EQ(meta.content_length, "");
    for (const Report& report : reports) EXPECT_EQ(report.total, std::nullopt);
    EXPECT_EQ(test::read_file(dest), "abcdef");
}

struct LengthCase {
    // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores
    // and wants no duplicates.
    const char* name;
    std::string content_length;
    std::optional<std::uint64_t> total;
};

// WithParamInterface adds GetParam() to the existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class ContentLengthTest : public DownloadTest, public ::testing::WithParamInterface<LengthCase> {};

// The body is twelve bytes and ends when the server closes; only the header text differs.
TEST_P(ContentLengthTest, GivesATotalOnlyForPlainDecimalDigits) {
    RawServer server;
    server.answer("/mg-app.zip",
                  raw_response("HTTP/1.1 200 OK", {{"Content-Length", GetParam().content_length}},
                               "twelve bytes"));

    const RemoteFileMeta meta = download(server.url("/mg-app.zip"));

    // The metadata keeps the header's text even where no total is derived from it: "0012" stays
    // "0012" although the total is 12, and "12a" stays while the total is empty.
    EXPECT_EQ(meta.content_length, GetParam().content_length);
    ASSERT_FALSE(reports.empty());
    for (const Report& report : reports) EXPECT_EQ(report.total, GetParam().total);
    EXPECT_EQ(test::read_file(dest), "twelve bytes");
}

// The last value consists of digits alone but exceeds 18446744073709551615, the most a 64-bit
// count can hold, so it must give no total rather than a wrapped or clamped one.
INSTANTIATE_TEST_SUITE_P(
    Values, ContentLengthTest,
    ::testing::Values(LengthCase{"Plain", "12", 12u}, LengthCase{"LeadingZeros", "0012", 12u},
                      LengthCase{"Letter", "12a", std::nullopt},
                      LengthCase{"Sign", "+12", std::nullopt},
                      LengthCase{"TrailingBlank", "12 ", std::nullopt},
                      LengthCase{"DecimalPoint", "12.0", std::nullopt},
                      // libcurl alone would have kept one byte of these, or refused them.
                      LengthCase{"Fraction", "1.5", std::nullopt},
                      LengthCase{"Negative", "-1", std::nullopt},
                      LengthCase{"Word", "abc", std::nullopt},
                      LengthCase{"BeyondTheCounter", "99999999999999999999999", std::nullopt}),
    [](const auto& item) { return item.param.name; });

// The leftover goes even though the server refuses the request, and no report is made: "start"
// waits for a successful response head.
TEST_F(DownloadTest, AFailedRequestRemovesTheLeftoverAndLeavesTheDestinationAlone) {
    test::write_file(part, "left by an earlier run");
    test::write_file(dest, "installed package");
    TestServer server;
    server.answer("/mg-app.zip", {404, {}, "gone"});

    EXPECT_THROW(download(server.url("/mg-app.zip")), HttpStatusError);

    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(test::read_file(dest), "installed package");
    EXPECT_TRUE(reports.empty());
}

TEST_F(DownloadTest, ASuccessfulDownloadReplacesTheDestination) {
    // Were the leftover continued instead of discarded, the finished file would begin with
    // "stale".
    test::write_file(part, "stale");
    test::write_file(dest, "old package");
    TestServer server;
    server.answer("/mg-app.zip", {200, {}, "new package"});

    download(server.url("/mg-app.zip"));

    EXPECT_EQ(test::read_file(dest), "new package");
    EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(DownloadTest, ABodyCutShortDeletesThePartialFileAndKeepsTheOldDestination) {
    test::write_file(dest, "old package");
    RawServer server;
    // Announces 100 bytes, sends 11 and closes. The head is fine, so "start" is reported, but
    // "done" must not follow.
    server.answer("/mg-app.zip",
                  raw_response("HTTP/1.1 200 OK", {{"Content-Length", "100"}}, "first bytes"));

    EXPECT_THROW(download(server.url("/mg-app.zip")), RequestError);

    // No run continues a partial file: it goes at once, not only at the next download.
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(test::read_file(dest), "old package");
    EXPECT_EQ(stages(), (std::vector<std::string>{"start"}));
}

// Thirty bytes at one per 100 ms come to about 10 bytes a second, far below the 1024 demanded. The
// first limit is 0, which leaves the total time unbounded, so the rate alone can end this
// transfer; without it the file would be complete after three seconds.
TEST_F(DownloadTest, ATrickleBelowTheMinimumRateFails) {
    RawServer server;
    RawServer::Script trickle{raw_response("HTTP/1.1 200 OK", {{"Content-Length", "30"}})};
    trickle.drip = "x";
    trickle.drips = 30;
    trickle.drip_interval = 100ms;  // each byte well within the wait for it
    server.answer("/mg-app.zip", trickle);

    EXPECT_THROW(download_with_progress(
                     server.url("/mg-app.zip"), dest,
                     [](const std::string&, std::uint64_t, std::optional<std::uint64_t>, double) {},
                     TransferLimits{0, 1024, 1}),
                 RequestError);
    EXPECT_FALSE(std::filesystem::exists(dest));
}

#ifndef _WIN32
TEST_F(DownloadTest, ALinkAtThePartialFilesNameIsReplacedNotFollowed) {
    const std::filesystem::path elsewhere = temp / "elsewhere.txt";
    test::write_file(elsewhere, "not the package's");
    // create_symlink makes no missing folders, and the download folder does not exist yet.
    std::filesystem::create_directories(part.parent_path());
    std::filesystem::create_symlink(elsewhere, part);
    RawServer server;
    // The body breaks off after 7 bytes so that something is written before the failure; had the
    // link been followed, those bytes would be in the other file.
    RawServer::Script cut{raw_response("HTTP/1.1 200 OK", {{"Content-Length", "100"}}, "partial")};
    server.answer("/mg-app.zip", cut);

    EXPECT_THROW(download(server.url("/mg-app.zip")), RequestError);

    EXPECT_EQ(test::read_file(elsewhere), "not the package's");
    // exists() follows links and reports a dangling one as absent, so the entry itself is checked
    // too.
    EXPECT_FALSE(std::filesystem::is_symlink(part));
    EXPECT_FALSE(std::filesystem::exists(part));
}
#endif

// HTTP/1.1: with a Transfer-Encoding the coding delimits the body, and a Content-Length
// beside it is ignored, neither cutting the body nor giving a total.
TEST_F(DownloadTest, AChunkedBodyWithAContentLengthArrivesWhole) {
    const std::string body = random_bytes(100);
    std::string chunked;
    // 100 bytes go out as chunks of 30, 30, 30 and 10, with the sizes written in hexadecimal: 1e,
    // 1e, 1e and a.
    for (std::size_t at = 0; at < body.size(); at += 30) {
        const std::string piece = body.substr(at, 30);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    // A chunk of size zero and an empty line end the body.
    chunked += "0\r\n\r\n";
    RawServer server;
    server.answer(
        "/mg-app.zip",
        raw_response("HTTP/1.1 200 OK",
                     {{"Transfer-Encoding", "chunked"}, {"Content-Length", "10"}}, chunked));

    download(server.url("/mg-app.zip"));

    // Obeying the Content-Length would have left 10 of the 100 bytes.
    EXPECT_TRUE(test::read_file(dest) == body);
    for (const Report& report : reports) EXPECT_EQ(report.total, std::nullopt);
}

struct BoundCase {
    const char* what;
    RawServer::Script script;
    std::uintmax_t free_bytes;
    const char* message;
    bool body_started;  // the refusal comes after the "start" report
};

// A server that announces or sends more than a package may be, or more than the drive holds,
// fills nothing: the download stops, the partial file goes, the old package stays.
TEST_F(DownloadTest, APackageBeyondItsBoundsIsRefusedAndLeavesNoPartialFile) {
    constexpr std::uint64_t kMax = 1000;
    const auto endless = [](HeaderPairs headers) {
        RawServer::Script script{raw_response("HTTP/1.1 200 OK", headers)};
        script.filler_bytes = 50 << 20;  // far past the bound; the client hangs up first
        return script;
    };
    const std::vector<BoundCase> cases = {
        {"announced length over the bound",
         {raw_response("HTTP/1.1 200 OK", {{"Content-Length", "1001"}}, "x")},
         1 << 30,
         "Пакет обновления слишком большой: 1001 B, допустимо не больше 1000 B.",
         false},
        {"huge announced length", endless({{"Content-Length", "99999999999999"}}), 1 << 30,
         "Пакет обновления слишком большой: 93132.3 GB, допустимо не больше 1000 B.", false},
        {"endless body without a length", endless({{"Connection", "close"}}), 1 << 30,
         "Пакет обновления больше допустимого размера 1000 B: загрузка остановлена.", true},
        {"body longer than a length that was ignored", endless({{"Content-Length", "1.0"}}),
         1 << 30, "Пакет обновления больше допустимого размера 1000 B: загрузка остановлена.",
         true},
        {"too little free space for package and content",
         {raw_response("HTTP/1.1 200 OK", {{"Content-Length", "600"}}, std::string(600, 'x'))},
         1199,
         "Недостаточно места на диске для обновления: нужно 1.2 KB, свободно 1.2 KB.",
         false},
        {"free space short by gigabytes",
         {raw_response("HTTP/1.1 200 OK", {{"Content-Length", "900"}}, std::string(900, 'x'))},
         0,
         "Недостаточно места на диске для обновления: нужно 1.8 KB, свободно 0 B.",
         false},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        reports.clear();
        test::write_file(dest, "old package");
        RawServer server;
        server.answer("/mg-app.zip", c.script);
        std::filesystem::path asked;
        const PackageBounds bounds{kMax, [&](const std::filesystem::path& folder) {
                                       asked = folder;
                                       return c.free_bytes;
                                   }};
        try {
            download_with_progress(
                server.url("/mg-app.zip"), dest,
                [this](const std::string& stage, std::uint64_t downloaded,
                       std::optional<std::uint64_t> total, double speed) {
                    reports.push_back({stage, downloaded, total, speed});
                },
                DOWNLOAD_LIMITS, bounds);
            ADD_FAILURE() << "downloaded";
        } catch (const BootstrapError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            // The size refusals, and only they, are a package no client takes: a run starts
            // the installed copy instead.
            EXPECT_EQ(dynamic_cast<const PackageTooLarge*>(&error) != nullptr,
                      std::string_view(c.message).starts_with("Пакет обновления"));
        }
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_EQ(test::read_file(dest), "old package");
        EXPECT_EQ(stages(),
                  c.body_started ? std::vector<std::string>{"start"} : std::vector<std::string>{});
        if (!c.body_started && c.free_bytes == 0) {
            EXPECT_EQ(asked, dest.parent_path());
        }
    }
}

// Both bounds are inclusive: 1000 bytes against a maximum of 1000, and 2 * 1000 = 2000 bytes
// needed with exactly 2000 free.
TEST_F(DownloadTest, APackageOfExactlyTheBoundWithRoomForItsContentArrives) {
    TestServer server;
    server.answer("/mg-app.zip", {200, {}, std::string(1000, 'p')});
    download_with_progress(
        server.url("/mg-app.zip"), dest,
        [](const std::string&, std::uint64_t, std::optional<std::uint64_t>, double) {},
        DOWNLOAD_LIMITS,
        PackageBounds{1000, [](const std::filesystem::path&) { return std::uintmax_t{2000}; }});
    EXPECT_EQ(test::read_file(dest), std::string(1000, 'p'));
}

TEST_F(DownloadTest, AFailingCallbackEndsTheDownloadWithItsOwnFailure) {
    // A type local to this test, so it can reach the caller only if the callback's exception
    // passes through without being translated into another.
    struct Refused : std::runtime_error {
        Refused() : std::runtime_error("refused") {}
    };
    TestServer server;
    server.answer("/mg-app.zip", {200, {}, "content"});

    EXPECT_THROW(
        download_with_progress(server.url("/mg-app.zip"), dest,
                               [](const std::string&, std::uint64_t, std::optional<std::uint64_t>,
                                  double) { throw Refused(); }),
        Refused);
    EXPECT_FALSE(std::filesystem::exists(dest));
}

}  // namespace
}  // namespace mossgate
