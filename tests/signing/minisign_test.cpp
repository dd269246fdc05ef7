// minisign signatures made by the real minisign tool, checked by ours: what minisign -V
// accepts we accept, and every change to file, key, comment or format is refused.

#include "bootstrap/signing/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

namespace fs = std::filesystem;
using test::MinisignKeys;
using test::read_file;
using test::TempDir;
using test::write_file;

// The test parameter is `legacy`, so each TEST_P below runs once per signature algorithm. The
// members are built in the order declared: `dir` has to come first, because both key sets and the
// package path lie inside it, and it is destroyed last.
class MinisignTest : public ::testing::TestWithParam<bool> {
  protected:
    TempDir dir;
    MinisignKeys keys{dir / "keys"};
    MinisignKeys other_keys{dir / "other-keys"};
    fs::path package = dir / "mg-app.zip";

    // An empty `key_line` stands for the fixture's own key, so a test of an empty key has to call
    // the parser directly. Both parsers run on each call, which means a SignatureError from here
    // may come from parsing as well as from the check of the package.
    void verify(const std::string& sig_text, const std::string& key_line = "") const {
        verify_minisign(parse_minisign_public_key(key_line.empty() ? keys.key_line() : key_line),
                        parse_minisign_signature(sig_text), package);
    }
};

TEST_P(MinisignTest, SignatureMadeByMinisignVerifies) {
    const bool legacy = GetParam();
    // Every byte value, spread (support/windows/minisign_fixtures.py makes the same bytes).
    std::string content(300000, '\0');
    for (std::uint32_t i = 0; i < content.size(); ++i) {
        // The product wraps modulo 2^32 and its top byte is kept: i = 1 gives 0x9E, i = 2 wraps to
        // 0x3C6EF362 and gives 0x3C.
        content[i] = static_cast<char>((i * 2654435761u) >> 24);
    }
    write_file(package, content);
    const std::string sig = read_file(keys.sign(package, legacy, "version 2.0 for players"));

    const MinisignSignature parsed = parse_minisign_signature(sig);
    // The parameter says legacy while the parsed field says prehashed, hence the negation.
    EXPECT_EQ(parsed.prehashed, !legacy);
    EXPECT_EQ(parsed.trusted_comment, "version 2.0 for players");
    EXPECT_NO_THROW(verify(sig));
    // The .pub file whole serves as well as its key line.
    EXPECT_NO_THROW(verify(sig, read_file(keys.pub_file())));
}

// The boundary case of a package without a single byte must verify under both algorithms.
TEST_P(MinisignTest, EmptyFileVerifies) {
    write_file(package, "");
    EXPECT_NO_THROW(verify(read_file(keys.sign(package, GetParam()))));
}

struct Tampering {
    const char* what;
    // Gets the package path and the signature text and may alter either one; the loop verifies
    // whatever is left afterwards.
    std::function<void(const fs::path& package, std::string& sig)> change;
    // If true, the loop also demands that the parser takes the changed text, which proves that the
    // later refusal comes from the check. If false, only the refusal as a whole is tested.
    bool parses;  // still well formed: refused only by the check itself
    // minisign ignores what follows the fourth line; we refuse a file that is not exactly
    // a signature.
    bool minisign_refuses = true;
};

// Only lines ended by a newline are collected, so an unterminated rest would be dropped, and every
// line comes back with a newline. An index past the last line makes `at` throw std::out_of_range.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.at(index) = line;
    std::string out;
    for (const auto& each : lines) out += each + "\n";
    return out;
}

TEST_P(MinisignTest, EveryChangeIsRefusedByUsAndByMinisign) {
    const bool legacy = GetParam();
    const std::vector<Tampering> cases = {
        {"one byte of the package changed",
         [](const fs::path& p, std::string&) {
             std::string c = read_file(p);
             // Flips the lowest bit of the middle byte and keeps the size: of the 22 bytes signed
             // below, index 11 is 'c', which becomes 'b'.
             c[c.size() / 2] = static_cast<char>(c[c.size() / 2] ^ 0x01);
             write_file(p, c);
         },
         true},
        {"one byte appended to the package",
         [](const fs::path& p, std::string&) { write_file(p, read_file(p) + "x"); }, true},
        {"trusted comment edited",
         [](const fs::path&, std::string& s) {
             // The searched text is 18 characters long, so `at` is the first character of the
             // comment itself. Its leading newline keeps the search from matching inside
             // "untrusted comment: " on the first line.
             const std::size_t at = s.find("\ntrusted comment: ") + 18;
             s.insert(at, "x");
         },
         true},
        {"signature truncated to three lines",
         [](const fs::path&, std::string& s) { s = s.substr(0, s.rfind('\n', s.size() - 2) + 1); },
         false},
        {"signature cut inside the base64",
         [](const fs::path&, std::string& s) { s.resize(s.find('\n') + 40); }, false},
        {"empty signature file", [](const fs::path&, std::string& s) { s.clear(); }, false},
        {"oversized signature file",
         [](const fs::path&, std::string& s) {
             // Only the first line grows; the other three stay as signed, so nothing but the size
             // can be the reason for the refusal.
             s = replace_line(s, 0, "untrusted comment: " + std::string(20000, 'a'));
         },
         false},
        {"an extra line after the global signature",
         [](const fs::path&, std::string& s) { s += "untrusted comment: more\n"; }, false, false},
        {"signature line with a flipped bit",
         [](const fs::path&, std::string& s) {
             // The 30th character of the second line lies past the algorithm and key id, which
             // fill the first 10 of the 74 decoded bytes. The change therefore hits the signature
             // bytes, and the text still parses under the right id.
             const std::size_t at = s.find('\n') + 30;
             s[at] = s[at] == 'A' ? 'B' : 'A';
         },
         true},
        {"global signature replaced by another valid base64",
         [](const fs::path&, std::string& s) {
             // 86 characters and two pads decode to 64 bytes, the length of an Ed25519 signature,
             // so the line is well formed and only the check can refuse it.
             s = replace_line(s, 3, std::string(86, 'A') + "==");
         },
         true},
        {"missing untrusted comment prefix",
         [](const fs::path&, std::string& s) { s.replace(0, 9, "trusted  "); }, false},
        {"base64 with a blank at the end of the signature line",
         [](const fs::path&, std::string& s) { s.insert(s.find('\n', s.find('\n') + 1), " "); },
         false},
    };
    std::string content = "launcher package bytes";
    for (const Tampering& c : cases) {
        SCOPED_TRACE(c.what);
        // Package and signature are made afresh for each case, since the case before may have
        // changed the package on disk.
        write_file(package, content);
        std::string sig = read_file(keys.sign(package, legacy));
        c.change(package, sig);
        const fs::path sig_file = dir / "changed.minisig";
        write_file(sig_file, sig);
        // The tool itself runs only where the tests do not run under Wine.
        if (MinisignKeys::tool_runs()) {
            // Keeps the table honest against the tool itself: where `minisign_refuses` is false,
            // the tool has to accept the changed file although we refuse it.
            EXPECT_EQ(keys.minisign_accepts(package, sig_file), !c.minisign_refuses);
        }
        if (c.parses) {
            EXPECT_NO_THROW(parse_minisign_signature(sig));
        }
        EXPECT_THROW(verify(sig), SignatureError);
    }
}

TEST_P(MinisignTest, AnotherKeyIsRefusedByItsId) {
    write_file(package, "package");
    const std::string sig = read_file(other_keys.sign(package, GetParam()));
    // Caught by hand because the wording matters too: the message has to blame the key, not the
    // signature.
    try {
        verify(sig);
        ADD_FAILURE() << "accepted a signature of another key";
    } catch (const SignatureError& error) {
        EXPECT_NE(std::string(error.what()).find("not with the trusted key"), std::string::npos)
            << error.what();
    }
    // The same signature passes under its own key, so the refusal above was due to the key alone.
    EXPECT_NO_THROW(verify(sig, other_keys.key_line()));
}

// Another key that claims the trusted key's id: the signature itself must still fail.
TEST_P(MinisignTest, AnotherKeyUnderTheTrustedIdIsRefused) {
    write_file(package, "package");
    std::string sig = read_file(other_keys.sign(package, GetParam()));
    const MinisignPublicKey trusted = parse_minisign_public_key(keys.key_line());
    // The decoded line holds 2 algorithm bytes, 8 bytes of key id and 64 bytes of signature, 74 in
    // all.
    std::vector<unsigned char> raw(74);
    std::size_t length = 0;
    const std::size_t line_start = sig.find('\n') + 1;
    const std::string line = sig.substr(line_start, sig.find('\n', line_start) - line_start);
    ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &length,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // Overwrites only the id, behind the two algorithm bytes; the signature bytes remain those of
    // the other key.
    std::copy(trusted.key_id.begin(), trusted.key_id.end(), raw.begin() + 2);
    std::string encoded(sodium_base64_ENCODED_LEN(74, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), raw.data(), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating zero: 74 bytes need 100 characters, so the buffer
    // has 101. The zero must go before the text is put back as a line.
    encoded.resize(encoded.find('\0'));
    sig = replace_line(sig, 1, encoded);
    // The id now matches the trusted key, so a comparison of ids alone would let this signature
    // through.
    EXPECT_THROW(verify(sig), SignatureError);
}

// A build trusting several keys takes a signature by any of them, and names them all when it
// refuses one; with one key the refusal reads as it always has.
TEST_P(MinisignTest, ASignatureByAnyTrustedKeyVerifies) {
    write_file(package, "package");
    const MinisignPublicKey key = parse_minisign_public_key(keys.key_line());
    const MinisignPublicKey other = parse_minisign_public_key(other_keys.key_line());
    const MinisignSignature by_other =
        parse_minisign_signature(read_file(other_keys.sign(package, GetParam())));
    // The signing key is found at either place in the list, so the order of the trusted keys
    // carries no meaning.
    EXPECT_NO_THROW(verify_minisign({key, other}, by_other, package));
    EXPECT_NO_THROW(verify_minisign({other, key}, by_other, package));
    // The pointer is read within the expression that builds the list, while that temporary list is
    // still alive.
    EXPECT_EQ(signing_key({key, other}, by_other)->key_id, other.key_id);
    EXPECT_EQ(signing_key({key}, by_other), nullptr);
    MinisignPublicKey third = key;  // any other id
    // Flipping one bit is enough to make an id that differs from that of `key`; the rest of the
    // key is unchanged.
    third.key_id[0] ^= 1;
    const std::string signed_with = "signed with key " + key_id_text(other.key_id);
    const std::vector<std::pair<std::vector<MinisignPublicKey>, std::string>> refusals = {
        {{key}, signed_with + ", not with the trusted key " + key_id_text(key.key_id)},
        {{key, third},
         signed_with + ", not with one of the trusted keys " + key_id_text(key.key_id) + ", " +
             key_id_text(third.key_id)},
    };
    for (const auto& [trusted, text] : refusals) {
        try {
            verify_minisign(trusted, by_other, package);
            ADD_FAILURE() << "accepted a signature of a key not trusted";
        } catch (const SignatureError& error) {
            // Compares the whole message, so any change of wording, order of ids or separators
            // fails here.
            EXPECT_EQ(error.what(), text);
        }
    }
}

TEST_P(MinisignTest, UntrustedCommentAndLineEndsDoNotMatter) {
    write_file(package, "package");
    std::string sig = read_file(keys.sign(package, GetParam()));
    sig = replace_line(sig, 0, "untrusted comment: anything at all");
    EXPECT_NO_THROW(verify(sig));
    std::string crlf;
    // Turns every line end into CR LF, as an editor or a checkout on Windows might do.
    for (const char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_NO_THROW(verify(crlf));
    // `crlf` was built before this, so only the LF form is tested without its last line end.
    sig.pop_back();  // no line end after the global signature
    EXPECT_NO_THROW(verify(sig));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, MinisignTest, ::testing::Values(false, true),
                         [](const auto& param_info) {
                             // The parameter is `legacy`, so false names the prehashed run.
                             return param_info.param ? "Legacy" : "Prehashed";
                         });

TEST(MinisignKey, KeyIdIsTheOneMinisignNames) {
    TempDir dir;
    const MinisignKeys keys(dir / "keys");
    const std::string pub = read_file(keys.pub_file());
    const std::string named = pub.substr(0, pub.find('\n'));
    std::string id = key_id_text(parse_minisign_public_key(keys.key_line()).key_id);
    ASSERT_EQ(id.size(), 16u);
    // An id of "00AB" and twelve more digits, for example, would be printed starting with "AB".
    id.erase(0, id.find_first_not_of('0'));  // minisign prints it without leading zeros
    EXPECT_EQ(named, "untrusted comment: minisign public key " + id);
}

TEST(MinisignKey, MalformedKeysAreRefused) {
    TempDir dir;
    const MinisignKeys keys(dir / "keys");
    const std::string good = keys.key_line();
    // Takes the second line of the secret key file, which is base64 as well, so the parser has to
    // tell it from a public key by more than its alphabet.
    const std::string secret_line = [&] {
        const std::string text = read_file(keys.secret_file());
        const std::size_t start = text.find('\n') + 1;
        return text.substr(start, text.find('\n', start) - start);
    }();
    // A good key line is 56 characters for 42 bytes. The padded case keeps those 56 characters but
    // decodes to 40 bytes, and "RVd" makes the two algorithm bytes "EW" where a good key has "Ed".
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"cut short", good.substr(0, 52)},
        {"a character more", good + "A"},
        {"padding where none belongs", good.substr(0, 54) + "=="},
        {"character outside base64", good.substr(0, 55) + "*"},
        {"blank around the key", " " + good},
        {"not an Ed25519 key", "RVd" + good.substr(3)},
        {"the secret key's line", secret_line},
        {"two key lines", good + "\n" + good},
        {"comment without prefix", "minisign public key\n" + good},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(parse_minisign_public_key(text), SignatureError);
    }
    // A single line end after the key is accepted, unlike the blank and the second line above.
    EXPECT_NO_THROW(parse_minisign_public_key(good + "\n"));
}

TEST(MinisignKeys, OneKeyOrSeveralSeparatedByCommas) {
    TempDir dir;
    const MinisignKeys keys(dir / "keys");
    const MinisignKeys other(dir / "other-keys");
    const std::string one = keys.key_line();
    const std::string two = other.key_line();
    const MinisignKeyId one_id = parse_minisign_public_key(one).key_id;
    const MinisignKeyId two_id = parse_minisign_public_key(two).key_id;
    // The ids are expected in the order of the text, and blanks around a comma do not count.
    const std::vector<std::pair<std::string, std::vector<MinisignKeyId>>> cases = {
        {one, {one_id}},
        {read_file(keys.pub_file()), {one_id}},
        {one + "," + two, {one_id, two_id}},
        {two + " ,  " + one, {two_id, one_id}},
    };
    for (const auto& [text, ids] : cases) {
        SCOPED_TRACE(text);
        std::vector<MinisignKeyId> parsed;
        for (const MinisignPublicKey& key : parse_minisign_public_keys(text)) {
            parsed.push_back(key.key_id);
        }
        EXPECT_EQ(parsed, ids);
    }
    // Empty entries count as keys: two commas in a row make three keys with the second empty, and
    // a trailing comma adds an empty last one. With a single key the message has no "key n of m"
    // in front.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {one + "," + two.substr(0, 52), "key 2 of 2: the public key is not valid base64"},
        {one + ",," + two, "key 2 of 3: the public key is empty"},
        {one + ",", "key 2 of 2: the public key is empty"},
        {"*" + one + "," + two, "key 1 of 2: the public key is not valid base64"},
        {one.substr(1), "the public key is not valid base64"},
    };
    for (const auto& [text, start] : refused) {
        SCOPED_TRACE(text);
        try {
            parse_minisign_public_keys(text);
            ADD_FAILURE() << "accepted";
        } catch (const SignatureError& error) {
            // `rfind` with position 0 can match only at the very start, so this tests the
            // beginning of the message and leaves the rest free.
            EXPECT_EQ(std::string(error.what()).rfind(start, 0), 0u) << error.what();
        }
    }
}

}  // namespace
}  // namespace mossgate
