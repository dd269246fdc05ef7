#include "bootstrap/update/package_signature.hpp"

#include <curl/curl.h>

#include <memory>

#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/update/http.hpp"

namespace mossgate {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

std::string url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    const CURLUcode result = curl_url_get(url, part, &raw, 0);
    const std::unique_ptr<char, CurlStringDeleter> text(raw);
    if (result != CURLUE_OK || !text) {
        throw RequestError(std::string("Malformed URL: ") + curl_url_strerror(result));
    }
    return text.get();
}

}  // namespace

std::string signature_url(const std::string& package_url) {
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) throw RequestError("Out of memory while parsing the URL");
    CURLUcode result = curl_url_set(url.get(), CURLUPART_URL, package_url.c_str(), 0);
    if (result != CURLUE_OK) {
        throw RequestError(std::string("Malformed URL: ") + curl_url_strerror(result));
    }
    // The path as it stands, percent-encoding included, so nothing else in it changes.
    const std::string path = url_part(url.get(), CURLUPART_PATH) + ".minisig";
    result = curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0);
    if (result != CURLUE_OK) {
        throw RequestError(std::string("Malformed URL: ") + curl_url_strerror(result));
    }
    return url_part(url.get(), CURLUPART_URL);
}

std::string fetch_signature(const std::string& url) {
    const auto response = _request(url, "GET", HTTP_TIMEOUT_SECONDS);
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
