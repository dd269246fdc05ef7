/*
 * Computes SHA-256 digests with libsodium, from a text in one call or from a file in chunks, and
 * writes them as hex through one shared helper, so that results from different sources can be
 * compared as strings.
 */
#include "tools/publish/check/digest.hpp"

#include <sodium.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate::publish {

namespace {

std::string hex(const std::array<unsigned char, crypto_hash_sha256_BYTES>& digest) {
    // Two characters for each byte and one for the terminating zero that sodium_bin2hex writes: 32
    // bytes need 65, of which the returned string keeps 64.
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> text{};
    sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
    return std::string(text.data(), text.size() - 1);
}

}  // namespace

std::string sha256_text(const std::array<unsigned char, 32>& digest) {
    // The header spells the size as 32; this stops the build should the library's constant differ.
    static_assert(crypto_hash_sha256_BYTES == 32);
    return hex(digest);
}

std::uint64_t file_size_of(const std::filesystem::path& file) {
    return std::filesystem::file_size(file);
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    return hex(digest);
}

std::string file_sha256_hex(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path_to_utf8(file));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> buffer(std::size_t{1} << 20);
    // The last, shorter read fails yet still delivers bytes, hence the test of gcount(): a file of
    // 2.5 MiB takes two full reads, then a failed one with 0.5 MiB that must still be hashed.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // The loop ends alike at the end of the file and on a read error; without this test a partial
    // digest would be returned.
    if (in.bad()) throw std::runtime_error("cannot read " + path_to_utf8(file));
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return hex(digest);
}

}  // namespace mossgate::publish
