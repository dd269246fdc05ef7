// Signed publishing: a signature made beforehand, its version and the key players trust.
#include "tools/publish_fixture.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "bootstrap/signing/minisign.hpp"
#include "tools/publish/command.hpp"

namespace mossgate::publish {
namespace {

// The two passes share one web root, so the second pass, a legacy signature for version 2, is
// published over the prehashed one for version 1. That also covers replacing a served package and
// signature under an unchanged key.
TEST_F(SignedPublishTest, ASignatureMadeBeforehandIsPublishedBesideItsPackage) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const fs::path package = packed();
        // The version in the trusted comment has to equal the one passed to publish() below, so
        // both follow `legacy`: "1" in the first pass, "2" in the second.
        const fs::path signature =
            keys_.sign(package, legacy, legacy ? "mossgate-version: 2" : "mossgate-version: 1");
        // The key as the .pub file's text or as its key line.
        const std::string key = legacy ? read_file(keys_.pub_file()) : keys_.key_line();
        const PublishSummary summary =
            publish(package, legacy ? "2" : "1", web_, PackageSignature{signature, key});

        EXPECT_EQ(summary.signature, served_signature_);
        // A signature covers exact bytes, so a package made beforehand has to be served as it is.
        // Packing it again, or touching the archive in any way, would leave the signature beside
        // it worthless.
        EXPECT_EQ(read_file(package_), read_file(package));
        EXPECT_EQ(read_file(served_signature_), read_file(signature));
        EXPECT_TRUE(keys_.minisign_accepts(package_, served_signature_));
        EXPECT_EQ(names_of(read_package(package_)), std::vector<std::string>{"launcher.py"});
        EXPECT_EQ(read_json(web_ / "mossgate" / "app-version")["version"], legacy ? "2" : "1");
    }
}

TEST_F(SignedPublishTest, AnUnsignedPublishRemovesAStaleSignatureOnlyWhenAskedTo) {
    const fs::path package = packed();
    // This leaves a signed version 1 in the web root, the state that the unsigned publishes below
    // have to deal with.
    publish(package, "1", web_,
            PackageSignature{keys_.sign(package, false, "mossgate-version: 1"), keys_.key_line()});
    ASSERT_TRUE(fs::exists(served_signature_));
    // Players of a signed build would refuse every package from now on.
    const auto before = snapshot(web_);
    // The message matters here as well as the exception: it has to name the option that allows the
    // step. ADD_FAILURE does not throw, so a publish that goes through is reported and the
    // snapshot is still compared.
    try {
        publish(app_, "2", web_);
        ADD_FAILURE() << "published unsigned over a signed web root";
    } catch (const PublishError& error) {
        EXPECT_NE(std::string(error.what()).find("--unsigned"), std::string::npos);
    }
    EXPECT_EQ(snapshot(web_), before);

    PublishOptions on_purpose;
    on_purpose.unsigned_on_purpose = true;
    // The signature argument is an explicit nullopt so that the options can follow it. The flag is
    // what separates this call from the refused one above.
    publish(app_, "2", web_, std::nullopt, on_purpose);
    EXPECT_FALSE(fs::exists(served_signature_));
    std::vector<std::string> published;
    for (const auto& [name, content] : snapshot(web_ / "mossgate")) published.push_back(name);
    // The whole folder is compared, name by name and in order, so a signature moved aside or a
    // temporary file left behind fails the test just as a remaining mg-app.zip.minisig would.
    EXPECT_EQ(published, (std::vector<std::string>{"app-version", "launcher-version", "mg-app.zip",
                                                   "mg-app.zip.index"}));
}

TEST_F(SignedPublishTest, ASignatureThatDoesNotVerifyPublishesNothing) {
    const fs::path package = packed();
    publish(package, "1", web_,
            PackageSignature{keys_.sign(package, false, "mossgate-version: 1"), keys_.key_line()});
    const auto before = snapshot(web_);
    // The app has to change before it is packed again. With equal bytes in both packages, the
    // signature of the previous one would verify for the new one and that case would prove
    // nothing.
    write_file(app_ / "launcher.py", "print('version 2')\n");
    const fs::path package2 = packed("pkg2.zip");

    // The default comment names version 2, the version the cases publish. A case that keeps it
    // therefore differs from a valid publish in just the one thing its label says.
    const auto sign_with = [](const test::MinisignKeys& keys, const fs::path& file,
                              const fs::path& sig,
                              const std::string& comment = "mossgate-version: 2") {
        return keys.sign(file, false, comment, sig);
    };
    // Each case is a function, so its files are made when its turn comes, under the case's own
    // trace. Each signature goes to its own file, so no case overwrites another's.
    const std::vector<std::pair<const char*, std::function<PackageSignature()>>> cases = {
        {"signed by another key",
         [&] {
             // The signature itself is sound and over the right package. It fails because the
             // public key handed over belongs to the other key pair.
             return PackageSignature{sign_with(other_keys_, package2, tmp_ / "s1"),
                                     keys_.key_line()};
         }},
        {"signature of the previous package",
         [&] {
             // Key and version are both right here, so just the check of the signed content can
             // catch this one.
             return PackageSignature{sign_with(keys_, package, tmp_ / "s2"), keys_.key_line()};
         }},
        {"signature file cut short",
         [&] {
             const fs::path sig = sign_with(keys_, package2, tmp_ / "s3");
             // Cutting to the first 120 bytes leaves a file that exists and can be opened but does
             // not hold the whole signature, unlike the missing file further down.
             write_file(sig, read_file(sig).substr(0, 120));
             return PackageSignature{sig, keys_.key_line()};
         }},
        {"signature file far too large",
         [&] {
             const fs::path sig = sign_with(keys_, package2, tmp_ / "s4");
             // The complete signature still stands in front of the 100000 added bytes, so a reader
             // that took the first lines and ignored the rest would accept this file.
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
             // Key and content match, and the signed version is a well-formed one. It is refused
             // because it says 1 while the publish is for 2.
             return PackageSignature{sign_with(keys_, package2, tmp_ / "s7", "mossgate-version: 1"),
                                     keys_.key_line()};
         }},
        {"public key malformed",
         [&] {
             // The signature is good for package2; the fault lies in the key text, which has to
             // surface as a PublishError like the others and not as some other exception.
             return PackageSignature{sign_with(keys_, package2, tmp_ / "s5"), "RWQnot-a-key"};
         }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(publish(package2, "2", web_, make()), PublishError);
        // Comparing after each case, not once at the end, ties a changed web root to the case that
        // changed it. It also guarantees that the next case starts from the signed version 1.
        EXPECT_EQ(snapshot(web_), before);
    }
    // A folder is packed at publish time: no signature can have been made over it.
    EXPECT_THROW(publish(app_, "2", web_, PackageSignature{tmp_ / "s1", keys_.key_line()}),
                 PublishError);
    EXPECT_EQ(snapshot(web_), before);
    // The signed version ends at the first space, so a version with one cannot be signed.
    const fs::path spaced = sign_with(keys_, package2, tmp_ / "s8", "mossgate-version: 2 beta");
    // The comment "mossgate-version: 2 beta" is read as version "2", which does not equal the
    // requested "2 beta".
    EXPECT_THROW(publish(package2, "2 beta", web_, PackageSignature{spaced, keys_.key_line()}),
                 PublishError);
    EXPECT_EQ(snapshot(web_), before);
    // Text after the version and a space is the vendor's own.
    const fs::path noted = sign_with(keys_, package2, tmp_ / "s9", "mossgate-version: 2 from CI");
    // Here "2 from CI" is read as "2" and matches. The success also shows that package, key and
    // web root were fit to publish all along, so the refusals above came from what each case
    // changed.
    publish(package2, "2", web_, PackageSignature{noted, keys_.key_line()});
    EXPECT_EQ(read_file(served_signature_), read_file(noted));
}

// Players trust one key: a package signed with another, even with that key's own .pub given,
// is refused unless the vendor names the new key on purpose.
TEST_F(SignedPublishTest, ThePublishedKeyIdIsThePlayersKeyId) {
    const fs::path package = packed();
    // The key handed over belongs to the signer, so these signatures verify whichever pair is
    // used, and the outcome rests on the key id alone. The file is named after the version: a
    // retry with the same number overwrites it.
    const auto signature = [&](const test::MinisignKeys& keys, const std::string& version) {
        return PackageSignature{
            keys.sign(package, false, "mossgate-version: " + version, tmp_ / (version + ".sig")),
            keys.key_line()};
    };
    // The key of this first publish becomes the served one, against which the cases below are
    // judged.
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
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
    // hence the detour through unsigned char.
    for (char& c : lower_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The cases build on each other and must stay in this order. The first two are refused at
    // version 2; the served key then publishes 2 and 3; the new key takes over with 4 and
    // publishes 5; the old key is refused at 6.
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
        // An empty id in a case means that no key is expected at all, so the option stays unset
        // instead of holding an empty string.
        if (!c.expect_key_id.empty()) options.expect_key_ids = {c.expect_key_id};
        try {
            const PublishSummary summary =
                publish(package, number, web_, signature(c.keys, number), options);
            EXPECT_EQ(c.refusal, nullptr) << "published";
            EXPECT_EQ(summary.key_id, key_id_of(c.keys));
            // A refused attempt does not use up its number, so the next case tries the same
            // version again, signed anew.
            ++version;
        } catch (const PublishError& error) {
            // This has to be an ASSERT: the next line passes the pointer to find(), which must not
            // get null. Stopping is right too, as later cases rely on this publish having gone
            // through.
            ASSERT_NE(c.refusal, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
            EXPECT_EQ(snapshot(web_), before);
        }
    }
}

// minisign prints a key id as the number it is, without leading zeros: --expect-key-id takes it
// so, or with all 16 digits, in either case.
TEST_F(SignedPublishTest, AnExpectedKeyIdIsTheNumberMinisignPrints) {
    // The top byte of this id is zero, so its full form has 16 digits and its printed form 14.
    // That gap is what the spellings below are about.
    give_key_id(keys_, 0x00A1B2C3D4E5F607);
    const fs::path package = packed();
    const std::string printed = key_id_minisign_prints(keys_, other_keys_, package);
    // The cases below spell this id out as literals, so the test stops here if the key does not
    // carry it.
    ASSERT_EQ(printed, "A1B2C3D4E5F607");
    ASSERT_EQ(key_id_of(keys_), printed);

    struct Case {
        const char* what;
        std::string expect_key_id;
        const char* refusal;  // nullptr: published
    };
    // The first four spellings are one number and publish versions 1 to 4; the rest are refused at
    // version 5. The 17-digit one has the right value but is too long, while the one with 0x is
    // exactly 16 characters and fails on the x. A digit added at the end makes another number,
    // though the first 14 digits agree.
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
        // The number is part of what is signed, so each attempt needs a signature of its own. A
        // refused case leaves the number as it was, and the next one replaces the file.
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
    // Nothing is expected explicitly and the signature matches its own key, so the refusal has to
    // come from comparing with the served signature. The number is 5, the one the refused cases
    // left unused.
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

TEST_F(KeyRotationTest, EachSignatureIsServedUnderItsOwnName) {
    const fs::path package = packed();
    const fs::path extra = extra_signature_of(web_, other_keys_);
    // File names hold the id padded to 16 digits, here five zeros and C0FFEE12345, while the
    // printed messages checked below leave the zeros out.
    ASSERT_EQ(extra.filename(), "mg-app.zip.00000C0FFEE12345.minisig");
    int version = 0;
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "the keys as one list" : "each key after --public-key");
        const std::string number = std::to_string(++version);
        // command() has made the signatures by the time it returns, one file for each version and
        // key, which is why signature_file() can find them for the comparisons. The order of the
        // keys decides which signature gets the plain name: the first one does.
        const auto [status, output] =
            run_publish(command(package, number, {&keys_, &other_keys_}, {}, joined));
        ASSERT_EQ(status, EXIT_DONE) << output;
        EXPECT_EQ(read_file(served_signature_), read_file(signature_file(number, keys_)));
        EXPECT_EQ(read_file(extra), read_file(signature_file(number, other_keys_)));
        EXPECT_TRUE(keys_.minisign_accepts(package_, served_signature_));
        EXPECT_TRUE(other_keys_.minisign_accepts(package_, extra));
        EXPECT_NE(output.find("signed with key id " + key_id_of(keys_)), std::string::npos)
            << output;
        EXPECT_NE(output.find("and with key id C0FFEE12345 (" + path_to_utf8(extra) + ")"),
                  std::string::npos)
            << output;
    }
    // Key lines, not files, in one list.
    const std::string number = std::to_string(++version);
    // The keys now come in the opposite order, so other_keys_ moves to the plain name and keys_
    // gets the name with an id in it.
    std::vector<std::string> args = command(package, number, {&other_keys_, &keys_}, {}, true);
    // This is the value after the option, one argument holding the comma-separated list, and it is
    // replaced as a whole. It relies on command() having put --public-key into the arguments.
    const auto key_list = std::find(args.begin(), args.end(), "--public-key") + 1;
    *key_list = other_keys_.key_line() + "," + keys_.key_line();
    const auto [status, output] = run_publish(args);
    ASSERT_EQ(status, EXIT_DONE) << output;
    EXPECT_EQ(read_file(served_signature_), read_file(signature_file(number, other_keys_)));
    EXPECT_EQ(read_file(extra_signature_of(web_, keys_)), read_file(signature_file(number, keys_)));
}

// Signatures that do not fit together refuse the whole publish, before the web root changes.
TEST_F(KeyRotationTest, SignaturesThatDoNotFitTogetherPublishNothing) {
    const fs::path package = packed();
    ASSERT_EQ(run_publish(command(package, "1", {&keys_})).first, EXIT_DONE);
    // The content has to differ between the packages, or the signature made over the first one
    // would verify for the second in the case below.
    write_file(app_ / "launcher.py", "print('version 2')\n");
    const fs::path package2 = packed("pkg2.zip");
    const auto before = snapshot(web_);

    struct Case {
        const char* what;
        // Building the arguments also writes the signature files for version 2, which the cases
        // share and some then overwrite. Running this just before the publish gives each case its
        // own state; building all of them up front would mix them up.
        std::function<std::vector<std::string>()> args;
        int status;
        std::string refusal;  // a part of what it printed
    };
    // Takes out a value together with the option in front of it: with the value at index 5,
    // elements 4 and 5 go. The value must be present as an argument of its own. The list is passed
    // by value, so the caller's stays whole.
    const auto without = [](std::vector<std::string> args, const std::string& value) {
        const auto at = std::find(args.begin(), args.end(), value);
        args.erase(at - 1, at + 1);
        return args;
    };
    const std::string other_id = key_id_of(other_keys_);
    const std::vector<Case> cases = {
        {"a public key too few",
         [&] {
             return without(command(package2, "2", {&keys_, &other_keys_}),
                            path_to_utf8(other_keys_.pub_file()));
         },
         EXIT_WRONG_ARGUMENTS, "usage:"},
        {"a public key too many in the list",
         [&] {
             // One signature now faces a list of two keys. The keys inside the list have to be
             // counted for this, as --public-key itself appears just once.
             std::vector<std::string> args = command(package2, "2", {&keys_}, {}, true);
             *(std::find(args.begin(), args.end(), "--public-key") + 1) +=
                 "," + path_to_utf8(other_keys_.pub_file());
             return args;
         },
         EXIT_WRONG_ARGUMENTS, "usage:"},
        {"a signature too few",
         [&] {
             return without(command(package2, "2", {&keys_, &other_keys_}),
                            path_to_utf8(signature_file("2", other_keys_)));
         },
         EXIT_WRONG_ARGUMENTS, "usage:"},
        {"the same key twice",
         [&] {
             std::vector<std::string> args = command(package2, "2", {&keys_, &keys_});
             const fs::path copy = tmp_ / "copy.sig";
             // Both --signature arguments would otherwise name one file. Pointing the first at a
             // copy makes them different paths, so the refusal has to come from the key id and not
             // from a repeated file name.
             fs::copy_file(signature_file("2", keys_), copy, fs::copy_options::overwrite_existing);
             *(std::find(args.begin(), args.end(), "--signature") + 1) = path_to_utf8(copy);
             return args;
         },
         EXIT_REFUSED, "are both by key id " + key_id_of(keys_)},
        {"the second does not verify",
         [&] {
             // The arguments come first because command() writes a good signature to this very
             // path. Signing afterwards replaces it; in the opposite order the bad signature would
             // be lost and the publish would succeed.
             std::vector<std::string> args = command(package2, "2", {&keys_, &other_keys_});
             // Made over another package: it holds the right version and key.
             other_keys_.sign(package, false, "mossgate-version: 2",
                              signature_file("2", other_keys_));
             return args;
         },
         EXIT_REFUSED,
         "the signature \"" + path_to_utf8(signature_file("2", other_keys_)) +
             "\" does not verify against its public key"},
        {"the second is for another version",
         [&] {
             std::vector<std::string> args = command(package2, "2", {&keys_, &other_keys_});
             // This signature does verify against package2, so the version check has to look at
             // each signature and not just at the first.
             other_keys_.sign(package2, false, "mossgate-version: 1",
                              signature_file("2", other_keys_));
             return args;
         },
         EXIT_REFUSED, "is for version \"1\", not \"2\""},
        {"neither key is the served one",
         [&] {
             // Both signatures are valid and no key is expected explicitly. What is missing is the
             // key the web root already serves.
             return command(package2, "2", {&third_keys_, &other_keys_});
         },
         EXIT_REFUSED,
         "signed with key ids " + key_id_of(third_keys_) + ", " + other_id +
             ", but the web root serves packages signed with key id " + key_id_of(keys_)},
        {"a second expected key among none of them",
         [&] {
             // The first expected key did sign and the second did not. One match is not enough:
             // each key named with --expect-key-id has to be among the signers.
             return command(package2, "2", {&keys_, &third_keys_},
                            {"--expect-key-id", key_id_of(keys_), "--expect-key-id", other_id});
         },
         EXIT_REFUSED, "not the expected " + other_id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, output] = run_publish(c.args());
        // The status tells two kinds of failure apart: arguments that cannot be paired end in the
        // usage text, while paired signatures that fail a check are refused with a reason. Neither
        // may touch the web root.
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
        EXPECT_EQ(snapshot(web_), before);
    }
}

// The served keys each stand for players' bootstrappers: a rotation adds the new key beside the
// served one, and dropping a served key takes naming the keys to keep. The extra signature of
// a dropped key is deleted with the publish, not left beside a package it does not match.
TEST_F(KeyRotationTest, ARotationKeepsEveryServedKeyUntilOneIsDroppedOnPurpose) {
    const fs::path package = packed();
    ASSERT_EQ(run_publish(command(package, "1", {&keys_})).first, EXIT_DONE);
    const fs::path old_extra = extra_signature_of(web_, keys_);
    const fs::path new_extra = extra_signature_of(web_, other_keys_);
    const std::string old_id = key_id_of(keys_);
    const std::string new_id = key_id_of(other_keys_);
    struct Case {
        const char* what;
        std::vector<const test::MinisignKeys*> keys;
        std::vector<std::string> options;
        std::string refusal;            // empty: published
        std::set<fs::path> signatures;  // served afterwards beside mg-app.zip.minisig
        std::string output;             // a part of what it printed
    };
    const std::string deleted = ": a signature by a key this version is not signed with";
    // Each case starts from what the last successful one left, so the order matters. Versions 2 to
    // 6 come from the second, fourth, sixth, seventh and eighth cases. Whenever the first key
    // changes, the extra file changes with it: with the new key first the old one has the extra
    // name, and the other way round, without the former extra file staying behind.
    const std::vector<Case> cases = {
        {"the new key alone", {&other_keys_}, {}, "--expect-key-id", {}, ""},
        {"the new key first, the served one beside it",
         {&other_keys_, &keys_},
         {},
         "",
         {old_extra},
         "and with key id " + old_id},
        {"both are served now: the new key alone",
         {&other_keys_},
         {},
         "--expect-key-id " + new_id,
         {old_extra},
         ""},
        {"the old key first again", {&keys_, &other_keys_}, {}, "", {new_extra}, ""},
        {"both expected, one given",
         {&keys_},
         {"--expect-key-id", old_id, "--expect-key-id", new_id},
         "not the expected",
         {new_extra},
         ""},
        {"both expected, both given",
         {&other_keys_, &keys_},
         {"--expect-key-id", old_id, "--expect-key-id", new_id},
         "",
         {old_extra},
         ""},
        {"the old key dropped on purpose",
         {&other_keys_},
         {"--expect-key-id", new_id},
         "",
         {},
         "deleted " + path_to_utf8(old_extra) + deleted},
        {"then the new key alone is the served one", {&other_keys_}, {}, "", {}, ""},
    };
    int version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = snapshot(web_);
        // `version` is the last one published, so an attempt is for the next number and a refused
        // one is repeated by the following case.
        const std::string number = std::to_string(version + 1);
        const auto [status, output] = run_publish(command(package, number, c.keys, c.options));
        if (!c.refusal.empty()) {
            EXPECT_EQ(status, EXIT_REFUSED) << output;
            EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
            EXPECT_EQ(snapshot(web_), before);
        } else {
            EXPECT_EQ(status, EXIT_DONE) << output;
            EXPECT_NE(output.find(c.output), std::string::npos) << output;
            ++version;
        }
        // Collected after refusals as well as successes. The name is searched for ".minisig"
        // anywhere, not just at its end, so a temporary or set-aside copy with something appended
        // would show up as an unexpected entry.
        std::set<fs::path> served;
        for (const auto& item : fs::directory_iterator(web_ / "mossgate")) {
            const std::string name = path_to_utf8(item.path().filename());
            if (name != "mg-app.zip.minisig" && name.find(".minisig") != std::string::npos) {
                served.insert(item.path());
            }
        }
        EXPECT_EQ(served, c.signatures);
    }
}

// The extra signatures are renamed into place, or aside, with the other served files: when a
// later rename fails they are undone too, and a failed undo names them.
TEST_F(KeyRotationTest, TheSignaturesAreUndoneWithTheRest) {
    const fs::path package1 = packed("pkg1.zip");
    write_file(app_ / "launcher.py", "print('version 2')\n");
    const fs::path package2 = packed("pkg2.zip");
    // Naming just the old key permits the cases that drop the other one. It does not stand in the
    // way of those that sign with both, since the expected key is still among the signers.
    const std::vector<std::string> keep_old_key = {"--expect-key-id", key_id_of(keys_)};
    struct Case {
        const char* what;
        std::vector<const test::MinisignKeys*> served;  // before
        std::vector<const test::MinisignKeys*> keys;    // this publish's
        // For {4, 6} the first signature, the extra one and the package are in place when
        // app-version fails as rename 4. Undoing starts with the package as rename 5, and the
        // extra signature is rename 6, which fails too. With {3} or {5} every undo succeeds.
        std::set<int> failing;                          // the renames that fail, counted from 1
        int status;
        std::string message;  // "@" stands for the extra signature's quoted path
    };
    // Renamed in this order: the first signature, the extra one (into place or aside), the
    // package, app-version, launcher-version; then undone last first.
    const std::vector<Case> cases = {
        {"a new extra signature is deleted again",
         {&keys_},
         {&keys_, &other_keys_},
         {3},
         EXIT_REFUSED,
         "the web root is as before"},
        {"a replaced one is put back",
         {&keys_, &other_keys_},
         {&keys_, &other_keys_},
         {5},
         EXIT_REFUSED,
         "the web root is as before"},
        {"a deleted one is put back",
         {&keys_, &other_keys_},
         {&keys_},
         {4},
         EXIT_REFUSED,
         "the web root is as before"},
        {"a replaced one cannot be put back",
         {&keys_, &other_keys_},
         {&keys_, &other_keys_},
         {4, 6},
         EXIT_HALF_PUBLISHED,
         "new: @ (the old one is kept as"},
        {"a deleted one cannot be put back",
         {&keys_, &other_keys_},
         {&keys_},
         {4, 6},
         EXIT_HALF_PUBLISHED,
         "deleted: @ (kept as"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets fresh roots, because a half-published one would spoil the start of the
        // next.
        const fs::path web = tmp_ / ("case-" + std::to_string(++number)) / "www";
        const fs::path published = web.parent_path() / "published";  // the same publish, unhurt
        for (const fs::path& root : {web, published}) {
            const auto [status, output] =
                run_publish(command(package1, "1", c.served, {}, false, root));
            ASSERT_EQ(status, EXIT_DONE) << output;
        }
        const fs::path extra = extra_signature_of(web, other_keys_);
        // The starting state is checked before anything is made to fail: the "replaced" and
        // "deleted" cases mean nothing unless the extra signature is really being served.
        ASSERT_EQ(fs::exists(extra), c.served.size() == 2);
        // The same publish without failing renames shows that the arguments are acceptable, so a
        // refusal further down comes from the renames. It also leaves the extra signature that a
        // half-finished publish is compared with.
        const auto [unhurt, unhurt_output] =
            run_publish(command(package2, "2", c.keys, keep_old_key, false, published));
        ASSERT_EQ(unhurt, EXIT_DONE) << unhurt_output;
        ASSERT_EQ(fs::exists(extra_signature_of(published, other_keys_)), c.keys.size() == 2);

        const std::vector<std::string> args =
            command(package2, "2", c.keys, keep_old_key, false, web);
        const auto before = snapshot(web);
        // Declared outside the block so that the result outlives the failing renames.
        std::pair<int, std::string> result;
        {
            // The block limits the failures to this one publish. The arguments and the snapshot
            // are prepared before it, and the checks run after it.
            const FailingRenames failing(c.failing);
            result = run_publish(args);
        }
        const auto& [status, output] = result;
        EXPECT_EQ(status, c.status) << output;
        std::string message = c.message;
        // Just the half-published cases hold an "@". The path differs for each case's root, so it
        // cannot be written into the table.
        if (const std::size_t at = message.find('@'); at != std::string::npos) {
            message.replace(at, 1, "\"" + path_to_utf8(extra) + "\"");
        }
        EXPECT_NE(output.find(message), std::string::npos) << output;
        if (c.status == EXIT_REFUSED) {
            EXPECT_EQ(snapshot(web), before);  // the old files, and nothing left beside them
        } else if (c.keys.size() == 2) {
            // The undo of this file failed, so the new signature stays in place, and it has to be
            // the complete one that the undisturbed publish serves.
            EXPECT_EQ(read_file(extra), read_file(extra_signature_of(published, other_keys_)));
        } else {
            // The file was moved aside and could not be moved back, so its served name stays
            // empty; the message checked above says where it is kept.
            EXPECT_FALSE(fs::exists(extra));
        }
    }
}

}  // namespace
}  // namespace mossgate::publish
