/*
 * Works out which proxy applies to a URL and reduces it to a bare host for the log line that opens
 * a run. Environment variables come first: once one of them is set, the system's own setting is
 * not asked. The two list readers, one for proxies and one for bypass entries, share the same
 * splitting and scheme stripping. Nothing here keeps state between calls, so the functions can be
 * called in any order.
 */
#include "bootstrap/update/system_proxy.hpp"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "bootstrap/platform/platform.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

// The views point into `list`, which must outlive them. Empty entries are dropped, so "a;;b" gives
// "a" and "b".
std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = std::min(list.find_first_of("; \t\r\n", start), list.size());
        if (end > start) result.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::string_view without_scheme(std::string_view text) {
    const std::size_t at = text.find("://");
    return at == std::string_view::npos ? text : text.substr(at + 3);
}

// "*" matches any run of characters; both sides are in lower case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // A mismatch lets the last star take one more character and tries again from there.
            // With "*.ab" against "x.a.ab", the restarts at 1, 2 and 3 end in a match on the final
            // ".ab".
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

struct CurlUrlFree {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

}  // namespace

// Flags of 0 make curl reject a URL without a scheme, which gives nothing here. Both parts come
// back in lower case, ready for plain comparison.
std::optional<UrlParts> url_parts(const std::string& url) {
    const std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlParts parts;
    for (auto [part, into] :
         {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
        *into = ascii_lower(text);
        // curl allocates each part, so it goes back through curl's own free.
        curl_free(text);
    }
    return parts;
}

// An entry for the wanted scheme wins wherever it stands; the first entry without "=" serves
// otherwise. From "proxy:80;https=secure:443", https gets "secure:443" and http gets "proxy:80".
std::optional<std::string> proxy_from_list(std::string_view proxy_list, std::string_view scheme) {
    const std::string wanted = ascii_lower(scheme) + "=";
    std::optional<std::string> any_scheme;
    for (const std::string_view entry : entries(proxy_list)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (!any_scheme) any_scheme = std::string(without_scheme(entry));
        } else if (ascii_lower(entry.substr(0, equals + 1)) == wanted) {
            const std::string_view server = without_scheme(entry.substr(equals + 1));
            if (!server.empty()) return std::string(server);
        }
    }
    if (any_scheme && any_scheme->empty()) return std::nullopt;
    return any_scheme;
}

bool bypasses(std::string_view bypass_list, std::string_view host) {
    const std::string name = ascii_lower(host);
    for (const std::string_view entry : entries(bypass_list)) {
        const std::string pattern = ascii_lower(entry);
        if (pattern == "<local>") {
            // A colon rules out IPv6 addresses, which have no dot either.
            if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) {
                return true;
            }
            continue;
        }
        std::string_view bare = without_scheme(pattern);
        // A port on an entry narrows it; the host alone decides here, which only ever
        // sends more requests direct.
        if (const std::size_t colon = bare.rfind(':'); colon != std::string_view::npos &&
                                                       bare.find(']') == std::string_view::npos &&
                                                       bare.find(':') == colon) {
            // "example.com:8080" becomes "example.com", while "::1" and "[::1]" stay whole.
            bare = bare.substr(0, colon);
        }
        if (!bare.empty() && wildcard_match(bare, name)) return true;
    }
    return false;
}

std::string proxy_host(std::string_view proxy) {
    std::string_view rest = without_scheme(proxy);
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    rest = rest.substr(0, rest.find('/'));
    // The colons inside an IPv6 address are not port separators, so the brackets mark its end.
    if (rest.starts_with('[')) return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

// HTTP_PROXY in upper case is left out because libcurl ignores it too.
bool proxy_set_in_environment() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const auto value = platform::environment_variable(name);
        if (value && !value->empty()) return true;
    }
    return false;
}

std::optional<std::string> proxy_in_use(const std::string& url) {
    if (proxy_set_in_environment()) {
        const auto parts = url_parts(url);
        for (const char* name : {parts && parts->scheme == "https" ? "https_proxy" : "http_proxy",
                                 parts && parts->scheme == "https" ? "HTTPS_PROXY" : "http_proxy",
                                 "all_proxy", "ALL_PROXY"}) {
            const auto value = platform::environment_variable(name);
            if (value && !value->empty()) {
                return texts::joined(proxy_host(*value), texts::PROXY_FROM_ENVIRONMENT);
            }
        }
        // A variable set for the other scheme alone ends here, without a look at the system's
        // setting.
        return std::nullopt;
    }
    if (const auto proxy = system_proxy_for(url)) {
        return texts::joined(proxy_host(*proxy), texts::PROXY_FROM_WINDOWS);
    }
    return std::nullopt;
}

}  // namespace mossgate
