#include "bootstrap/update/package_signature.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/update/http.hpp"

namespace mossgate {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

}  // namespace

std::string signature_url(const std::string& package_url) {
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) throw RequestError("Out of memory while parsing the URL");
    const CURLUcode result = curl_url_set(url.get(), CURLUPART_URL, package_url.c_str(), 0);
    if (result != CURLUE_OK) {
        throw RequestError(std::string("Malformed URL: ") + curl_url_strerror(result));
    }
    // The text itself is extended rather than curl's rendering of it, which would change the
    // case of percent-escapes: some servers sign or compare URLs byte for byte.
    const std::size_t authority = package_url.find("://");
    const std::size_t path = authority == std::string::npos
                                 ? std::string::npos
                                 : package_url.find_first_of("/?#", authority + 3);
    if (path == std::string::npos || package_url[path] != '/') {
        throw RequestError("The package URL has no path to put the signature beside");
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
        throw SignatureError("the signature file is larger than " +
                             std::to_string(MINISIGN_SIGNATURE_MAX_BYTES) + " bytes");
    }
    return text;
}

void verify_package_signature(const std::string& package_url, const std::filesystem::path& package,
                              const std::string& public_key) {
    const MinisignPublicKey key = parse_minisign_public_key(public_key);
    const MinisignSignature signature =
        parse_minisign_signature(fetch_signature(signature_url(package_url)));
    verify_minisign(key, signature, package);
}

}  // namespace mossgate
