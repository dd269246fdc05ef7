#include "tools/publish/signatures.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <exception>
#include <optional>
#include <system_error>

#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/signed_version.hpp"
#include "tools/publish/web_files.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

const SignedThing SIGNED_PACKAGE{"package", SIGNED_VERSION_PREFIX, signed_version};
const SignedThing SIGNED_BOOTSTRAPPER{"bootstrapper", BOOTSTRAPPER_VERSION_PREFIX,
                                      signed_bootstrapper_version};

namespace {

ParsedSignature read_signature(const PackageSignature& given) {
    ParsedSignature result;
    result.file = given.signature_file;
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
                          const std::string& version, const SignedThing& signed_thing) {
    const std::optional<std::string> signed_as = signed_thing.version_in(signature.trusted_comment);
    const std::string how = "sign the " + std::string(signed_thing.noun) +
                            " with minisign -S -t \"" +
                            std::string(signed_thing.trusted_comment_start) + version + "\"";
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

std::vector<std::uint64_t> key_ids_of(const std::vector<ParsedSignature>& signatures) {
    std::vector<std::uint64_t> ids;
    for (const ParsedSignature& parsed : signatures)
        ids.push_back(key_id_number(parsed.key.key_id));
    return ids;
}

// "A1B2" or "A1B2, C3D4", with `before` in front of each.
std::string listed(const std::vector<std::uint64_t>& ids, const std::string& before,
                   const std::string& between) {
    std::string text;
    for (const std::uint64_t id : ids) {
        text += (text.empty() ? "" : between) + before + printed_key_id(id);
    }
    return text;
}

bool among(std::uint64_t id, const std::vector<std::uint64_t>& ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// One key, one served name: a second signature by it would have nowhere to go.
void check_keys_differ(const std::vector<ParsedSignature>& signatures) {
    const std::vector<std::uint64_t> ids = key_ids_of(signatures);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (ids[i] != ids[j]) continue;
            throw PublishError("the signatures " + quoted(signatures[j].file) + " and " +
                               quoted(signatures[i].file) + " are both by key id " +
                               printed_key_id(ids[i]) + ": give each key once");
        }
    }
}

// Each expected key stands for bootstrappers built with it: a publish without a signature by
// it is refused by all of them.
void check_expected_key_ids(const std::vector<std::uint64_t>& ids,
                            const std::vector<std::string>& expect_key_ids) {
    for (const std::string& text : expect_key_ids) {
        const std::uint64_t expected = expected_key_id(text);
        if (among(expected, ids)) continue;
        throw PublishError(
            (ids.size() == 1 ? "the public key has key id " : "the public keys have key ids ") +
            listed(ids, "", ", ") + ", not the expected " + printed_key_id(expected) +
            ": sign with the key the bootstrapper was built with");
    }
}

// Each key served now is trusted by some players' bootstrappers; dropping one is done on
// purpose, by naming the keys to keep.
void check_served_key_ids(const std::vector<std::uint64_t>& ids,
                          const std::vector<fs::path>& served_signatures, const char* noun) {
    for (const fs::path& served_signature : served_signatures) {
        const std::optional<std::uint64_t> served = served_key_id(served_signature);
        if (!served || among(*served, ids)) continue;
        throw PublishError("the " + std::string(noun) + " is signed with key id" +
                           std::string(ids.size() == 1 ? " " : "s ") + listed(ids, "", ", ") +
                           ", but the web root serves packages signed with key id " +
                           printed_key_id(*served) +
                           ", the key players' bootstrappers trust: sign with that key, or, once "
                           "a bootstrapper with the new key is out, pass " +
                           listed(ids, "--expect-key-id ", " "));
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

std::vector<ParsedSignature> checked_signatures(const std::vector<PackageSignature>& given,
                                                const std::string& version,
                                                const std::vector<std::string>& expect_key_ids,
                                                const std::vector<fs::path>& served_signatures,
                                                const SignedThing& signed_thing) {
    std::vector<ParsedSignature> parsed;
    for (const PackageSignature& signature : given) {
        parsed.push_back(read_signature(signature));
        check_signed_version(parsed.back().signature, signature, version, signed_thing);
    }
    check_keys_differ(parsed);
    const std::vector<std::uint64_t> ids = key_ids_of(parsed);
    if (!expect_key_ids.empty()) {
        check_expected_key_ids(ids, expect_key_ids);
    } else {
        check_served_key_ids(ids, served_signatures, signed_thing.noun);
    }
    return parsed;
}

void check_signatures(const std::vector<ParsedSignature>& parsed, const fs::path& file,
                      const SignedThing& signed_thing) {
    for (const ParsedSignature& signature : parsed) {
        try {
            verify_minisign(signature.key, signature.signature, file);
        } catch (const SignatureError& error) {
            throw PublishError(
                (parsed.size() == 1
                     ? std::string("the signature does not verify against the public key")
                     : "the signature " + quoted(signature.file) +
                           " does not verify against its public key") +
                ", nothing was published: " + error.what());
        } catch (const fs::filesystem_error& error) {
            throw PublishError("cannot read the " + std::string(signed_thing.noun) +
                               " to check it: " + error.what());
        }
    }
}

}  // namespace mossgate::publish
