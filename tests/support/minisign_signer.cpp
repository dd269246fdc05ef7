/*
 * Signs files in the minisign format inside the test process, using libsodium. The constructor
 * draws a key pair and a random key id, keeps the secret key in memory and writes the public key
 * file. Signing builds the four-line signature text from the file's content, writes it, then has
 * the minisign tool verify the result where one is found. The key id goes into both the public key
 * and each signature, which ties the two together.
 */
#include "support/minisign_signer.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "support/temp_dir.hpp"

namespace mossgate::test {

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    return Bytes(data, data + text.size());
}

// Appends the parts from left to right, the order the format depends on. Pass text as a string or
// string_view: a bare literal is an array here and would bring its terminating NUL along.
template <typename... Parts>
Bytes joined(const Parts&... parts) {
    Bytes all;
    (all.insert(all.end(), std::begin(parts), std::end(parts)), ...);
    return all;
}

std::string base64(const Bytes& bytes) {
    // The macro's length counts the NUL that sodium_bin2base64 writes. The 42 bytes of a public
    // key line (2 + 8 + 32) need 57 here and leave 56 characters after the pop_back.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

std::array<unsigned char, crypto_sign_BYTES> signed_by(const std::array<unsigned char, 64>& key,
                                                       const Bytes& message) {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // The length output may be null because a detached signature has the fixed size
    // crypto_sign_BYTES.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.data());
    return signature;
}

// The key id as minisign -G shows it: a little-endian 64-bit number in hex, without leading
// zeros.
std::string key_id_number(const std::array<unsigned char, 8>& key_id) {
    std::uint64_t number = 0;
    // Starts from the last byte, the most significant one: the id 34 12 00 00 00 00 00 00 becomes
    // 0x1234 and prints as "1234".
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) number = number << 8 | *it;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Runs at least once, so an id of zero gives "0" and not an empty string.
    do {
        text.insert(text.begin(), digits[number & 0x0F]);
        number >>= 4;
    } while (number != 0);
    return text;
}

#ifndef _WIN32
// Test paths hold no single quotes.
std::string quoted(const std::filesystem::path& path) {
    const std::string text = path_to_utf8(path);
    if (text.find('\'') != std::string::npos) throw std::runtime_error("quote in " + text);
    return "'" + text + "'";
}

bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}
#endif

// Where the tool runs it must accept the signature; a Windows program cannot start it.
void check_with_tool(const std::filesystem::path& pub, const std::filesystem::path& file,
                     const std::filesystem::path& sig) {
#ifdef _WIN32
    (void)pub;
    (void)file;
    (void)sig;
#else
    // Without an installed minisign the signature goes unchecked and the test carries on.
    if (!shell("command -v minisign")) return;
    if (!shell("minisign -V -q -p " + quoted(pub) + " -m " + quoted(file) + " -x " + quoted(sig))) {
        throw std::runtime_error("minisign -V refuses the test's signature of " +
                                 path_to_utf8(file));
    }
#endif
}

}  // namespace

// For example "timestamp:1700000000", "file:a.bin" and "hashed", separated by tabs; a legacy
// signature leaves out the last part.
std::string minisign_default_comment(std::string_view file_name, bool legacy) {
    return "timestamp:" + std::to_string(static_cast<unsigned long>(std::time(nullptr))) +
           "\tfile:" + std::string(file_name) + (legacy ? "" : "\thashed");
}

MinisignSigner::MinisignSigner(const std::filesystem::path& dir) : pub_(dir / "minisign.pub") {
    // Must precede the key generation and random bytes below. It returns 1 when the library is
    // already running, so a second signer in the same process passes.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    crypto_sign_keypair(public_key.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
    // The public key is marked "Ed" whichever kind of signature it will check; the legacy choice
    // shows in the signature alone.
    key_line_ = base64(joined(std::string_view("Ed"), key_id_, public_key));
    std::filesystem::create_directories(dir);
    write_file(pub_, "untrusted comment: minisign public key " + key_id_number(key_id_) + "\n" +
                         key_line_ + "\n");
}

std::string MinisignSigner::signature_text(std::string_view content, std::string_view file_name,
                                           bool legacy, const std::string& trusted_comment) const {
    Bytes signed_bytes = bytes_of(content);
    // A legacy signature covers the content itself, the other kind its 64-byte unkeyed BLAKE2b
    // hash. The algorithm mark chosen below must agree with this branch, or verification would
    // work on the wrong bytes.
    if (!legacy) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), signed_bytes.data(), signed_bytes.size(),
                           nullptr, 0);
        signed_bytes.assign(hash.begin(), hash.end());
    }
    const auto signature = signed_by(secret_key_, signed_bytes);
    const std::string comment =
        trusted_comment.empty() ? minisign_default_comment(file_name, legacy) : trusted_comment;
    // The second signature covers the 64 raw signature bytes followed by the comment text, without
    // the "trusted comment: " prefix, so changing either one invalidates it.
    const auto global = signed_by(secret_key_, joined(signature, comment));
    const std::string_view algorithm = legacy ? "Ed" : "ED";
    // The format is read line by line, so the comment must not contain a newline. The second line
    // encodes 74 bytes (2 + 8 + 64) as 100 characters.
    return "untrusted comment: signature from minisign secret key\n" +
           base64(joined(algorithm, key_id_, signature)) + "\n" + "trusted comment: " + comment +
           "\n" + base64(joined(global)) + "\n";
}

std::filesystem::path MinisignSigner::sign(const std::filesystem::path& file, bool legacy,
                                           const std::string& trusted_comment,
                                           std::filesystem::path sig) const {
    if (sig.empty()) {
        sig = file;
        sig += ".minisig";
    }
    // The file name matters just when the trusted comment is empty, for the default one;
    // directories are left out of it.
    write_file(sig, signature_text(read_file(file), path_to_utf8(file.filename()), legacy,
                                   trusted_comment));
    // Has to follow the write, because the tool reads the signature from disk. When it refuses,
    // the exception leaves the written file in place.
    check_with_tool(pub_, file, sig);
    return sig;
}

}  // namespace mossgate::test
