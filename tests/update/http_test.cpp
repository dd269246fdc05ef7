#include "bootstrap/update/http.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

using test::HeaderPairs;
using test::raw_response;
using test::RawServer;
using test::TestServer;
using namespace std::chrono_literals;

// In seconds. Used as it is where a wait should run out or be bounded, and times ten, 3 s, where
// something else has to decide the outcome.
constexpr double SHORT_TIMEOUT = 0.3;

// Uses the steady clock, which changes to the system time do not move, and gives fractional
// seconds to compare with SHORT_TIMEOUT.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- What goes out ----

struct HeaderCase {
    bool no_cache;
    HeaderPairs expected;  // besides Host and Accept-Encoding, which libcurl adds
};

// Runs once without and once with the no-cache pair; the expected list is in sending order.
class RequestHeadersTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RequestHeadersTest, SendsTheFixedHeadersInOrderAndTheNoCachePairOnlyWhenAsked) {
    RawServer server;
    server.answer("/v", raw_response("HTTP/1.1 200 OK", {{"Content-Length", "0"}}));

    _request(server.url("/v"), "GET", SHORT_TIMEOUT * 10, GetParam().no_cache)->close();

    const auto requests = server.requests();
    // Guards the indexing of requests[0] below.
    ASSERT_EQ(requests.size(), 1u);
    HeaderPairs ours;
    for (const auto& header : requests[0].headers) {
        if (header.first != "Host" && header.first != "Accept-Encoding") ours.push_back(header);
    }
#if LIBCURL_VERSION_NUM >= 0x080000
    // libcurl 8 (the Windows build's) writes a Connection header of ours after the others; the
    // rest keep their order.
    const auto without_connection = [](HeaderPairs headers) {
        std::erase_if(headers, [](const auto& header) { return header.first == "Connection"; });
        return headers;
    };
    // Connection is taken out of both lists so that the order of the others can be compared; its
    // value is checked separately on the next line.
    EXPECT_EQ(without_connection(ours), without_connection(GetParam().expected));
    EXPECT_EQ(requests[0].header("Connection"), "close");
#else
    EXPECT_EQ(ours, GetParam().expected);
#endif
    EXPECT_EQ(requests[0].header("Host"), server.url("").substr(7));
    // No compressed bodies: the package must arrive byte for byte.
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    // The two extra are Host and Accept-Encoding. The filter above hides those names, so the count
    // is what would reveal a duplicate of either: 3 + 2 without the no-cache pair, 5 + 2 with it.
    EXPECT_EQ(requests[0].headers.size(), GetParam().expected.size() + 2);
}

INSTANTIATE_TEST_SUITE_P(NoCache, RequestHeadersTest,
                         ::testing::Values(HeaderCase{false,
                                                      {{"User-Agent", "mg/0.2.0"},
                                                       {"Accept", "*/*"},
                                                       {"Connection", "close"}}},
                                           HeaderCase{true,
                                                      {{"User-Agent", "mg/0.2.0"},
                                                       {"Accept", "*/*"},
                                                       {"Connection", "close"},
                                                       {"Cache-Control", "no-cache"},
                                                       {"Pragma", "no-cache"}}}),
                         [](const auto& item) { return item.param.no_cache ? "On" : "Off"; });

TEST(RequestTest, UsesTheMethodAskedFor) {
    RawServer server;
    // The HEAD answer announces two bytes and sends none, as HEAD requires; a client that waited
    // for them would fail here.
    server.answer("/m", raw_response("HTTP/1.1 200 OK", {{"Content-Length", "2"}}), "HEAD");
    server.answer("/m", raw_response("HTTP/1.1 200 OK", {{"Content-Length", "2"}}, "ok"), "GET");

    _request(server.url("/m"), "HEAD")->close();
    EXPECT_EQ(_request(server.url("/m"), "GET")->read_all(), "ok");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
}

// The method is checked before any request goes out, which the empty record confirms.
TEST(RequestTest, RefusesOtherMethodsWithoutSendingAnything) {
    RawServer server;
    EXPECT_THROW(_request(server.url("/m"), "POST"), RequestError);
    EXPECT_TRUE(server.requests().empty());
}

// ---- The response head ----

TEST(ResponseHeadTest, LooksHeadersUpIgnoringCaseFirstOccurrenceWinsValuesAsSent) {
    RawServer server;
    server.answer("/h", raw_response("HTTP/1.1 200 OK", {{"ETag", "W/\"abc\""},
                                                         {"X-Dup", "first"},
                                                         {"x-dup", "second"},
                                                         {"X-Padded", "  two blanks  "},
                                                         {"X-Latin", "caf\xe9"},
                                                         {"Content-Length", "0"}}));

    const auto response = _request(server.url("/h"));
    EXPECT_EQ(response->status_code(), 200);
    EXPECT_EQ(response->header("etag"), "W/\"abc\"");
    EXPECT_EQ(response->header("X-DUP"), "first");
    // Only the one blank after the colon goes; the value is otherwise untouched.
    EXPECT_EQ(response->header("X-Padded"), "  two blanks  ");
    // The Latin-1 byte e9 comes back as the UTF-8 pair c3 a9, so header values are converted on
    // the way in.
    EXPECT_EQ(response->header("X-Latin"), "caf\xc3\xa9");
    EXPECT_EQ(response->header("X-Missing", "fallback"), "fallback");
    EXPECT_EQ(response->header("X-Missing"), "");
}

TEST(ResponseHeadTest, InterimResponsesLeaveNoHeadersBehind) {
    RawServer server;
    // Two complete heads in one answer. Headers collected from the 103 must be dropped when the
    // 200 begins, or its ETag would pass for the final response's.
    server.answer(
        "/i", raw_response("HTTP/1.1 103 Early Hints", {{"ETag", "\"early\""}, {"Link", "</x>"}}) +
                  raw_response("HTTP/1.1 200 OK", {{"Content-Length", "2"}}, "ok"));

    const auto response = _request(server.url("/i"));
    EXPECT_EQ(response->header("ETag"), "");
    EXPECT_EQ(response->read_all(), "ok");
}

// Pairs a status line with the three things the exception must carry: the code, the reason, and
// the text that what() returns.
struct StatusCase {
    const char* name;
    std::string status_line;
    HeaderPairs headers;
    long code;
    std::string reason;
    std::string text;
};

class StatusFailureTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusFailureTest, CarriesCodeAndReasonAsSent) {
    const StatusCase& c = GetParam();
    RawServer server;
    HeaderPairs headers = c.headers;
    // Added to every case so that the answer has a defined, empty body.
    headers.emplace_back("Content-Length", "0");
    server.answer("/s", raw_response(c.status_line, headers));

    try {
        // The failure comes out of _request itself; the caller never gets a response object for
        // these statuses.
        _request(server.url("/s"), "HEAD");
        FAIL() << "no failure";
    } catch (const HttpStatusError& failure) {
        EXPECT_EQ(failure.status_code(), c.code);
        EXPECT_EQ(failure.reason(), c.reason);
        EXPECT_EQ(std::string(failure.what()), c.text);
    }
}

// The reason keeps its trailing blanks, while an empty or absent one gives "HTTP 503" with no
// blank at the end. The 300 carries a Location and must still fail instead of being followed.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusFailureTest,
    ::testing::Values(
        StatusCase{
            "NotFound", "HTTP/1.1 404 Not Found", {}, 404, "Not Found", "HTTP 404 Not Found"},
        StatusCase{"OwnReason", "HTTP/1.1 500 Kaputt  ", {}, 500, "Kaputt  ", "HTTP 500 Kaputt  "},
        StatusCase{"EmptyReason", "HTTP/1.1 503 ", {}, 503, "", "HTTP 503"},
        StatusCase{"NoReason", "HTTP/1.1 503", {}, 503, "", "HTTP 503"},
        StatusCase{"Latin1Reason",
                   "HTTP/1.1 404 Pas trouv\xe9",
                   {},
                   404,
                   "Pas trouv\xc3\xa9",
                   "HTTP 404 Pas trouv\xc3\xa9"},
        StatusCase{
            "HttpOneZero", "HTTP/1.0 403 Forbidden", {}, 403, "Forbidden", "HTTP 403 Forbidden"},
        // Only 301, 302, 303, 307 and 308 are redirects to follow.
        StatusCase{"MultipleChoices",
                   "HTTP/1.1 300 Multiple Choices",
                   {{"Location", "/x"}},
                   300,
                   "Multiple Choices",
                   "HTTP 300 Multiple Choices"},
        StatusCase{
            "RedirectWithoutLocation", "HTTP/1.1 302 Found", {}, 302, "Found", "HTTP 302 Found"}),
    [](const auto& item) { return item.param.name; });

class BrokenAnswerTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BrokenAnswerTest, IsARequestFailure) {
    RawServer server;
    server.answer("/b", GetParam());
    EXPECT_THROW(_request(server.url("/b"), "GET", SHORT_TIMEOUT * 10), RequestError);
}

// In turn: not HTTP at all, no bytes, a header cut in the middle, heads without their closing
// empty line, and an interim response with no final one after it.
INSTANTIATE_TEST_SUITE_P(Answers, BrokenAnswerTest,
                         ::testing::Values("HELLO THERE\r\n\r\n", "",
                                           "HTTP/1.1 200 OK\r\nContent-Le", "HTTP/1.1 200 OK\r\n",
                                           "HTTP/1.1 404 Not Found\r\nX: y",
                                           "HTTP/1.1 100 Continue\r\n\r\n"));

// ---- Content-Length ----

class MalformedLengthTest : public ::testing::TestWithParam<std::string> {};

// Not a plain decimal number: no length at all, so the body is neither cut at a prefix of the
// text ("1.5" read as one byte) nor refused; it runs to the connection's end.
TEST_P(MalformedLengthTest, IsIgnoredAndTheBodyReadToItsEnd) {
    RawServer server;
    server.answer(
        "/b", raw_response("HTTP/1.1 200 OK", {{"Content-Length", GetParam()}}, "twelve bytes"));

    const auto response = _request(server.url("/b"), "GET", SHORT_TIMEOUT * 10);
    // The text is ignored as a length but can still be read as a header.
    EXPECT_EQ(response->header("Content-Length"), GetParam());
    EXPECT_EQ(response->read_all(), "twelve bytes");
}

// Several begin with digits that a lenient parser would accept: "1e3" read as 1 would leave "t",
// and "3 3" read as 3 would leave "twe".
INSTANTIATE_TEST_SUITE_P(Lengths, MalformedLengthTest,
                         ::testing::Values("many", "abc", "-1", "1.5", "1e3", "3 3", ""));

// Six bytes are sent against an announced three, then the connection is held for 10 s. That
// outlasts the 3 s timeout, so a client waiting for the server to close would fail instead of
// returning "abc".
TEST(PlainLengthTest, BytesPastItAreDroppedAndTheConnectionNotWaitedFor) {
    RawServer server;
    server.answer(
        "/b", RawServer::Script{
                  raw_response("HTTP/1.1 200 OK", {{"Content-Length", "3"}}, "abcdef"), 0, 10s});

    EXPECT_EQ(_request(server.url("/b"), "GET", SHORT_TIMEOUT * 10)->read_all(), "abc");
}

// ---- Partial content ----

struct PartCase {
    const char* name;
    bool range_asked;  // "Range: bytes=100-" sent
    std::string answer;
    std::optional<std::string> body;  // nothing: the request fails
};

class PartialContentTest : public ::testing::TestWithParam<PartCase> {};

// A part is as long as its Content-Range says, and it is only ever the answer to a range.
TEST_P(PartialContentTest, IsTakenOnlyWholeAndOnlyWhenAskedFor) {
    const PartCase& c = GetParam();
    RawServer server;
    server.answer("/p", c.answer);
    HeaderList range;
    if (c.range_asked) range = {{"Range", "bytes=100-"}};
    const auto read_it = [&] {
        return _request(server.url("/p"), "GET", SHORT_TIMEOUT * 10, false, {}, range)->read_all();
    };

    if (c.body) {
        EXPECT_EQ(read_it(), *c.body);
    } else {
        EXPECT_THROW(read_it(), RequestError);
    }
}

std::string part_answer(const HeaderPairs& headers, std::string_view body) {
    return raw_response("HTTP/1.1 206 Partial Content", headers, body);
}

std::string chunks_of(const std::string& body) {
    return "a\r\n" + body.substr(0, 10) + "\r\n" + "a\r\n" + body.substr(10, 10) + "\r\n0\r\n\r\n";
}

const std::string PART(20, 'p');

INSTANTIATE_TEST_SUITE_P(
    Answers, PartialContentTest,
    ::testing::Values(
        PartCase{"WholeRangeWithoutALength", true,
                 part_answer({{"Content-Range", "bytes 100-119/120"}}, PART), PART},
        PartCase{"BytesPastTheRangeAreDropped", true,
                 part_answer({{"Content-Range", "bytes 100-109/120"}}, PART), PART.substr(0, 10)},
        PartCase{"ShortOfTheRangeWithoutALength", true,
                 part_answer({{"Content-Range", "bytes 100-199/200"}}, PART), std::nullopt},
        PartCase{
            "ShortOfTheRangeWithALengthOfWhatCame", true,
            part_answer({{"Content-Range", "bytes 100-199/200"}, {"Content-Length", "20"}}, PART),
            std::nullopt},
        PartCase{
            "ChunkedShortOfTheRange", true,
            part_answer({{"Content-Range", "bytes 100-199/200"}, {"Transfer-Encoding", "chunked"}},
                        chunks_of(PART)),
            std::nullopt},
        PartCase{
            "NotAskedFor", false,
            part_answer({{"Content-Range", "bytes 100-119/120"}, {"Content-Length", "20"}}, PART),
            std::nullopt},
        PartCase{"NotAskedForEvenWhenItIsAll", false,
                 part_answer({{"Content-Range", "bytes 0-19/20"}, {"Content-Length", "20"}}, PART),
                 std::nullopt}),
    [](const auto& item) { return std::string(item.param.name); });

// ---- Connections ----

// The server waits after the redirect for the client to hang up, and notes whether the client
// sent the next hop's request on the same connection instead.
TEST(ConnectionTest, NoHopOfARedirectChainReusesAConnection) {
    RawServer server;
    RawServer::Script hop{
        raw_response("HTTP/1.1 302 Found", {{"Location", "/final"}, {"Content-Length", "0"}})};
    // Keeps the first connection open long enough for a reused one to be noticed.
    hop.pause_before_filler = 1s;
    server.answer("/start", hop);
    server.answer("/final", raw_response("HTTP/1.1 200 OK", {{"Content-Length", "3"}}, "end"));

    EXPECT_EQ(_request(server.url("/start"), "GET", SHORT_TIMEOUT * 10)->read_all(), "end");

    // The client may have its body before the server has finished its notes, so the test waits for
    // both records before looking at them.
    const auto deliveries = server.wait_for_deliveries(2);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].path, "/start");
    EXPECT_FALSE(deliveries[0].client_sent_more);
}

// ---- Limits beyond each wait ----

// Something arrives every 100 ms, well within each wait, for three seconds.
RawServer::Script dripping(std::string head, std::string drip, std::string tail) {
    // The head goes out at once, then thirty copies of the drip, then the tail; an empty string
    // leaves its part out.
    RawServer::Script script{std::move(head)};
    script.drip = std::move(drip);
    script.drips = 30;
    script.drip_interval = 100ms;
    script.tail = std::move(tail);
    return script;
}

// The 102 responses would be followed by a valid 200 after three seconds, so without the
// one-second total deadline this request would succeed. The 3 s limit on each wait never comes
// into play, as something arrives every 100 ms.
TEST(LimitsTest, EndlessInterimResponsesFailAtTheTotalDeadline) {
    RawServer server;
    server.answer("/p", dripping("", "HTTP/1.1 102 Processing\r\n\r\n",
                                 raw_response("HTTP/1.1 200 OK", {{"Content-Length", "2"}}, "ok")));

    EXPECT_THROW(_request(server.url("/p"), "GET", SHORT_TIMEOUT * 10, false, {1, 0, 0}),
                 RequestError);
}

TEST(LimitsTest, ATrickleOfABodyFailsBelowTheMinimumRate) {
    RawServer server;
    server.answer("/t",
                  dripping(raw_response("HTTP/1.1 200 OK", {{"Content-Length", "30"}}), "x", ""));

    // The head arrives at once, so _request succeeds and the rate limit acts later, during
    // read_all(): about 10 bytes a second against a minimum of 1024.
    const auto response =
        _request(server.url("/t"), "GET", SHORT_TIMEOUT * 10, false, {0, 1024, 1});
    EXPECT_THROW(response->read_all(), RequestError);
}

// ---- Redirects ----

struct RedirectCase {
    int status;
    const char* method;
};

class RedirectTest : public ::testing::TestWithParam<RedirectCase> {};

// The hop and the final answer carry different ETags, so a header left over from the hop would
// show. The second recorded request proves that the method and the User-Agent are sent again.
TEST_P(RedirectTest, FollowsKeepingMethodAndHeadersAndShowsOnlyTheFinalResponse) {
    const auto [status, method] = GetParam();
    TestServer server;
    server.answer("/start", {status, {{"Location", "/final"}, {"ETag", "\"hop\""}}, {}});
    server.answer("/final", {200, {{"ETag", "\"final\""}}, "package"});

    const auto response = _request(server.url("/start"), method, SHORT_TIMEOUT * 10);
    EXPECT_EQ(response->status_code(), 200);
    EXPECT_EQ(response->header("ETag"), "\"final\"");
    // A HEAD response has no body, even though the server has one scripted for the path.
    EXPECT_EQ(response->read_all(), std::string(method) == "GET" ? "package" : "");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, method);
    EXPECT_EQ(requests[1].method, method);
    EXPECT_EQ(requests[1].path, "/final");
    EXPECT_EQ(requests[1].header("User-Agent"), "mg/0.2.0");
}

INSTANTIATE_TEST_SUITE_P(Statuses, RedirectTest,
                         ::testing::Values(RedirectCase{301, "GET"}, RedirectCase{301, "HEAD"},
                                           RedirectCase{302, "GET"}, RedirectCase{302, "HEAD"},
                                           RedirectCase{303, "GET"}, RedirectCase{303, "HEAD"},
                                           RedirectCase{307, "GET"}, RedirectCase{307, "HEAD"},
                                           RedirectCase{308, "GET"}, RedirectCase{308, "HEAD"}),
                         [](const auto& item) {
                             // Gives names such as GET301, which differ for each pair of method
                             // and status.
                             return std::string(item.param.method) +
                                    std::to_string(item.param.status);
                         });

TEST(RedirectLimitTest, TenRedirectsAreFollowedAndAnEleventhFails) {
    TestServer server;
    // Builds /hop0 to /hop10, each pointing to the next. Starting at /hop1 takes ten redirects to
    // reach /hop11, starting at /hop0 takes eleven.
    for (int hop = 0; hop < 11; ++hop) {
        server.redirect("/hop" + std::to_string(hop), 302, "/hop" + std::to_string(hop + 1));
    }
    server.answer("/hop11", {200, {}, "end"});

    EXPECT_EQ(_request(server.url("/hop1"))->read_all(), "end");
    EXPECT_THROW(_request(server.url("/hop0")), RequestError);
}

TEST(RedirectLimitTest, ALoopFails) {
    TestServer server;
    server.redirect("/loop", 307, "/loop");
    EXPECT_THROW(_request(server.url("/loop"), "HEAD"), RequestError);
    // One original request and at most ten followed redirects make eleven.
    EXPECT_LE(server.count("HEAD", "/loop"), 11u);
}

// ---- URLs ----

class RefusedUrlTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RefusedUrlTest, IsARequestFailure) {
    EXPECT_THROW(_request(GetParam(), "GET", SHORT_TIMEOUT), RequestError);
}

// The first three name schemes other than HTTP; the file URL often exists on Linux, so a client
// that allowed the scheme could read it. The rest lack a scheme, a host or both, and must not be
// completed by guessing.
INSTANTIATE_TEST_SUITE_P(Urls, RefusedUrlTest,
                         ::testing::Values("file:///etc/hostname", "ftp://127.0.0.1:1/x",
                                           "gopher://127.0.0.1:1/", "localhost:1/x", "", "http://",
                                           "not a url"));

// Shares its suite name with the parameterised tests without a clash, because those are registered
// under the prefix "Urls/".
TEST(RefusedUrlTest, NothingListeningIsARequestFailure) {
    EXPECT_THROW(_request("http://127.0.0.1:1/", "GET", SHORT_TIMEOUT), RequestError);
}

// ---- Time-outs ----

TEST(TimeoutTest, ASilentServerFailsAfterTheTimeout) {
    TestServer server;
    server.stall("/slow", 10s);

    const auto start = std::chrono::steady_clock::now();
    try {
        _request(server.url("/slow"), "HEAD", SHORT_TIMEOUT);
        FAIL() << "no failure";
    } catch (const RequestError& failure) {
        EXPECT_NE(std::string(failure.what()).find("Timeout"), std::string::npos) << failure.what();
    }
    const double waited = seconds_since(start);
    // The lower bound, 0.27 s, leaves some room for timer inaccuracy and shows that the client did
    // wait. The upper one is well below the 10 s stall, so it was the client that gave up.
    EXPECT_GE(waited, SHORT_TIMEOUT * 0.9);
    EXPECT_LT(waited, 5.0);
}

TEST(TimeoutTest, AHandshakeThatNeverEndsFailsAfterTheTimeout) {
    RawServer server;  // takes the connection but speaks no TLS
    // substr(4) drops "http" and keeps "://" with the host and port.
    const std::string url = "https" + server.url("/").substr(4);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(_request(url, "GET", SHORT_TIMEOUT), RequestError);
    EXPECT_LT(seconds_since(start), 5.0);
}

TEST(TimeoutTest, ABodyThatStopsComingFailsTheRead) {
    RawServer server;
    // Sends 3 of 10 bytes and then holds the connection open, so only the timeout can end the
    // read.
    server.answer("/part",
                  RawServer::Script{
                      raw_response("HTTP/1.1 200 OK", {{"Content-Length", "10"}}, "abc"), 0, 10s});

    const auto response = _request(server.url("/part"), "GET", SHORT_TIMEOUT);
    // Started after _request has returned, so that it measures the read alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(response->read(10), RequestError);
    EXPECT_LT(seconds_since(start), 5.0);
}

// Six gaps of 100 ms add up to 600 ms, twice the timeout, yet each gap stays below 300 ms. The
// final check on the elapsed time makes sure that the exchange really did outlast the timeout.
TEST(TimeoutTest, BoundsEachWaitNotTheWholeExchange) {
    TestServer server;
    server.handle("/trickle", [&server](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [&server](std::size_t, httplib::DataSink& sink) {
                                                  for (int i = 0; i < 6; ++i) {
                                                      server.log().sleep_unless_stopped(100ms);
                                                      if (!sink.write("x", 1)) return false;
                                                  }
                                                  // Sends the closing chunk; without it the client
                                                  // could not tell that the body is complete.
                                                  sink.done();
                                                  return true;
                                              });
    });

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(_request(server.url("/trickle"), "GET", SHORT_TIMEOUT)->read_all(), "xxxxxx");
    EXPECT_GT(seconds_since(start), SHORT_TIMEOUT);
}

class DefaultTimeoutTest : public ::testing::TestWithParam<std::optional<double>> {};

// Zero must not mean "no time" (nor "no time-out"): it is the 30-second default.
TEST_P(DefaultTimeoutTest, AbsentOrZeroOutlastsAShortSilence) {
    TestServer server;
    // The silence of 500 ms is longer than SHORT_TIMEOUT but far shorter than the default.
    server.stall("/slow", 500ms, {200, {}, "late"});
    EXPECT_EQ(_request(server.url("/slow"), "GET", GetParam())->read_all(), "late");
}

INSTANTIATE_TEST_SUITE_P(Timeouts, DefaultTimeoutTest,
                         ::testing::Values(std::nullopt, std::optional<double>(0.0)));

// ---- The body ----

TEST(BodyTest, AReadWaitsForAsManyBytesAsAskedUntilTheEnd) {
    TestServer server;
    // 10 * 1000 = 10000 bytes, which reads of 4096 split into 4096, 4096 and 1808. The reads cross
    // chunk boundaries, a short one comes just at the end, and an empty one means that the body is
    // over.
    server.chunked("/c", std::vector<std::string>(10, std::string(1000, 'c')));

    const auto response = _request(server.url("/c"));
    EXPECT_EQ(response->header("Content-Length"), "");
    EXPECT_EQ(response->read(4096).size(), 4096u);
    EXPECT_EQ(response->read(4096).size(), 4096u);
    EXPECT_EQ(response->read(4096).size(), 1808u);
    EXPECT_EQ(response->read(4096), "");
}

// A connection that closes early first yields what arrived, and the next read throws. A caller
// must therefore read on until it gets an empty string or an exception: a short read alone does
// not prove that the body is whole.
TEST(BodyTest, ABodyCutShortOfItsLengthFailsAfterTheBytesThatCame) {
    RawServer server;
    server.answer("/cut", raw_response("HTTP/1.1 200 OK", {{"Content-Length", "100"}}, "abc"));

    const auto response = _request(server.url("/cut"), "GET", SHORT_TIMEOUT * 10);
    EXPECT_EQ(response->read(100), "abc");
    EXPECT_THROW(response->read(100), RequestError);

    EXPECT_THROW(_request(server.url("/cut"), "GET", SHORT_TIMEOUT * 10)->read_all(), RequestError);
}

TEST(BodyTest, CloseDropsTheConnectionWithoutDrainingTheBody) {
    RawServer server;
    constexpr std::uint64_t size = 64 << 20;
    // The head is followed by 64 MiB of filler, the letter x, which the server goes on sending
    // until the client drops the connection.
    server.answer(
        "/big",
        RawServer::Script{
            raw_response("HTTP/1.1 200 OK", {{"Content-Length", std::to_string(size)}}), size});

    const auto response = _request(server.url("/big"));
    EXPECT_EQ(response->read(10), "xxxxxxxxxx");
    response->close();

    const auto deliveries = server.wait_for_deliveries(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].cut_by_client);
    // Half the size leaves room for data already in the socket buffers when the client closed.
    EXPECT_LT(deliveries[0].bytes_sent, size / 2);
}

// ---- HTTPS ----

struct TlsOptionsCase {
    const char* backend;
    bool exact_trust;
    long expected;
};

// The choice depends on the backend's name passed in, so the Schannel rows can be checked on every
// platform. With an exact bundle, OpenSSL must not get the native-store option, which would accept
// the system's authorities besides those in the bundle.
TEST(TlsOptions, SchannelChecksRevocationOnlyAsFarAsTheServerCanBeReached) {
    const TlsOptionsCase cases[] = {
        {"Schannel", false, CURLSSLOPT_REVOKE_BEST_EFFORT},
        {"Schannel", true, CURLSSLOPT_REVOKE_BEST_EFFORT},
#ifdef _WIN32
        {"OpenSSL/3.0.11", false, CURLSSLOPT_NATIVE_CA},
#else
        {"OpenSSL/3.0.11", false, 0},
#endif
        {"OpenSSL/3.0.11", true, 0},
    };
    for (const TlsOptionsCase& c : cases) {
        EXPECT_EQ(tls_options_for(c.backend, c.exact_trust), c.expected)
            << c.backend << (c.exact_trust ? " with a bundle" : " with the system store");
    }
}

// Makes the test authority trusted for each test and takes that back afterwards. TearDown also
// runs when a test has failed, so the override does not leak into later tests.
class HttpsTest : public ::testing::Test {
  protected:
    void SetUp() override { set_ca_bundle_override(test::test_data_file("test-ca-cert.pem")); }
    void TearDown() override { set_ca_bundle_override({}); }

    // The name selects the certificate. The caller owns the server and has to keep it alive while
    // requests are made.
    static std::unique_ptr<TestServer> serve(const std::string& name) {
        return test::tls_test_server(name, "/v", {200, {}, "secret"});
    }
};

TEST_F(HttpsTest, ATrustedCertificateForTheHostWorks) {
    const auto server = serve("localhost");
    EXPECT_EQ(_request(server->url("/v"), "GET", SHORT_TIMEOUT * 10)->read_all(), "secret");
    // The certificate must be valid for the host that url() uses and for the name localhost.
    const std::string by_name = "https://localhost:" + std::to_string(server->port()) + "/v";
    EXPECT_EQ(_request(by_name, "GET", SHORT_TIMEOUT * 10)->read_all(), "secret");
}

TEST_F(HttpsTest, ACertificateFromAnUntrustedAuthorityIsRefused) {
    const auto server = serve("other-localhost");
    EXPECT_THROW(_request(server->url("/v"), "GET", SHORT_TIMEOUT * 10), RequestError);
    // The refusal happens in the handshake, before the request with its path and headers is sent.
    EXPECT_TRUE(server->requests().empty());
}

// Checks the host name in the certificate; here too, nothing may have been requested.
TEST_F(HttpsTest, ACertificateForAnotherHostIsRefused) {
    const auto server = serve("wrong-host");
    EXPECT_THROW(_request(server->url("/v"), "GET", SHORT_TIMEOUT * 10), RequestError);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpsTest, WithoutTheOverrideTheTestAuthorityIsNotTrusted) {
    if (test::running_under_wine()) {
        GTEST_SKIP() << "Wine's Schannel accepts a certificate from an unknown authority when "
                        "checking against the system store; only exact trust (an embedded "
                        "bundle) verifies under Wine";
    }
    const auto server = serve("localhost");
    // The same certificate is accepted while the override is set, so clearing it isolates the
    // override as the source of trust.
    set_ca_bundle_override({});
    EXPECT_THROW(_request(server->url("/v"), "GET", SHORT_TIMEOUT * 10), RequestError);
}

TEST_F(HttpsTest, ARedirectFromHttpsToHttpIsRefused) {
    const auto secure = serve("localhost");
    TestServer plain;
    // A reachable, successful answer, so a client that followed the redirect would get a body
    // instead of an exception; the zero count below shows that it never asked.
    plain.answer("/final", {200, {}, "downgraded"});
    secure->redirect("/start", 302, plain.url("/final"));

    EXPECT_THROW(_request(secure->url("/start"), "GET", SHORT_TIMEOUT * 10), RequestError);
    EXPECT_EQ(plain.count("GET", "/final"), 0u);
}

// The opposite direction is allowed, and the certificate override applies to the second hop as
// well.
TEST_F(HttpsTest, ARedirectFromHttpToHttpsIsFollowed) {
    const auto secure = serve("localhost");
    TestServer plain;
    plain.redirect("/start", 301, secure->url("/v"));

    EXPECT_EQ(_request(plain.url("/start"), "GET", SHORT_TIMEOUT * 10)->read_all(), "secret");
}

}  // namespace
}  // namespace mossgate
