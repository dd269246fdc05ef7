#include "tools/publish/signatures.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <exception>
#include <optional>
#include <system_error>

#include "bootstrap/shared/signed_version.hpp"
#include "tools/publish/web_files.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

ParsedSignature read_signature(const PackageSignature& given) {
    ParsedSignature result;
    result.text = read_small_file(given.signature_file, MINISIGN_SIGNATURE_MAX_BYTES, "signature");
    try {
        result.key = parse_minisign_public_key(given.public_key);
    } catch (const SignatureError& error) {
        throw PublishError(std::string("the public key is not usable: ") + error.what());
    }
    try {
        result.signature = parse_minisign_signature(result.text);
    } catch (const SignatureError& error) {
        throw PublishError("the signature " + quoted(given.signature_file) +
                           " is not a minisign signature: " + error.what());
    }
    return result;
}

// Clients record the version the signature vouches for: one signed for another version would
// be installed as that one, or refused.
void check_signed_version(const MinisignSignature& signature, const PackageSignature& given,
                          const std::string& version) {
    const std::optional<std::string> signed_as = signed_version(signature.trusted_comment);
    const std::string how = "sign the package with minisign -S -t \"" +
                            std::string(SIGNED_VERSION_PREFIX) + version + "\"";
    if (!signed_as) {
        throw PublishError("the signature " + quoted(given.signature_file) +
                           " names no version in its trusted comment; " + how);
    }
    if (*signed_as != version) {
        throw PublishError("the signature " + quoted(given.signature_file) + " is for version \"" +
                           *signed_as + "\", not \"" + version +
                           "\" (a signed version is one word); " + how);
    }
}

// Nothing when there is none or it cannot be read.
std::optional<std::uint64_t> served_key_id(const fs::path& signature_path) {
    std::error_code ec;
    if (!fs::is_regular_file(signature_path, ec)) return std::nullopt;
    try {
        return key_id_number(
            parse_minisign_signature(
                read_small_file(signature_path, MINISIGN_SIGNATURE_MAX_BYTES, "signature"))
                .key_id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::uint64_t expected_key_id(const std::string& text) {
    const std::optional<std::uint64_t> id = parse_key_id(text);
    if (!id) {
        throw PublishError("the expected key id \"" + text +
                           "\" is not a key id: give 1 to 16 hex digits, as minisign prints it");
    }
    return *id;
}

// Players' bootstrappers trust one key: a package signed with another is refused by all.
void check_key_id(const MinisignPublicKey& key, const std::string& expect_key_id,
                  const fs::path& served_signature) {
    const std::uint64_t key_id = key_id_number(key.key_id);
    if (!expect_key_id.empty()) {
        const std::uint64_t expected = expected_key_id(expect_key_id);
        if (expected != key_id) {
            throw PublishError("the public key has key id " + printed_key_id(key_id) +
                               ", not the expected " + printed_key_id(expected) +
                               ": sign with the key the bootstrapper was built with");
        }
        return;
    }
    const std::optional<std::uint64_t> served = served_key_id(served_signature);
    if (served && *served != key_id) {
        throw PublishError("the package is signed with key id " + printed_key_id(key_id) +
                           ", but the web root serves packages signed with key id " +
                           printed_key_id(*served) +
                           ", the key players' bootstrappers trust: sign with that key, or, once "
                           "a bootstrapper with the new key is out, pass --expect-key-id " +
                           printed_key_id(key_id));
    }
}

}  // namespace

std::uint64_t key_id_number(const MinisignKeyId& key_id) {
    std::uint64_t number = 0;
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) number = (number << 8) | *byte;
    return number;
}

std::string printed_key_id(std::uint64_t key_id) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), key_id, 16).ptr;
    std::string text(digits.data(), end);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::optional<std::uint64_t> parse_key_id(std::string_view text) {
    // from_chars alone would also take more than 16 digits when they start with zeros.
    if (text.empty() || text.size() > 16 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    std::uint64_t id = 0;
    std::from_chars(text.data(), text.data() + text.size(), id, 16);
    return id;
}

ParsedSignature checked_signature(const PackageSignature& given, const std::string& version,
                                  const std::string& expect_key_id,
                                  const fs::path& served_signature) {
    ParsedSignature parsed = read_signature(given);
    check_signed_version(parsed.signature, given, version);
    check_key_id(parsed.key, expect_key_id, served_signature);
    return parsed;
}

void check_signature(const ParsedSignature& parsed, const fs::path& package) {
    try {
        verify_minisign(parsed.key, parsed.signature, package);
    } catch (const SignatureError& error) {
        throw PublishError(
            std::string("the signature does not verify against the public key, nothing was "
                        "published: ") +
            error.what());
    } catch (const fs::filesystem_error& error) {
        throw PublishError(std::string("cannot read the package to check it: ") + error.what());
    }
}

}  // namespace mossgate::publish
