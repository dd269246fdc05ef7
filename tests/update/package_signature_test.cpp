// Where the package's signature is fetched from and how: the same rules as every request,
// never more than a signature's worth of bytes read, and the signatures beside a file looked
// through in order until a trusted key's is found.

#include "bootstrap/update/package_signature.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/update/http.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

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

TEST(SignatureUrls, TheFilesOwnFirstThenOnePerTrustedKeyInTheListsOrder) {
    MinisignPublicKey first;
    first.key_id = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    MinisignPublicKey second;
    second.key_id = {0xAB, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(signature_urls("https://cdn.example.com/p/mg-app.zip?token=1", {second, first}),
              (std::vector<std::string>{
                  "https://cdn.example.com/p/mg-app.zip.minisig?token=1",
                  "https://cdn.example.com/p/mg-app.zip.00000000000000AB.minisig?token=1",
                  "https://cdn.example.com/p/mg-app.zip.0123456789ABCDEF.minisig?token=1"}));
}

// Three key pairs: builds trust some of them, the server serves signatures by some of them.
class TrustedSignatureLookup : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::vector<test::MinisignSigner> signers{test::MinisignSigner(dir / "a"),
                                              test::MinisignSigner(dir / "b"),
                                              test::MinisignSigner(dir / "c")};
    TestServer server;
    std::filesystem::path file = dir / "mg-app.zip";

    void SetUp() override { test::write_file(file, "package bytes"); }

    std::string id(std::size_t signer) const {
        return key_id_text(parse_minisign_public_key(signers[signer].key_line()).key_id);
    }
    std::vector<MinisignPublicKey> trusted(const std::vector<std::size_t>& which) const {
        std::vector<MinisignPublicKey> keys;
        for (const std::size_t signer : which) {
            keys.push_back(parse_minisign_public_key(signers[signer].key_line()));
        }
        return keys;
    }
    // "" for the file's own signature, else the signer whose KEYID file it is.
    std::string path(std::optional<std::size_t> keyed) const {
        return keyed ? "/mg-app.zip." + id(*keyed) + ".minisig" : "/mg-app.zip.minisig";
    }
    void serve(std::optional<std::size_t> at, std::size_t by) {
        server.answer(path(at), Reply{200,
                                      {},
                                      signers[by].signature_text("package bytes", "mg-app.zip",
                                                                 false, "mossgate-version: 1")});
    }
    std::vector<std::string> gets() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) paths.push_back(request.path);
        return paths;
    }
};

constexpr std::size_t A = 0, B = 1, C = 2;
using Keyed = std::optional<std::size_t>;
const Keyed OWN = std::nullopt;

struct LookupCase {
    const char* what;
    std::vector<std::pair<Keyed, std::size_t>> served;  // where, signed by whom
    std::vector<std::size_t> trusted;
    std::vector<Keyed> asked;  // in order
    std::size_t found_by;
};

TEST_F(TrustedSignatureLookup, TheFirstSignatureByATrustedKeyIsTaken) {
    const std::vector<LookupCase> cases = {
        {"own by a trusted key", {{OWN, A}, {A, A}, {B, B}}, {B, A}, {OWN}, A},
        {"own missing: the KEYID files in the list's order", {{B, B}}, {A, B}, {OWN, A, B}, B},
        {"own missing, both served: the list's first", {{A, A}, {B, B}}, {B, A}, {OWN, B}, B},
        {"own by an untrusted key", {{OWN, C}, {B, B}}, {A, B}, {OWN, A, B}, B},
        {"own by the old key, a build with the new one only", {{OWN, A}, {B, B}}, {B}, {OWN, B}, B},
        {"a KEYID file by another key is passed over", {{A, C}, {B, B}}, {A, B}, {OWN, A, B}, B},
    };
    for (const LookupCase& lookup : cases) {
        SCOPED_TRACE(lookup.what);
        const auto before = static_cast<std::ptrdiff_t>(gets().size());
        for (std::size_t signer : {A, B, C}) {
            server.answer(path(signer), Reply{404, {}, ""});
        }
        server.answer(path(OWN), Reply{404, {}, ""});
        for (const auto& [at, by] : lookup.served) serve(at, by);

        const TrustedSignature found =
            fetch_trusted_signature(server.url("/mg-app.zip"), trusted(lookup.trusted));

        EXPECT_EQ(key_id_text(found.key.key_id), id(lookup.found_by));
        EXPECT_EQ(key_id_text(found.signature.key_id), id(lookup.found_by));
        EXPECT_NO_THROW(verify_minisign(found.key, found.signature, file));
        std::vector<std::string> asked;
        for (const Keyed& at : lookup.asked) asked.push_back(path(at));
        const std::vector<std::string> all = gets();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), asked);
    }
    // A file that is no signature is passed over like a missing one.
    server.answer(path(OWN), Reply{200, {}, "not a signature"});
    serve(A, A);
    EXPECT_EQ(
        key_id_text(fetch_trusted_signature(server.url("/mg-app.zip"), trusted({A})).key.key_id),
        id(A));
}

// Nothing trusted anywhere: the refusal of the file's own signature, as a one-key build has
// always logged it.
TEST_F(TrustedSignatureLookup, WithoutATrustedSignatureTheOwnOnesRefusalIsThrown) {
    serve(OWN, C);
    serve(B, C);
    const std::string signed_with = "signed with key " + id(C);
    const std::vector<std::pair<std::vector<std::size_t>, std::string>> cases = {
        {{A}, signed_with + ", not with the trusted key " + id(A)},
        {{A, B}, signed_with + ", not with one of the trusted keys " + id(A) + ", " + id(B)},
    };
    for (const auto& [keys, text] : cases) {
        SCOPED_TRACE(text);
        try {
            fetch_trusted_signature(server.url("/mg-app.zip"), trusted(keys));
            ADD_FAILURE() << "found a trusted signature";
        } catch (const SignatureError& error) {
            EXPECT_EQ(error.what(), text);
        }
    }
    server.answer(path(OWN), Reply{404, {}, ""});
    EXPECT_THROW(fetch_trusted_signature(server.url("/mg-app.zip"), trusted({A, B})),
                 HttpStatusError);
}

// A request that fails other than by its status ends the search: the next file would be
// asked of the same unreachable server.
TEST_F(TrustedSignatureLookup, AFailedRequestEndsTheSearch) {
    server.answer(path(OWN), Reply{404, {}, ""});
    server.redirect(path(A), 302, "http://127.0.0.1:1/unreachable.minisig");
    serve(B, B);
    EXPECT_THROW(fetch_trusted_signature(server.url("/mg-app.zip"), trusted({A, B})), RequestError);
    EXPECT_EQ(server.count("GET", path(B)), 0u);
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
