#include "tools/publish/signatures.hpp"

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

// Key ids as key_id_text() prints them; only hex digits can be equal to one.
std::string upper_case(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Empty when there is none or it cannot be read.
std::string served_key_id(const fs::path& signature_path) {
    std::error_code ec;
    if (!fs::is_regular_file(signature_path, ec)) return {};
    try {
        return key_id_text(
            parse_minisign_signature(
                read_small_file(signature_path, MINISIGN_SIGNATURE_MAX_BYTES, "signature"))
                .key_id);
    } catch (const std::exception&) {
        return {};
    }
}

// Players' bootstrappers trust one key: a package signed with another is refused by all.
void check_key_id(const MinisignPublicKey& key, const std::string& expect_key_id,
                  const fs::path& served_signature) {
    const std::string key_id = key_id_text(key.key_id);
    if (!expect_key_id.empty()) {
        if (upper_case(expect_key_id) != key_id) {
            throw PublishError("the public key has key id " + key_id + ", not the expected " +
                               upper_case(expect_key_id) +
                               ": sign with the key the bootstrapper was built with");
        }
        return;
    }
    const std::string served = served_key_id(served_signature);
    if (!served.empty() && served != key_id) {
        throw PublishError("the package is signed with key id " + key_id +
                           ", but the web root serves packages signed with key id " + served +
                           ", the key players' bootstrappers trust: sign with that key, or, once "
                           "a bootstrapper with the new key is out, pass --expect-key-id " +
                           key_id);
    }
}

}  // namespace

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
