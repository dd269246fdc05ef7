#pragma once
// A signature made beforehand, read and checked before anything is served: over the very
// bytes that will be served, for the version they are published as, with the key players'
// bootstrappers trust.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/signing/minisign.hpp"
#include "tools/publish/publish.hpp"

namespace mossgate::publish {

struct ParsedSignature {
    std::filesystem::path file;
    std::string text;  // the signature file, byte for byte
    MinisignPublicKey key;
    MinisignSignature signature;
};

// minisign keeps a key id as 8 bytes, least significant first, and prints it as the 64-bit
// number they make.
std::uint64_t key_id_number(const MinisignKeyId& key_id);

// As minisign -G and -V print it: upper-case hex digits without leading zeros.
std::string printed_key_id(std::uint64_t key_id);

// A key id as the vendor gives it: 1 to 16 hex digits in either case, with or without the
// leading zeros. Nothing for anything else.
std::optional<std::uint64_t> parse_key_id(std::string_view text);

// What a signature vouches for: a package, or a bootstrapper program.
struct SignedThing {
    const char* noun;                        // "package", "bootstrapper"
    std::string_view trusted_comment_start;  // what the vendor signs with: this, then the version
    std::optional<std::string> (*version_in)(std::string_view trusted_comment);
};
extern const SignedThing SIGNED_PACKAGE;
extern const SignedThing SIGNED_BOOTSTRAPPER;

// Reads each signature and its key, checks that each names `version` for `signed_thing`, that no
// two are by one key, and that the keys players trust are among theirs: every id of
// `expect_key_ids` (as parse_key_id() reads them, refused when one reads none), or else the key of
// every file of `served_signatures` that exists and reads as a signature. Throws PublishError.
std::vector<ParsedSignature> checked_signatures(
    const std::vector<PackageSignature>& given, const std::string& version,
    const std::vector<std::string>& expect_key_ids,
    const std::vector<std::filesystem::path>& served_signatures,
    const SignedThing& signed_thing = SIGNED_PACKAGE);

// Checks each signature over `file`. Throws PublishError.
void check_signatures(const std::vector<ParsedSignature>& parsed, const std::filesystem::path& file,
                      const SignedThing& signed_thing = SIGNED_PACKAGE);

}  // namespace mossgate::publish
