/*
 * Parses minisign public keys and signature files and checks a file against them with libsodium.
 * Text passes through split_lines and decode_base64 into fixed-size fields; verify_minisign then
 * picks the key by its id, checks the file and last the trusted comment. Refusals are thrown as
 * SignatureError, while a file that cannot be opened or read is reported through throw_path_error.
 * Parsing checks form only, so a trusted comment means nothing until verify_minisign has returned
 * for it.
 */
#include "bootstrap/signing/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "bootstrap/platform/path_error.hpp"
#include "bootstrap/signing/input_file.hpp"
#include "bootstrap/signing/mapped_file.hpp"

namespace mossgate {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// minisign reads each comment line into a fixed buffer; longer lines are refused there too.
constexpr std::size_t UNTRUSTED_LINE_MAX = 1022;
constexpr std::size_t TRUSTED_LINE_MAX = 8190;
// Both layouts start with two algorithm letters and the key id; then comes the 32-byte Ed25519 key
// or the 64-byte signature.
constexpr std::size_t KEY_BYTES = 2 + MINISIGN_KEY_ID_BYTES + 32;
constexpr std::size_t SIGNATURE_BYTES = 2 + MINISIGN_KEY_ID_BYTES + 64;
constexpr std::size_t READ_BLOCK = 65536;

void ensure_sodium() {
    // The static runs sodium_init once, even with several threads arriving together. It returns 1
    // when the library was already started, so only a negative result is a failure.
    static const int result = sodium_init();
    if (result < 0) throw SignatureError("the signature library could not start");
}

// Exactly `expected` bytes from standard base64 with padding, nothing else on the line; a
// text that decodes to anything else, or carries stray bits, is refused.
std::vector<unsigned char> decode_base64(std::string_view text, std::size_t expected,
                                         const char* what) {
    std::vector<unsigned char> bytes(expected);
    std::size_t length = 0;
    const char* end = nullptr;
    // Because `end` is passed, the decoder stops at the first foreign character and still reports
    // success, so the comparison with the end of the text is what refuses trailing characters. Too
    // many bytes overflow the buffer of `expected` bytes and fail in the decoder; too few are
    // caught by `length`.
    if (text.empty() ||
        sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != expected) {
        throw SignatureError(std::string(what) + " is not valid base64 of " +
                             std::to_string(expected) + " bytes");
    }
    return bytes;
}

// Drops spaces only, and gives an empty view for a text of nothing but spaces; a tab stays and is
// refused later by the base64 decoder.
std::string_view trimmed_spaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Lines split at LF, one CR before it dropped; a CR or NUL anywhere else is refused, since
// minisign would cut the line there and check other bytes than the ones shown.
std::vector<std::string_view> split_lines(std::string_view text, const char* what) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final LF adds no empty line: "a\nb\n" gives two lines, "a\n\n" gives "a" and an empty
        // one. The lines are views into the caller's text and must not outlive it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The explicit length 2 keeps the NUL in the set; without it the literal would end before
        // it.
        if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
            throw SignatureError(std::string(what) + " has a stray carriage return or NUL byte");
        }
        lines.push_back(line);
    }
    return lines;
}

// Does no range check: `from` must hold at least offset + N bytes, which callers get from the
// exact size decode_base64 enforces.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& to, const std::vector<unsigned char>& from,
               std::size_t offset) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

// Hashes block by block, so memory use does not grow with the file. The 64-byte unkeyed BLAKE2b
// digest is the message a prehashed signature is made over.
std::array<unsigned char, 64> blake2b_of_file(const std::filesystem::path& file) {
    std::ifstream in = open_input_file(file);
    if (!in) {
        throw_path_error("Cannot open file", file,
                         std::make_error_code(std::errc::no_such_file_or_directory));
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<char> block(READ_BLOCK);
    // The last read usually comes up short and sets the fail bit, yet its bytes count, so the
    // update runs before the stream is tested again. A file of 150000 bytes is hashed as 65536,
    // 65536 and 18928.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                  got);
    }
    // The fail bit is also set at an ordinary end of file; only the bad bit tells of a read error.
    if (in.bad()) {
        throw_path_error("Cannot read file", file, std::make_error_code(std::errc::io_error));
    }
    std::array<unsigned char, 64> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

bool file_signature_holds(const MinisignPublicKey& key, const MinisignSignature& signature,
                          const std::filesystem::path& file) {
    // The two kinds sign different messages: a prehashed signature covers the digest, the other
    // the file's own bytes. The verifying call wants its message in one piece, hence the mapping
    // for the second kind.
    if (signature.prehashed) {
        const std::array<unsigned char, 64> hash = blake2b_of_file(file);
        return crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                           key.key.data()) == 0;
    }
    const MappedFile mapped(file);
    // An empty file has no mapping and a null data pointer, so a real address is passed along with
    // length 0.
    static const unsigned char nothing = 0;
    const unsigned char* message = mapped.size() == 0 ? &nothing : mapped.data();
    return crypto_sign_verify_detached(signature.signature.data(), message, mapped.size(),
                                       key.key.data()) == 0;
}

}  // namespace

MinisignPublicKey parse_minisign_public_key(std::string_view text) {
    ensure_sodium();
    std::vector<std::string_view> lines = split_lines(text, "the public key");
    if (lines.size() == 2 && !lines[0].starts_with(UNTRUSTED_PREFIX)) {
        throw SignatureError("the public key's first line is not an untrusted comment");
    }
    if (lines.size() != 1 && lines.size() != 2) {
        throw SignatureError("the public key is not one base64 line (or a minisign .pub file)");
    }
    // The key is on the last line in both accepted forms, and the count test above guarantees that
    // there is one; empty text has no lines and was refused there.
    const std::vector<unsigned char> bytes =
        decode_base64(lines.back(), KEY_BYTES, "the public key");
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        throw SignatureError("the public key is not an Ed25519 minisign key");
    }
    MinisignPublicKey key;
    copy_into(key.key_id, bytes, 2);
    copy_into(key.key, bytes, 2 + MINISIGN_KEY_ID_BYTES);
    return key;
}

std::vector<MinisignPublicKey> parse_minisign_public_keys(std::string_view text) {
    // Without a comma the text goes on whole, so a two-line .pub file is accepted here too.
    if (text.find(',') == std::string_view::npos) return {parse_minisign_public_key(text)};
    std::vector<std::string_view> items;
    for (std::size_t start = 0;;) {
        // Taking the smaller value turns "not found" into the end of the text, so the last item
        // needs no separate case. "K1,K2" gives two items, and "K1," gives "K1" and an empty one,
        // which is refused below.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        items.push_back(trimmed_spaces(text.substr(start, comma - start)));
        if (comma == text.size()) break;
        start = comma + 1;
    }
    std::vector<MinisignPublicKey> keys;
    for (std::size_t i = 0; i < items.size(); ++i) {
        try {
            if (items[i].empty()) throw SignatureError("the public key is empty");
            keys.push_back(parse_minisign_public_key(items[i]));
        } catch (const SignatureError& error) {
            // Adds the position counted from 1, as in "key 2 of 3: ...". One bad key refuses the
            // whole list.
            throw SignatureError("key " + std::to_string(i + 1) + " of " +
                                 std::to_string(items.size()) + ": " + error.what());
        }
    }
    return keys;
}

MinisignSignature parse_minisign_signature(std::string_view text) {
    ensure_sodium();
    // Tested before splitting, so oversized input costs no further work.
    if (text.size() > MINISIGN_SIGNATURE_MAX_BYTES) {
        throw SignatureError("the signature file is larger than " +
                             std::to_string(MINISIGN_SIGNATURE_MAX_BYTES) + " bytes");
    }
    const std::vector<std::string_view> lines = split_lines(text, "the signature file");
    // The lines are, in order, the untrusted comment, the signature, the trusted comment and the
    // global signature.
    if (lines.size() != 4) {
        throw SignatureError("the signature file has " + std::to_string(lines.size()) +
                             " lines instead of 4");
    }
    if (!lines[0].starts_with(UNTRUSTED_PREFIX) || lines[0].size() > UNTRUSTED_LINE_MAX) {
        throw SignatureError("the signature file does not start with an untrusted comment");
    }
    if (!lines[2].starts_with(TRUSTED_PREFIX) || lines[2].size() > TRUSTED_LINE_MAX) {
        throw SignatureError("the signature file's third line is not a trusted comment");
    }
    const std::vector<unsigned char> bytes =
        decode_base64(lines[1], SIGNATURE_BYTES, "the signature line");
    MinisignSignature signature;
    // The case of the second letter decides: "ED" is a signature over the BLAKE2b hash, "Ed" one
    // over the file itself. file_signature_holds branches on this flag.
    if (bytes[0] == 'E' && bytes[1] == 'D') {
        signature.prehashed = true;
    } else if (bytes[0] == 'E' && bytes[1] == 'd') {
        signature.prehashed = false;
    } else {
        throw SignatureError("the signature's algorithm is neither ED nor Ed");
    }
    copy_into(signature.key_id, bytes, 2);
    copy_into(signature.signature, bytes, 2 + MINISIGN_KEY_ID_BYTES);
    // Kept without its prefix, because the global signature covers just the text after it;
    // verify_minisign needs exactly these bytes.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    copy_into(signature.global_signature,
              decode_base64(lines[3], signature.global_signature.size(), "the global signature"),
              0);
    return signature;
}

std::string key_id_text(const MinisignKeyId& key_id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // minisign shows the id as a little-endian 64-bit number.
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        // The bytes are walked from last to first, each with its high half first, so an id whose
        // first byte is 0x2A ends in "2A".
        text.push_back(digits[*it >> 4]);
        text.push_back(digits[*it & 0x0F]);
    }
    return text;
}

// Matches by id alone, which selects a key but proves nothing. With duplicate ids the first in the
// list wins. The result points into `trusted`, so it lasts only as long as that vector is left
// unchanged; null means no match.
const MinisignPublicKey* signing_key(const std::vector<MinisignPublicKey>& trusted,
                                     const MinisignSignature& signature) {
    const auto found = std::find_if(
        trusted.begin(), trusted.end(),
        [&signature](const MinisignPublicKey& key) { return key.key_id == signature.key_id; });
    return found == trusted.end() ? nullptr : &*found;
}

// Builds the refusal and leaves the throwing to the caller; the wording depends on whether no key,
// one key or several are trusted.
SignatureError untrusted_key_refusal(const std::vector<MinisignPublicKey>& trusted,
                                     const MinisignSignature& signature) {
    const std::string signed_with = "signed with key " + key_id_text(signature.key_id);
    if (trusted.empty()) return SignatureError(signed_with + ", and no key is trusted");
    if (trusted.size() == 1) {
        return SignatureError(signed_with + ", not with the trusted key " +
                              key_id_text(trusted.front().key_id));
    }
    std::string ids;
    for (const MinisignPublicKey& key : trusted) {
        ids += (ids.empty() ? "" : ", ") + key_id_text(key.key_id);
    }
    return SignatureError(signed_with + ", not with one of the trusted keys " + ids);
}

void verify_minisign(const std::vector<MinisignPublicKey>& trusted,
                     const MinisignSignature& signature, const std::filesystem::path& file) {
    const MinisignPublicKey* key = signing_key(trusted, signature);
    if (!key) throw untrusted_key_refusal(trusted, signature);
    verify_minisign(*key, signature, file);
}

void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     const std::filesystem::path& file) {
    ensure_sodium();
    // This overload can be called directly with a key that signing_key did not choose, so the ids
    // are compared here as well.
    if (signature.key_id != key.key_id) throw untrusted_key_refusal({key}, signature);
    if (!file_signature_holds(key, signature, file)) {
        throw SignatureError("the file does not match its signature");
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment. That
    // ties the comment to this one signature: a comment taken from another signature file fails
    // here even when both were made with the same key.
    std::vector<unsigned char> signed_comment(signature.signature.begin(),
                                              signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        throw SignatureError("the trusted comment does not match its signature");
    }
}

}  // namespace mossgate
