#include "bootstrap/update/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bootstrap/bootstrap_error.hpp"
#include "support/http_server.hpp"

namespace mossgate {
namespace {

using test::HeaderPairs;
using test::raw_response;
using namespace std::chrono_literals;
using test::RawServer;

const std::string UNREACHABLE = "Не удалось проверить обновления: ";

std::string probe_failure(const std::string& url) {
    try {
        get_remote_file_meta(url);
    } catch (const BootstrapError& failure) {
        return failure.what();
    }
    ADD_FAILURE() << "no BootstrapError";
    return {};
}

// ---- HEAD answers ----

struct MetaCase {
    const char* name;
    HeaderPairs headers;
    RemoteFileMeta meta;
};

class HeadMetaTest : public ::testing::TestWithParam<MetaCase> {};

TEST_P(HeadMetaTest, TakesTheThreeHeadersAsReceived) {
    RawServer server;
    server.answer("/mg-app.zip", raw_response("HTTP/1.1 200 OK", GetParam().headers));

    EXPECT_EQ(get_remote_file_meta(server.url("/mg-app.zip")), GetParam().meta);
    EXPECT_EQ(server.count("HEAD", "/mg-app.zip"), 1u);
    EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeadMetaTest,
    ::testing::Values(MetaCase{"AllThree",
                               {{"ETag", "\"5f3a-1c2b\""},
                                {"Last-Modified", "Tue, 01 Apr 2025 10:00:00 GMT"},
                                {"Content-Length", "12345"}},
                               {"\"5f3a-1c2b\"", "Tue, 01 Apr 2025 10:00:00 GMT", "12345"}},
                      MetaCase{"NoneOfThem", {{"Server", "test"}}, {"", "", ""}},
                      MetaCase{"LowerCaseNames",
                               {{"etag", "W/\"weak\""},
                                {"last-modified", "Wed, 02 Apr 2025 08:00:00 GMT"},
                                {"content-length", "7"}},
                               {"W/\"weak\"", "Wed, 02 Apr 2025 08:00:00 GMT", "7"}},
                      MetaCase{"FirstOccurrence",
                               {{"ETag", "\"one\""}, {"ETag", "\"two\""}},
                               {"\"one\"", "", ""}},
                      MetaCase{"NotTrimmed", {{"ETag", " \"a\" "}}, {" \"a\" ", "", ""}},
                      // Texts as received, even where they are no number at all.
                      MetaCase{"LengthNotANumber", {{"Content-Length", "abc"}}, {"", "", "abc"}},
                      MetaCase{"LengthNegative", {{"Content-Length", "-1"}}, {"", "", "-1"}}),
    [](const auto& item) { return item.param.name; });

TEST(HeadMetaTest, ARedirectGivesTheFinalResponsesMetadata) {
    RawServer server;
    server.answer("/mg-app.zip",
                  raw_response("HTTP/1.1 302 Found", {{"Location", "/cdn/mg-app.zip"},
                                                      {"ETag", "\"redirect\""},
                                                      {"Content-Length", "0"}}));
    server.answer("/cdn/mg-app.zip", raw_response("HTTP/1.1 200 OK", {{"ETag", "\"final\""},
                                                                      {"Content-Length", "9"}}));

    EXPECT_EQ(get_remote_file_meta(server.url("/mg-app.zip")),
              (RemoteFileMeta{"\"final\"", "", "9"}));
    EXPECT_EQ(server.count("HEAD", "/cdn/mg-app.zip"), 1u);
}

struct HeadStatusCase {
    const char* name;
    std::string status_line;
    std::string message;
};

class HeadStatusTest : public ::testing::TestWithParam<HeadStatusCase> {};

TEST_P(HeadStatusTest, NamesCodeAndReasonAndSendsNoGet) {
    RawServer server;
    server.answer("/mg-app.zip", raw_response(GetParam().status_line, {{"Content-Length", "0"}}));

    EXPECT_EQ(probe_failure(server.url("/mg-app.zip")), GetParam().message);
    EXPECT_EQ(server.count("GET", "/mg-app.zip"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, HeadStatusTest,
    ::testing::Values(HeadStatusCase{"NotFound", "HTTP/1.1 404 Not Found",
                                     "Ошибка проверки обновлений (404): Not Found"},
                      HeadStatusCase{"EmptyReason", "HTTP/1.1 503 ",
                                     "Ошибка проверки обновлений (503): "},
                      HeadStatusCase{"BadRequest", "HTTP/1.1 400 Bad Request",
                                     "Ошибка проверки обновлений (400): Bad Request"},
                      HeadStatusCase{"OwnReason", "HTTP/1.1 500 Wartung",
                                     "Ошибка проверки обновлений (500): Wartung"}),
    [](const auto& item) { return item.param.name; });

TEST(HeadFailureTest, ARequestFailureOfTheHeadSendsNoGet) {
    RawServer server;
    server.answer("/mg-app.zip", "SURPRISE\r\n\r\n");

    const std::string message = probe_failure(server.url("/mg-app.zip"));
    EXPECT_EQ(message.rfind(UNREACHABLE, 0), 0u) << message;
    EXPECT_GT(message.size(), UNREACHABLE.size());
    EXPECT_EQ(server.count("GET", "/mg-app.zip"), 0u);
}

TEST(HeadFailureTest, EndlessInterimResponsesFailAtTheTotalDeadline) {
    RawServer server;
    RawServer::Script processing{""};
    processing.drip = "HTTP/1.1 102 Processing\r\n\r\n";
    processing.drips = 30;
    processing.drip_interval = 100ms;  // each well within the wait for it
    processing.tail = raw_response("HTTP/1.1 200 OK", {{"ETag", "\"late\""}});
    server.answer("/mg-app.zip", processing);

    try {
        get_remote_file_meta(server.url("/mg-app.zip"), {1, 0, 0});
        ADD_FAILURE() << "no failure";
    } catch (const BootstrapError& failure) {
        EXPECT_EQ(std::string(failure.what()).rfind(UNREACHABLE, 0), 0u) << failure.what();
    }
}

TEST(HeadFailureTest, UnusableUrlsAreBootstrapErrors) {
    for (const std::string url : {"", "file:///etc/hostname", "http://127.0.0.1:1/mg-app.zip"}) {
        const std::string message = probe_failure(url);
        EXPECT_EQ(message.rfind(UNREACHABLE, 0), 0u) << url << ": " << message;
        EXPECT_GT(message.size(), UNREACHABLE.size()) << url;
    }
}

// ---- The GET fallback ----

class GetFallbackTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GetFallbackTest, TakesTheHeadOfOneGetAndHangsUpBeforeTheBody) {
    RawServer server;
    const std::string get_head = raw_response(
        "HTTP/1.1 200 OK",
        {{"ETag", "\"get\""}, {"Last-Modified", "Thu, 03 Apr"}, {"Content-Length", "1048576"}});
    server.answer("/mg-app.zip", raw_response(GetParam(), {{"Content-Length", "0"}}), "HEAD");
    // The body only follows if the client is still there two seconds after the head.
    server.answer("/mg-app.zip", RawServer::Script{get_head, 1048576, {}, 2s}, "GET");

    EXPECT_EQ(get_remote_file_meta(server.url("/mg-app.zip")),
              (RemoteFileMeta{"\"get\"", "Thu, 03 Apr", "1048576"}));
    EXPECT_EQ(server.count("HEAD", "/mg-app.zip"), 1u);
    EXPECT_EQ(server.count("GET", "/mg-app.zip"), 1u);

    const auto deliveries = server.wait_for_deliveries(2);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[1].cut_by_client) << "the client waited for the package body";
    EXPECT_EQ(deliveries[1].bytes_sent, get_head.size());
}

INSTANTIATE_TEST_SUITE_P(Statuses, GetFallbackTest,
                         ::testing::Values("HTTP/1.1 403 Forbidden",
                                           "HTTP/1.1 405 Method Not Allowed",
                                           "HTTP/1.1 501 Not Implemented"),
                         [](const auto& item) { return item.param.substr(9, 3); });

struct FallbackFailureCase {
    const char* name;
    std::string head_status;
    std::string get_answer;
    std::string message;  // empty: only the prefix is known
};

class GetFallbackFailureTest : public ::testing::TestWithParam<FallbackFailureCase> {};

TEST_P(GetFallbackFailureTest, IsReportedWithTheGetsOwnText) {
    const FallbackFailureCase& c = GetParam();
    RawServer server;
    server.answer("/mg-app.zip", raw_response(c.head_status, {{"Content-Length", "0"}}), "HEAD");
    server.answer("/mg-app.zip", c.get_answer, "GET");

    const std::string message = probe_failure(server.url("/mg-app.zip"));
    if (!c.message.empty()) {
        EXPECT_EQ(message, c.message);
    } else {
        EXPECT_EQ(message.rfind(UNREACHABLE, 0), 0u) << message;
        EXPECT_GT(message.size(), UNREACHABLE.size());
    }
    EXPECT_EQ(server.count("GET", "/mg-app.zip"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GetFallbackFailureTest,
    ::testing::Values(
        FallbackFailureCase{"ForbiddenTwice", "HTTP/1.1 403 Forbidden",
                            raw_response("HTTP/1.1 403 Forbidden", {{"Content-Length", "0"}}),
                            UNREACHABLE + "HTTP 403 Forbidden"},
        FallbackFailureCase{"NotFoundOnGet", "HTTP/1.1 405 Method Not Allowed",
                            raw_response("HTTP/1.1 404 Not Found", {{"Content-Length", "0"}}),
                            UNREACHABLE + "HTTP 404 Not Found"},
        FallbackFailureCase{"EmptyReasonOnGet", "HTTP/1.1 501 Not Implemented",
                            raw_response("HTTP/1.1 500 ", {{"Content-Length", "0"}}),
                            UNREACHABLE + "HTTP 500"},
        FallbackFailureCase{"BrokenGet", "HTTP/1.1 405 Method Not Allowed", "NONSENSE\r\n\r\n",
                            ""}),
    [](const auto& item) { return item.param.name; });

}  // namespace
}  // namespace mossgate
