#pragma once
// minisign signatures (Ed25519): the public key line, the .minisig text and their check, as
// `minisign -V` does it. Plain C++ on top of libsodium; any thread.

#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mossgate {

// Why a key or a signature was refused: one English line for the log.
class SignatureError : public std::runtime_error {
  public:
    explicit SignatureError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr std::size_t MINISIGN_KEY_ID_BYTES = 8;
using MinisignKeyId = std::array<unsigned char, MINISIGN_KEY_ID_BYTES>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    // "ED": Ed25519 over the BLAKE2b-512 hash of the file (minisign's default).
    // "Ed": legacy, Ed25519 over the whole file (minisign -S -l).
    bool prehashed = true;
    MinisignKeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;                       // without its "trusted comment: " prefix
    std::array<unsigned char, 64> global_signature{};  // over signature + trusted comment
};

// Most bytes a signature file may have: minisign's own line limits (1024-byte untrusted
// comment, 8192-byte trusted comment line) and the two base64 lines.
inline constexpr std::size_t MINISIGN_SIGNATURE_MAX_BYTES = 1024 + 8192 + 2 * 128;

// The base64 line of a minisign .pub file, or the whole file (comment line, key line).
// Throws SignatureError.
MinisignPublicKey parse_minisign_public_key(std::string_view text);

// One key line or several separated by commas (spaces around a comma allowed), in their order;
// a text without a comma is read as parse_minisign_public_key reads it. Throws SignatureError,
// naming the place of a malformed key in a list ("key 2 of 3: ...").
std::vector<MinisignPublicKey> parse_minisign_public_keys(std::string_view text);

// The text of a .minisig file: four lines (LF or CR LF), the last line end optional.
// Every line, length and base64 text is checked. Throws SignatureError.
MinisignSignature parse_minisign_signature(std::string_view text);

// Key id in 16 upper-case hex digits: the 64-bit number minisign prints, with its leading zeros.
std::string key_id_text(const MinisignKeyId& key_id);

// The key of `trusted` whose id `signature` names; nullptr when none does.
const MinisignPublicKey* signing_key(const std::vector<MinisignPublicKey>& trusted,
                                     const MinisignSignature& signature);

// The refusal of a signature by none of `trusted`, naming its key id and theirs.
SignatureError untrusted_key_refusal(const std::vector<MinisignPublicKey>& trusted,
                                     const MinisignSignature& signature);

// Checks that `signature` was made by `key` over the file's bytes and over its trusted
// comment. Prehashed signatures stream the file; legacy ones map it into memory, since
// Ed25519 hashes the whole message inside one call (the page cache holds the bytes, not the
// heap). Throws SignatureError for a refusal, std::filesystem::filesystem_error when the file
// cannot be read.
void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     const std::filesystem::path& file);

// The same with whichever key of `trusted` the signature names; one by none of them is refused
// with untrusted_key_refusal.
void verify_minisign(const std::vector<MinisignPublicKey>& trusted,
                     const MinisignSignature& signature, const std::filesystem::path& file);

}  // namespace mossgate
