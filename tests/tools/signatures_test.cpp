// Signed publishing: a signature made beforehand, its version and the key players trust.
#include "tools/publish_fixture.hpp"

#include <cctype>
#include <functional>

#include "bootstrap/signing/minisign.hpp"

namespace mossgate::publish {
namespace {

TEST_F(SignedPublishTest, ASignatureMadeBeforehandIsPublishedBesideItsPackage) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const fs::path package = packed();
        const fs::path signature =
            keys_.sign(package, legacy, legacy ? "mossgate-version: 2" : "mossgate-version: 1");
        // The key as the .pub file's text or as its key line.
        const std::string key = legacy ? read_file(keys_.pub_file()) : keys_.key_line();
        const PublishSummary summary =
            publish(package, legacy ? "2" : "1", web_, PackageSignature{signature, key});

        EXPECT_EQ(summary.signature, served_signature_);
        EXPECT_EQ(read_file(package_), read_file(package));
        EXPECT_EQ(read_file(served_signature_), read_file(signature));
        EXPECT_TRUE(keys_.minisign_accepts(package_, served_signature_));
        EXPECT_EQ(names_of(read_package(package_)), std::vector<std::string>{"launcher.py"});
        EXPECT_EQ(read_json(web_ / "mossgate" / "app-version")["version"], legacy ? "2" : "1");
    }
}

TEST_F(SignedPublishTest, AnUnsignedPublishRemovesAStaleSignatureOnlyWhenAskedTo) {
    const fs::path package = packed();
    publish(package, "1", web_,
            PackageSignature{keys_.sign(package, false, "mossgate-version: 1"), keys_.key_line()});
    ASSERT_TRUE(fs::exists(served_signature_));
    // Players of a signed build would refuse every package from now on.
    const auto before = snapshot(web_);
    try {
        publish(app_, "2", web_);
        ADD_FAILURE() << "published unsigned over a signed web root";
    } catch (const PublishError& error) {
        EXPECT_NE(std::string(error.what()).find("--unsigned"), std::string::npos);
    }
    EXPECT_EQ(snapshot(web_), before);

    PublishOptions on_purpose;
    on_purpose.unsigned_on_purpose = true;
    publish(app_, "2", web_, std::nullopt, on_purpose);
    EXPECT_FALSE(fs::exists(served_signature_));
    std::vector<std::string> published;
    for (const auto& [name, content] : snapshot(web_ / "mossgate")) published.push_back(name);
    EXPECT_EQ(published,
              (std::vector<std::string>{"app-version", "launcher-version", "mg-app.zip"}));
}

TEST_F(SignedPublishTest, ASignatureThatDoesNotVerifyPublishesNothing) {
    const fs::path package = packed();
    publish(package, "1", web_,
            PackageSignature{keys_.sign(package, false, "mossgate-version: 1"), keys_.key_line()});
    const auto before = snapshot(web_);
    write_file(app_ / "launcher.py", "print('version 2')\n");
    const fs::path package2 = packed("pkg2.zip");

    const auto sign_with = [](const test::MinisignKeys& keys, const fs::path& file,
                              const fs::path& sig,
                              const std::string& comment = "mossgate-version: 2") {
        return keys.sign(file, false, comment, sig);
    };
    const std::vector<std::pair<const char*, std::function<PackageSignature()>>> cases = {
        {"signed by another key",
         [&] {
             return PackageSignature{sign_with(other_keys_, package2, tmp_ / "s1"),
                                     keys_.key_line()};
         }},
        {"signature of the previous package",
         [&] {
             return PackageSignature{sign_with(keys_, package, tmp_ / "s2"), keys_.key_line()};
         }},
        {"signature file cut short",
         [&] {
             const fs::path sig = sign_with(keys_, package2, tmp_ / "s3");
             write_file(sig, read_file(sig).substr(0, 120));
             return PackageSignature{sig, keys_.key_line()};
         }},
        {"signature file far too large",
         [&] {
             const fs::path sig = sign_with(keys_, package2, tmp_ / "s4");
             write_file(sig, read_file(sig) + std::string(100000, '#'));
             return PackageSignature{sig, keys_.key_line()};
         }},
        {"signature file missing",
         [&] {
             return PackageSignature{tmp_ / "absent.minisig", keys_.key_line()};
         }},
        // Clients record the version the signature names: it must be the one published.
        {"no version in the trusted comment",
         [&] {
             return PackageSignature{sign_with(keys_, package2, tmp_ / "s6", ""), keys_.key_line()};
         }},
        {"signed for another version",
         [&] {
             return PackageSignature{sign_with(keys_, package2, tmp_ / "s7", "mossgate-version: 1"),
                                     keys_.key_line()};
         }},
        {"public key malformed",
         [&] {
             return PackageSignature{sign_with(keys_, package2, tmp_ / "s5"), "RWQnot-a-key"};
         }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(publish(package2, "2", web_, make()), PublishError);
        EXPECT_EQ(snapshot(web_), before);
    }
    // A folder is packed at publish time: no signature can have been made over it.
    EXPECT_THROW(publish(app_, "2", web_, PackageSignature{tmp_ / "s1", keys_.key_line()}),
                 PublishError);
    EXPECT_EQ(snapshot(web_), before);
    // The signed version ends at the first space, so a version with one cannot be signed.
    const fs::path spaced = sign_with(keys_, package2, tmp_ / "s8", "mossgate-version: 2 beta");
    EXPECT_THROW(publish(package2, "2 beta", web_, PackageSignature{spaced, keys_.key_line()}),
                 PublishError);
    EXPECT_EQ(snapshot(web_), before);
    // Text after the version and a space is the vendor's own.
    const fs::path noted = sign_with(keys_, package2, tmp_ / "s9", "mossgate-version: 2 from CI");
    publish(package2, "2", web_, PackageSignature{noted, keys_.key_line()});
    EXPECT_EQ(read_file(served_signature_), read_file(noted));
}

// Players trust one key: a package signed with another, even with that key's own .pub given,
// is refused unless the vendor names the new key on purpose.
TEST_F(SignedPublishTest, ThePublishedKeyIdIsThePlayersKeyId) {
    const fs::path package = packed();
    const auto signature = [&](const test::MinisignKeys& keys, const std::string& version) {
        return PackageSignature{
            keys.sign(package, false, "mossgate-version: " + version, tmp_ / (version + ".sig")),
            keys.key_line()};
    };
    const PublishSummary first = publish(package, "1", web_, signature(keys_, "1"));
    EXPECT_EQ(first.key_id, key_id_of(keys_));
    EXPECT_NE(first.key_id.front(), '0');  // minisign prints no leading zeros

    struct Case {
        const char* what;
        const test::MinisignKeys& keys;
        std::string expect_key_id;
        const char* refusal;  // nullptr: published
    };
    const std::string other_id = key_id_of(other_keys_);
    std::string lower_id = other_id;
    for (char& c : lower_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<Case> cases = {
        {"another key than the one served", other_keys_, "", "--expect-key-id"},
        {"another key than the one expected", other_keys_, key_id_of(keys_), "not the expected"},
        {"the served key", keys_, "", nullptr},
        {"the served key, expected", keys_, key_id_of(keys_), nullptr},
        {"a new key named on purpose, any letter case", other_keys_, lower_id, nullptr},
        {"then the new key is the served one", other_keys_, "", nullptr},
        {"and the old one is refused", keys_, "", "--expect-key-id"},
    };
    int version = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string number = std::to_string(version);
        const auto before = snapshot(web_);
        PublishOptions options;
        if (!c.expect_key_id.empty()) options.expect_key_ids = {c.expect_key_id};
        try {
            const PublishSummary summary =
                publish(package, number, web_, signature(c.keys, number), options);
            EXPECT_EQ(c.refusal, nullptr) << "published";
            EXPECT_EQ(summary.key_id, key_id_of(c.keys));
            ++version;
        } catch (const PublishError& error) {
            ASSERT_NE(c.refusal, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
            EXPECT_EQ(snapshot(web_), before);
        }
    }
}

// minisign prints a key id as the number it is, without leading zeros: --expect-key-id takes it
// so, or with all 16 digits, in either case.
TEST_F(SignedPublishTest, AnExpectedKeyIdIsTheNumberMinisignPrints) {
    give_key_id(keys_, 0x00A1B2C3D4E5F607);
    const fs::path package = packed();
    const std::string printed = key_id_minisign_prints(keys_, other_keys_, package);
    ASSERT_EQ(printed, "A1B2C3D4E5F607");
    ASSERT_EQ(key_id_of(keys_), printed);

    struct Case {
        const char* what;
        std::string expect_key_id;
        const char* refusal;  // nullptr: published
    };
    const std::vector<Case> cases = {
        {"as minisign prints it", printed, nullptr},
        {"in lower case", "a1b2c3d4e5f607", nullptr},
        {"with all 16 digits", "00A1B2C3D4E5F607", nullptr},
        {"with one leading zero, mixed case", "0a1B2c3D4e5F607", nullptr},
        {"another key's id", "A1B2C3D4E5F608", "not the expected A1B2C3D4E5F608"},
        {"another key's id with the same digits in front", "A1B2C3D4E5F6070",
         "has key id A1B2C3D4E5F607, not the expected A1B2C3D4E5F6070"},
        {"17 digits", "000A1B2C3D4E5F607", "1 to 16 hex digits"},
        {"a letter beyond F", "A1B2C3D4E5F6G7", "1 to 16 hex digits"},
        {"with 0x in front", "0xA1B2C3D4E5F607", "1 to 16 hex digits"},
        {"with a space", " A1B2C3D4E5F607", "1 to 16 hex digits"},
        {"with a sign", "+A1B2C3D4E5F607", "1 to 16 hex digits"},
    };
    int version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string number = std::to_string(version);
        const PackageSignature signature{
            keys_.sign(package, false, "mossgate-version: " + number, tmp_ / (number + ".sig")),
            keys_.key_line()};
        PublishOptions options;
        if (!c.expect_key_id.empty()) options.expect_key_ids = {c.expect_key_id};
        const auto before = snapshot(web_);
        try {
            const PublishSummary summary = publish(package, number, web_, signature, options);
            EXPECT_EQ(c.refusal, nullptr) << "published";
            EXPECT_EQ(summary.key_id, printed);
            ++version;
        } catch (const PublishError& error) {
            ASSERT_NE(c.refusal, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
            EXPECT_EQ(snapshot(web_), before);
        }
    }
    // The served signature's id is compared as a number too, and named as minisign names it.
    const std::string number = std::to_string(version);
    try {
        publish(package, number, web_,
                PackageSignature{other_keys_.sign(package, false, "mossgate-version: " + number,
                                                  tmp_ / "other.sig"),
                                 other_keys_.key_line()});
        ADD_FAILURE() << "published with another key than the served one";
    } catch (const PublishError& error) {
        EXPECT_NE(std::string(error.what()).find("signed with key id " + printed),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace mossgate::publish
