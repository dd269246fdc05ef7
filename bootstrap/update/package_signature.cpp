#include "bootstrap/update/package_signature.hpp"

#include <algorithm>
#include <memory>

#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

std::string signature_url(const std::string& package_url) {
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
    signature.insert(std::min(package_url.find_first_of("?#", path), package_url.size()),
                     ".minisig");
    return signature;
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
                                     const std::string& public_key) {
    const MinisignPublicKey key = parse_minisign_public_key(public_key);
    const MinisignSignature signature = fetch_package_signature(package_url);
    verify_minisign(key, signature, package);
    return signature.trusted_comment;
}

}  // namespace mossgate
