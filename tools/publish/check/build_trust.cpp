/*
 * Turns the check's arguments into one BuildTrust: CA text, public keys and channel, plus host and
 * version when a built program is given with --from. The files and keys named by hand are read
 * first; the program's settings block is then used to confirm them, not to replace them, because
 * it holds just the CA's digest and the key ids. The channel is the exception and is taken from
 * the block. Contradictions and unreadable input end in CheckArgumentError.
 */
#include "tools/publish/check/build_trust.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "bootstrap/shared/channel_name.hpp"
#include "bootstrap/shared/settings_block.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/check/digest.hpp"

namespace mossgate::publish {

namespace {

// Has two uses that must agree: the value of --ca-bundle and the text a settings block holds in
// place of a digest.
constexpr std::string_view SYSTEM_STORE = "system";

// An empty file gives an empty string, not an empty optional; callers see the latter when the file
// cannot be opened.
std::optional<std::string> file_text(const std::string& path) {
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The PEM text, or empty for the system's store.
std::string ca_text(const std::optional<std::string>& ca_bundle) {
    if (!ca_bundle || *ca_bundle == SYSTEM_STORE) return {};
    const auto text = file_text(*ca_bundle);
    // An empty file must be refused here, since an empty ca_pem would later be read as the
    // system's store.
    if (!text || text->empty()) {
        throw CheckArgumentError("cannot read the CA bundle \"" + *ca_bundle + "\"");
    }
    return *text;
}

std::vector<MinisignPublicKey> keys_of(const std::vector<std::string>& given) {
    std::vector<MinisignPublicKey> keys;
    for (const std::string& argument : given) {
        try {
            // The argument is tried as a file first; when none can be opened under that name, the
            // argument itself is parsed as the key.
            keys.push_back(parse_minisign_public_key(file_text(argument).value_or(argument)));
        } catch (const std::exception& refusal) {
            throw CheckArgumentError("--public-key \"" + argument + "\": " + refusal.what());
        }
    }
    return keys;
}

void match_block(const SettingsBlock& block, const BuildTrust& trust,
                 const std::optional<std::string>& ca_bundle) {
    const std::string ca =
        trust.ca_pem.empty() ? std::string(SYSTEM_STORE) : sha256_hex(trust.ca_pem);
    // Comes before the digest comparison, which would fail too but with a message about a
    // --ca-bundle that was not given.
    if (!ca_bundle && block.ca_sha256 != SYSTEM_STORE) {
        throw CheckArgumentError("the program trusts its own CA bundle (SHA-256 " +
                                 block.ca_sha256 + "): give it with --ca-bundle <ca.pem>");
    }
    if (ca != block.ca_sha256) {
        throw CheckArgumentError("--ca-bundle is not what the program trusts (SHA-256 " + ca +
                                 ", the program's " + block.ca_sha256 + ")");
    }
    // Each key given must be in the block, but not the other way round: for a block naming A and
    // B, A alone passes and C is refused. With no key given the loop does nothing, so the test
    // after it catches that case.
    for (const MinisignPublicKey& key : trust.keys) {
        const std::string id = key_id_text(key.key_id);
        if (std::find(block.key_ids.begin(), block.key_ids.end(), id) == block.key_ids.end()) {
            throw CheckArgumentError("--public-key with key id " + id +
                                     " is not a key the program trusts");
        }
    }
    if (trust.keys.empty() && !block.key_ids.empty()) {
        throw CheckArgumentError(
            "the program trusts only packages signed by a key it names: "
            "give its public key with --public-key");
    }
}

}  // namespace

BuildTrust build_trust(const CheckOptions& options) {
    BuildTrust trust{
        ca_text(options.ca_bundle), keys_of(options.public_keys), {}, {}, options.channel};
    if (!options.from) return trust;
    std::optional<SettingsBlock> block;
    try {
        block = read_settings_block(*options.from);
    } catch (const std::exception& failure) {
        throw CheckArgumentError(std::string("--from: ") + failure.what());
    }
    if (!block) {
        throw CheckArgumentError("--from \"" + path_to_utf8(*options.from) +
                                 "\" holds no settings block of a bootstrapper");
    }
    match_block(*block, trust, options.ca_bundle);
    trust.built_host = block->server_host;
    trust.built_version = block->version;
    // The block names the main channel, while the options and BuildTrust use an empty string for
    // it; both must have one form before they are compared.
    const std::string built_channel =
        block->channel == MAIN_CHANNEL_NAME ? std::string() : block->channel;
    // An empty option means --channel was not given and is no contradiction: a program built for
    // "beta" is then checked on "beta".
    if (!options.channel.empty() && options.channel != built_channel) {
        throw CheckArgumentError("--channel " + options.channel + ": the program asks " +
                                 (built_channel.empty() ? std::string("the main channel")
                                                        : "the channel " + built_channel));
    }
    trust.channel = built_channel;
    return trust;
}

}  // namespace mossgate::publish
