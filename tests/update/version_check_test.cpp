#include "bootstrap/update/version_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/platform/program_file.hpp"
#include "bootstrap/shared/bootstrapper_release.hpp"
#include "support/http_server.hpp"

namespace mossgate {
namespace {

using test::RawServer;
using test::TestServer;
using namespace std::chrono_literals;

std::string version_body(const std::string& version) {
    return "{\"version\": \"" + version + "\"}";
}

// ---- One endpoint's body ----

struct BodyCase {
    const char* name;
    std::string body;
    std::optional<std::string> version;  // nothing: the endpoint fails
};

class VersionBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(VersionBodyTest, GivesTheTrimmedVersionOrFails) {
    TestServer server;
    server.answer("/app-version", {200, {{"Content-Type", "text/html"}}, GetParam().body});

    if (GetParam().version) {
        EXPECT_EQ(_fetch_version_json_value(server.url("/app-version")), *GetParam().version);
    } else {
        EXPECT_ANY_THROW(_fetch_version_json_value(server.url("/app-version")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, VersionBodyTest,
    ::testing::Values(
        BodyCase{"Plain", "{\"version\":\"1.4.2\"}", "1.4.2"},
        BodyCase{"ByteOrderMark", "\xEF\xBB\xBF{\"version\":\"1.4.2\"}", "1.4.2"},
        BodyCase{"OtherMembers", "{\"build\":7,\"version\":\"1.4.2\",\"notes\":[1,2]}", "1.4.2"},
        // What builds that know nothing of the bootstrapper's own releases read of a version
        // file that announces one.
        BodyCase{"BootstrapperAnnounced",
                 "{\"version\":\"1.4.2\",\"bootstrapper\":{\"windows-x64\":{\"version\":"
                 "\"0.3.0\"},\"linux-x64\":{\"version\":\"0.3.0\"}}}",
                 "1.4.2"},
        BodyCase{"AsciiPadding", "{\"version\":\" \\t1.4.2\\r\\n \"}", "1.4.2"},
        BodyCase{"UnicodePadding",
                 // U+00A0, U+2003 and U+3000 before, U+2009 and U+2028 after.
                 "{\"version\":\"\xC2\xA0\xE2\x80\x83\xE3\x80\x80"
                 "1.4.2\xE2\x80\x89\xE2\x80\xA8\"}",
                 "1.4.2"},
        BodyCase{"InnerBlankKept", "{\"version\":\" 1.4 beta \"}", "1.4 beta"},
        BodyCase{"List", "[{\"version\":\"1.4.2\"}]", std::nullopt},
        BodyCase{"Text", "\"1.4.2\"", std::nullopt},
        BodyCase{"NumberVersion", "{\"version\":2}", std::nullopt},
        BodyCase{"NullVersion", "{\"version\":null}", std::nullopt},
        BodyCase{"ObjectVersion", "{\"version\":{\"v\":\"1\"}}", std::nullopt},
        BodyCase{"NoVersion", "{\"Version\":\"1.4.2\"}", std::nullopt},
        BodyCase{"ThreeSpaces", "{\"version\":\"   \"}", std::nullopt},
        BodyCase{"UnicodeSpacesOnly", "{\"version\":\"\xC2\xA0\xE3\x80\x80\"}", std::nullopt},
        BodyCase{"InvalidJson", "{\"version\":\"1.4.2\"", std::nullopt},
        BodyCase{"EmptyBody", "", std::nullopt},
        // Valid, but no version answer is that long: a server that sends without end fails
        // at the cap instead of filling memory.
        BodyCase{"AtTheCap",
                 "{\"version\":\"1.4.2\",\"pad\":\"" + std::string(65536 - 28, 'x') + "\"}",
                 "1.4.2"},
        BodyCase{"PastTheCap",
                 "{\"version\":\"1.4.2\",\"pad\":\"" + std::string(65536 - 27, 'x') + "\"}",
                 std::nullopt}),
    [](const auto& item) { return item.param.name; });

TEST(VersionEndpointTest, AsksWithGetAndTheNoCachePair) {
    TestServer server;
    server.answer("/app-version", {200, {}, version_body("1.4.2")});

    _fetch_version_json_value(server.url("/app-version"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].header("Pragma"), "no-cache");
}

TEST(VersionEndpointTest, FollowsARedirectAndReadsTheFinalBody) {
    TestServer server;
    server.redirect("/app-version", 302, "/moved");
    server.answer("/moved", {200, {}, version_body("1.4.2")});

    EXPECT_EQ(_fetch_version_json_value(server.url("/app-version")), "1.4.2");
}

// ---- Comparing with the installed version ----

struct CompareCase {
    const char* name;
    std::optional<std::string> local;
    std::string remote;
    std::string status;
};

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, UpToDateOnlyForTheSameNonEmptyTrimmedText) {
    const CompareCase& c = GetParam();
    TestServer server;
    server.answer("/app-version", {200, {}, version_body(c.remote)});

    const VersionCheckResult result =
        check_for_updates_at(c.local, {server.url("/app-version"), server.url("/launcher")});
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.remoteVersion.has_value());
    EXPECT_EQ(server.count("GET", "/launcher"), 0u) << "the second endpoint was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CompareTest,
    ::testing::Values(CompareCase{"Same", "1.4.2", "1.4.2", "up_to_date"},
                      CompareCase{"BlanksAround", " 1.4.2 ", "1.4.2 ", "up_to_date"},
                      CompareCase{"UnicodeBlanks",
                                  "\xE3\x80\x80"
                                  "1.4.2\xC2\xA0",
                                  "1.4.2", "up_to_date"},
                      CompareCase{"Older", "1.4.2", "1.4.1", "update_available"},
                      CompareCase{"Longer", "1.4.2", "1.4.2-beta", "update_available"},
                      CompareCase{"LetterMore", "1.4.2", "V1.4.2", "update_available"},
                      CompareCase{"CaseOnly", "1.4.2-rc", "1.4.2-RC", "update_available"},
                      CompareCase{"EmptyLocal", "", "1.4.2", "update_available"},
                      CompareCase{"BlankLocal", "  ", "1.4.2", "update_available"},
                      CompareCase{"NoLocal", std::nullopt, "1.4.2", "update_available"}),
    [](const auto& item) { return item.param.name; });

TEST(CompareTest, GivesTheRemoteVersionTrimmed) {
    TestServer server;
    server.answer("/app-version", {200, {}, version_body(" 2.0 ")});
    const auto result = check_for_updates_at("1.0", {server.url("/app-version")});
    EXPECT_EQ(result.remoteVersion, "2.0");
}

// ---- Two endpoints ----

TEST(EndpointOrderTest, AFailedFirstEndpointFallsToTheSecond) {
    TestServer first;
    TestServer second;
    first.answer("/app-version", {404, {}, "missing"});
    second.answer("/launcher-version", {200, {}, version_body("1.4.2")});

    const auto result =
        check_for_updates_at("1.4.2", {first.url("/app-version"), second.url("/launcher-version")});
    EXPECT_EQ(result.status, "up_to_date");
    EXPECT_EQ(result.remoteVersion, "1.4.2");
    EXPECT_EQ(first.count("GET", "/app-version"), 1u);
    EXPECT_EQ(second.count("GET", "/launcher-version"), 1u);
}

TEST(EndpointOrderTest, TheBootstrapperAnnouncedIsThisPlatformsFromTheAnswerThatGaveTheVersion) {
    const std::string other = PROGRAM_PLATFORM == WINDOWS_X64_PLATFORM
                                  ? std::string(LINUX_X64_PLATFORM)
                                  : std::string(WINDOWS_X64_PLATFORM);
    TestServer first;
    TestServer second;
    // The first answer fails; the second gives the version and the announcement.
    first.answer("/app-version", {200,
                                  {},
                                  R"({"bootstrapper": {")" + std::string(PROGRAM_PLATFORM) +
                                      R"(": {"version": "8.0.0"}}})"});
    second.answer("/launcher-version",
                  {200,
                   {},
                   R"({"version": "1.4.2", "bootstrapper": {")" + std::string(PROGRAM_PLATFORM) +
                       R"(": {"version": "0.3.0"}, ")" + other + R"(": {"version": "0.9.0"}}})"});
    const auto result =
        check_for_updates_at("1.4.2", {first.url("/app-version"), second.url("/launcher-version")});
    EXPECT_EQ(result.remoteVersion, "1.4.2");
    EXPECT_EQ(result.bootstrapper_version, "0.3.0");

    // Only the other platform's release, or none: nothing for this build.
    second.answer("/launcher-version", {200,
                                        {},
                                        R"({"version": "1.4.2", "bootstrapper": {")" + other +
                                            R"(": {"version": "0.9.0"}}})"});
    EXPECT_EQ(check_for_updates_at("1.4.2", {second.url("/launcher-version")}).bootstrapper_version,
              std::nullopt);
    second.answer("/launcher-version", {200, {}, version_body("1.4.2")});
    EXPECT_EQ(check_for_updates_at("1.4.2", {second.url("/launcher-version")}).bootstrapper_version,
              std::nullopt);
}

TEST(EndpointOrderTest, BothFailingGivesCheckFailedAfterOneAttemptEach) {
    TestServer server;
    server.answer("/app-version", {200, {}, "[\"1.4.2\"]"});
    server.answer("/launcher-version", {200, {}, version_body("   ")});

    const auto result = check_for_updates_at(
        "1.4.2", {server.url("/app-version"), server.url("/launcher-version")});
    EXPECT_EQ(result.status, "check_failed");
    EXPECT_FALSE(result.remoteVersion.has_value());
    EXPECT_EQ(server.requests().size(), 2u);
}

// Each endpoint gets a byte every 100 ms, well within each wait, for three seconds.
TEST(EndpointOrderTest, ATrickleOnBothFailsAtTheTotalDeadline) {
    RawServer server;
    RawServer::Script trickle{test::raw_response("HTTP/1.1 200 OK", {{"Content-Length", "30"}})};
    trickle.drip = " ";
    trickle.drips = 30;
    trickle.drip_interval = 100ms;
    server.answer("/app-version", trickle);
    server.answer("/launcher-version", trickle);

    const auto result = check_for_updates_at(
        "1.4.2", {server.url("/app-version"), server.url("/launcher-version")}, {1, 0, 0});
    EXPECT_EQ(result.status, "check_failed");
}

TEST(EndpointOrderTest, UnreachableAndMalformedEndpointsNeverThrow) {
    EXPECT_NO_THROW({
        const auto result =
            check_for_updates_at("1.4.2", {"http://127.0.0.1:1/app-version", "file:///etc/x", ""});
        EXPECT_EQ(result.status, "check_failed");
        EXPECT_FALSE(result.remoteVersion.has_value());
    });
}

}  // namespace
}  // namespace mossgate
