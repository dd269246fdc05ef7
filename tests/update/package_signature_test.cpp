// Where the package's signature is fetched from and how: the same rules as every request,
// and never more than a signature's worth of bytes read.

#include "bootstrap/update/package_signature.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/update/http.hpp"
#include "support/http_server.hpp"

namespace mossgate {
namespace {

using test::raw_response;
using test::RawServer;
using test::Reply;
using test::TestServer;

TEST(SignatureUrl, MinisigGoesAfterThePathBeforeQueryAndFragment) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://updates.example.com/mossgate/mg-app.zip",
         "https://updates.example.com/mossgate/mg-app.zip.minisig"},
        {"https://cdn.example.com:8443/p/mg-app.zip?token=a%20b&x=1",
         "https://cdn.example.com:8443/p/mg-app.zip.minisig?token=a%20b&x=1"},
        {"https://player:secret@host/dir%2Fname/%D0%B8%D0%B3%D1%80%D0%B0.zip#part",
         "https://player:secret@host/dir%2Fname/%D0%B8%D0%B3%D1%80%D0%B0.zip.minisig#part"},
        {"http://127.0.0.1:8080/mg-app", "http://127.0.0.1:8080/mg-app.minisig"},
    };
    for (const auto& [package, signature] : cases) {
        EXPECT_EQ(signature_url(package), signature) << package;
    }
    for (const char* refused : {"not a url", "https://host", "https://host?x=1"}) {
        EXPECT_THROW(signature_url(refused), RequestError) << refused;
    }
}

TEST(FetchSignature, ReadsASignatureWhole) {
    TestServer server;
    const std::string text(MINISIGN_SIGNATURE_MAX_BYTES, 's');
    server.answer("/sig", Reply{200, {}, text});
    EXPECT_EQ(fetch_signature(server.url("/sig")), text);
}

TEST(FetchSignature, AnHttpFailureIsAFailure) {
    TestServer server;
    EXPECT_THROW(fetch_signature(server.url("/missing.minisig")), HttpStatusError);
}

// A server that sends an endless signature: the reader stops one byte past the limit and
// hangs up, with or without a length announced.
TEST(FetchSignature, StopsReadingPastTheLimit) {
    constexpr std::uint64_t huge = 200ULL << 20;
    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "Content-Length" : "until the connection closes");
        RawServer server;
        test::HeaderPairs headers;
        if (with_length) headers.emplace_back("Content-Length", std::to_string(huge));
        server.answer("/sig", RawServer::Script{raw_response("HTTP/1.1 200 OK", headers), huge});
        EXPECT_THROW(fetch_signature(server.url("/sig")), SignatureError);
        const auto deliveries = server.wait_for_deliveries(1);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_TRUE(deliveries[0].cut_by_client);
        EXPECT_LT(deliveries[0].bytes_sent, huge / 4);
    }
}

class FetchSignatureTls : public ::testing::Test {
  protected:
    void SetUp() override { set_ca_bundle_override(test::test_data_file("test-ca-cert.pem")); }
    void TearDown() override { set_ca_bundle_override({}); }

    static std::unique_ptr<TestServer> serve(const std::string& name) {
        return test::tls_test_server(name, "/mg-app.zip.minisig", {200, {}, "signature text"});
    }

    std::unique_ptr<TestServer> origin = serve("localhost");
};

TEST_F(FetchSignatureTls, RedirectsAreFollowedUnderTheSameRules) {
    const auto trusted_elsewhere = serve("localhost");
    origin->redirect("/to-trusted.minisig", 302, trusted_elsewhere->url("/mg-app.zip.minisig"));
    EXPECT_EQ(fetch_signature(origin->url("/to-trusted.minisig")), "signature text");

    TestServer plain;
    plain.answer("/mg-app.zip.minisig", {200, {}, "signature text"});
    origin->redirect("/to-plain.minisig", 302, plain.url("/mg-app.zip.minisig"));
    EXPECT_THROW(fetch_signature(origin->url("/to-plain.minisig")), RequestError);
    EXPECT_EQ(plain.count("GET", "/mg-app.zip.minisig"), 0u);

    const auto untrusted = serve("other-localhost");
    origin->redirect("/to-untrusted.minisig", 302, untrusted->url("/mg-app.zip.minisig"));
    EXPECT_THROW(fetch_signature(origin->url("/to-untrusted.minisig")), RequestError);
    EXPECT_TRUE(untrusted->requests().empty());
}

TEST_F(FetchSignatureTls, SendsTheFixedHeaders) {
    fetch_signature(origin->url("/mg-app.zip.minisig"));
    const auto requests = origin->requests();
    ASSERT_EQ(requests.size(), 1u);
    for (const auto& [name, value] : HTTP_HEADERS()) {
        EXPECT_EQ(requests[0].header(name), value) << name;
    }
}

TEST(SignedVersion, IsTheWordAfterThePrefixOfTheTrustedComment) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"mossgate-version: 2.0.0", "2.0.0"},
        {"mossgate-version: 2.0.0 built by CI", "2.0.0"},
        {"mossgate-version: 2.0.0\tnightly", "2.0.0"},
        {"mossgate-version: версия-3", "версия-3"},
        {"mossgate-version: ", std::nullopt},
        {"mossgate-version:  2.0.0", std::nullopt},
        {"mossgate-version:2.0.0", std::nullopt},
        {"Mossgate-Version: 2.0.0", std::nullopt},
        {" mossgate-version: 2.0.0", std::nullopt},
        {"timestamp:1700000000\tfile:mg-app.zip\thashed", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [comment, version] : cases) {
        EXPECT_EQ(signed_version(comment), version) << comment;
    }
}

}  // namespace
}  // namespace mossgate
