#include "bootstrap/update/response_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace mossgate {
namespace {

// Feeds the text line by line, as the HTTP client hands it over.
ResponseHead head_of(std::string_view text) {
    ResponseHead head;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        const std::size_t length = feed == std::string_view::npos ? text.size() : feed + 1;
        head.take_line(text.substr(0, length));
        text.remove_prefix(length);
    }
    return head;
}

struct HeadCase {
    const char* name;
    std::string_view text;
    long status;
    std::string reason;
    HeaderList headers;
    bool final;
};

class ResponseHeadLines : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ResponseHeadLines, StatusReasonHeadersAndFinality) {
    const ResponseHead head = head_of(GetParam().text);
    EXPECT_TRUE(head.ended());
    EXPECT_EQ(head.status(), GetParam().status);
    EXPECT_EQ(head.reason(), GetParam().reason);
    EXPECT_EQ(head.headers(), GetParam().headers);
    EXPECT_EQ(head.is_final(), GetParam().final);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ResponseHeadLines,
    ::testing::Values(
        HeadCase{"LaterStatusLineStartsAfresh",
                 "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\nETag: \"e\"\r\n\r\n",
                 200,
                 "OK",
                 {{"ETag", "\"e\""}},
                 true},
        HeadCase{"FoldedLineJoinsTheHeaderBefore",
                 "HTTP/1.1 200 OK\r\nX-A: a\r\n\tb\r\n\r\n",
                 200,
                 "OK",
                 {{"X-A", "a\tb"}},
                 true},
        HeadCase{"FoldedLineWithNothingBeforeIsDropped",
                 "HTTP/1.1 200 OK\r\n b\r\n\r\n",
                 200,
                 "OK",
                 {},
                 true},
        HeadCase{"LineWithoutColonIsNoHeader",
                 "HTTP/1.1 200 OK\r\nnonsense\r\nA:\r\n\r\n",
                 200,
                 "OK",
                 {{"A", ""}},
                 true},
        HeadCase{"BareLineFeeds",
                 "HTTP/1.1 404 Not Found\nA: b\n\n",
                 404,
                 "Not Found",
                 {{"A", "b"}},
                 true},
        HeadCase{"NoCodeLeavesTheStatusOpen", "HTTP/1.1\r\n\r\n", 0, "", {}, true},
        HeadCase{"Latin1BytesBecomeUtf8",
                 "HTTP/1.1 200 \xC4\r\nETag: \xFF\r\n\r\n",
                 200,
                 "\xC3\x84",
                 {{"ETag", "\xC3\xBF"}},
                 true},
        HeadCase{
            "InterimIsNotFinal", "HTTP/1.1 103 Early Hints\r\n\r\n", 103, "Early Hints", {}, false},
        HeadCase{"RedirectWithLocationIsNotFinal",
                 "HTTP/1.1 308 P\r\nlocation: /b\r\n\r\n",
                 308,
                 "P",
                 {{"location", "/b"}},
                 false},
        HeadCase{"RedirectWithBlankLocationIsFinal",
                 "HTTP/1.1 302 F\r\nLocation: \t\r\n\r\n",
                 302,
                 "F",
                 {{"Location", "\t"}},
                 true},
        HeadCase{"NotFollowedRedirectIsFinal",
                 "HTTP/1.1 300 M\r\nLocation: /b\r\n\r\n",
                 300,
                 "M",
                 {{"Location", "/b"}},
                 true}),
    [](const auto& head_case) { return std::string(head_case.param.name); });

TEST(ResponseHeadLookup, FirstOfTheNameInAnyCaseOrTheFallback) {
    const ResponseHead head = head_of("HTTP/1.1 200 OK\r\nEtag: one\r\nETAG: two\r\n\r\n");
    EXPECT_EQ(head.header("etag"), "one");
    EXPECT_EQ(head.header("ETag", "none"), "one");
    EXPECT_EQ(head.header("Content-Length", "none"), "none");
    EXPECT_EQ(head.header("Content-Length"), "");
}

}  // namespace
}  // namespace mossgate
