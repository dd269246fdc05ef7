#include "bootstrap/update/package_signature.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

// `package_url` with `suffix` appended to its path.
std::string with_path_suffix(const std::string& package_url, const std::string& suffix) {
    checked_scheme(package_url);  // well formed, http or https
    // The text itself is extended rather than curl's rendering of it, which would change the
    // case of percent-escapes: some servers sign or compare URLs byte for byte.
    const std::size_t authority = package_url.find("://");
    const std::size_t path = authority == std::string::npos
                                 ? std::string::npos
                                 : package_url.find_first_of("/?#", authority + 3);
    if (path == std::string::npos || package_url[path] != '/') {
        throw RequestError(std::string(texts::NO_PATH_FOR_SIGNATURE));
    }
    std::string signature = package_url;
    signature.insert(std::min(package_url.find_first_of("?#", path), package_url.size()), suffix);
    return signature;
}

// The signature at `url` when a key of `trusted` made it; nothing when it is not served, not a
// signature or by another key, with what refused it in `refusal`.
std::optional<TrustedSignature> trusted_signature_at(const std::string& url,
                                                     const std::vector<MinisignPublicKey>& trusted,
                                                     std::exception_ptr& refusal) {
    try {
        const MinisignSignature signature = parse_minisign_signature(fetch_signature(url));
        if (const MinisignPublicKey* key = signing_key(trusted, signature)) {
            return TrustedSignature{signature, *key};
        }
        throw untrusted_key_refusal(trusted, signature);
    } catch (const HttpStatusError&) {
        refusal = std::current_exception();
    } catch (const SignatureError&) {
        refusal = std::current_exception();
    }
    return std::nullopt;
}

}  // namespace

std::string signature_url(const std::string& package_url) {
    return with_path_suffix(package_url, ".minisig");
}

std::vector<std::string> signature_urls(const std::string& file_url,
                                        const std::vector<MinisignPublicKey>& trusted) {
    std::vector<std::string> urls{signature_url(file_url)};
    for (const MinisignPublicKey& key : trusted) {
        urls.push_back(with_path_suffix(file_url, "." + key_id_text(key.key_id) + ".minisig"));
    }
    return urls;
}

TrustedSignature fetch_trusted_signature(const std::string& file_url,
                                         const std::vector<MinisignPublicKey>& trusted) {
    std::exception_ptr first_refusal;
    for (const std::string& url : signature_urls(file_url, trusted)) {
        std::exception_ptr refusal;
        if (auto found = trusted_signature_at(url, trusted, refusal)) return *found;
        if (!first_refusal) first_refusal = refusal;
    }
    std::rethrow_exception(first_refusal);
}

std::string fetch_signature(const std::string& url) {
    // Small like the version answers, so bounded in time the same way.
    const auto response = _request(url, "GET", HTTP_TIMEOUT_SECONDS, false, SMALL_ANSWER_LIMITS);
    std::string text;
    // One byte past the limit is enough to know the file is too large; nothing more is read.
    while (text.size() <= MINISIGN_SIGNATURE_MAX_BYTES) {
        const std::string chunk = response->read(MINISIGN_SIGNATURE_MAX_BYTES + 1 - text.size());
        if (chunk.empty()) break;
        text += chunk;
    }
    response->close();
    if (text.size() > MINISIGN_SIGNATURE_MAX_BYTES) {
        throw SignatureError(texts::signature_file_too_large(MINISIGN_SIGNATURE_MAX_BYTES));
    }
    return text;
}

MinisignSignature fetch_package_signature(const std::string& package_url) {
    return parse_minisign_signature(fetch_signature(signature_url(package_url)));
}

std::string verify_package_signature(const std::string& package_url,
                                     const std::filesystem::path& package,
                                     const std::string& public_keys) {
    const TrustedSignature found =
        fetch_trusted_signature(package_url, parse_minisign_public_keys(public_keys));
    verify_minisign(found.key, found.signature, package);
    return found.signature.trusted_comment;
}

}  // namespace mossgate
