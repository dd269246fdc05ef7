/*
 * Works out which proxy applies to a URL and gives its host for a log line. On Windows,
 * system_proxy_for reads the user's settings, tries automatic configuration, falls back to the
 * fixed proxy, then applies the bypass list before picking the entry for the URL's scheme.
 * proxy_in_use looks at the environment first and asks system_proxy_for when no proxy is set
 * there. The state kept between calls is one WinHTTP session and a failed-discovery flag, both
 * guarded by a mutex.
 */
#include "bootstrap/update/system_proxy.hpp"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "bootstrap/platform/platform.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#endif

namespace mossgate {

namespace {

// Independent of the locale; bytes above 0x7F pass through unchanged, so UTF-8 text stays intact.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
    std::string result;
    for (const char c : text) result += ascii_lower(c);
    return result;
}

// The views point into the caller's text, which must outlive the result.
std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start < list.size()) {
        // With no separator left, find_first_of gives npos, and min turns that into the end of the
        // list.
        const std::size_t end = std::min(list.find_first_of("; \t\r\n", start), list.size());
        // Adjacent separators yield empty pieces, which are dropped: "a; b" gives "a" and "b".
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
    // star is the latest "*" and resume the text position where its run ends. For "*ab" against
    // "aab", the first "a" matches, "b" fails on the second "a", the star takes one character, and
    // matching from there succeeds.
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
            // Retrying the latest star is enough: an earlier one taking more characters could not
            // open a match that this one misses.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Leftover stars match nothing, so success means that the pattern is used up along with the
    // text.
    return p == pattern.size();
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

struct CurlUrlFree {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

std::optional<UrlParts> parts_of(const std::string& url) {
    const std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    // With no flags set, libcurl refuses a URL without a scheme, so such text gives nothing rather
    // than a guess.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlParts parts;
    for (auto [part, into] :
         {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
        *into = lower(text);
        // libcurl allocates each part and leaves its release to the caller; the lower-case copy is
        // already made.
        curl_free(text);
    }
    return parts;
}

}  // namespace

std::optional<std::string> proxy_from_list(std::string_view proxy_list, std::string_view scheme) {
    // Including "=" and comparing the whole prefix keeps "http" from matching an "https=" entry.
    const std::string wanted = lower(scheme) + "=";
    std::optional<std::string> any_scheme;
    for (const std::string_view entry : entries(proxy_list)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            // The search goes on, since a later entry for the scheme wins: "p:1;https=b:443" gives
            // "b:443" for https and "p:1" for http.
            if (!any_scheme) any_scheme = std::string(without_scheme(entry));
        } else if (lower(entry.substr(0, equals + 1)) == wanted) {
            const std::string_view server = without_scheme(entry.substr(equals + 1));
            // An entry such as "https=" names no server and is passed over.
            if (!server.empty()) return std::string(server);
        }
    }
    if (any_scheme && any_scheme->empty()) return std::nullopt;
    return any_scheme;
}

bool bypasses(std::string_view bypass_list, std::string_view host) {
    const std::string name = lower(host);
    for (const std::string_view entry : entries(bypass_list)) {
        const std::string pattern = lower(entry);
        if (pattern == "<local>") {
            // An IPv6 address has no dot either; the colon test keeps it from counting as a local
            // name.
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
            // "host:8080" becomes "host", while "::1" and "[::1]:80" stay whole because their
            // colons belong to the address.
            bare = bare.substr(0, colon);
        }
        if (!bare.empty() && wildcard_match(bare, name)) return true;
    }
    return false;
}

std::string proxy_host(std::string_view proxy) {
    std::string_view rest = without_scheme(proxy);
    // The last "@" is used, and before the cut at "/", so a password holding either character is
    // dropped whole: "u:a/b@c@host:3128" gives "host".
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    rest = rest.substr(0, rest.find('/'));
    // Brackets are kept: "[::1]:80" gives "[::1]". Without a closing one, npos + 1 wraps to 0 and
    // the result is empty.
    if (rest.starts_with('[')) return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

bool proxy_set_in_environment() {
    // HTTP_PROXY in capitals is left out because libcurl does not read it.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const auto value = platform::environment_variable(name);
        if (value && !value->empty()) return true;
    }
    return false;
}

#ifdef _WIN32

namespace {

// Owns a string that WinHTTP allocated on the global heap. Copying is deleted because two owners
// would free it twice.
struct GlobalText {
    wchar_t* text = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() {
        if (text != nullptr) GlobalFree(text);
    }
    std::string utf8() const { return text == nullptr ? std::string() : platform::to_utf8(text); }
};

struct InternetHandle {
    HINTERNET handle = nullptr;
    ~InternetHandle() {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
};

struct ProxyLists {
    std::string proxy;
    std::string bypass;
};

// Asks the automatic configuration (a script's address, or discovery on the network) for
// this URL. Nothing when it cannot be had; a direct answer gives empty lists.
std::optional<ProxyLists> automatic_proxy(const std::wstring& url, const wchar_t* script_url,
                                          bool detect) {
    // One session for the process: WinHTTP keeps the script it fetched with it, and a
    // discovery that failed is not tried again for every request.
    static std::mutex mutex;
    static InternetHandle session;
    static bool detection_failed = false;
    // Held across the WinHTTP query as well, so concurrent callers wait for one another.
    const std::lock_guard lock(mutex);
    if (session.handle == nullptr) {
        session.handle = WinHttpOpen(L"Mossgate", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (session.handle == nullptr) return std::nullopt;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script_url != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script_url;
    }
    // A failed discovery switches off discovery alone; a configured script address is still asked.
    if (detect && !detection_failed) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // Reached when no script is set and discovery is off or has failed before; the caller then
    // takes the fixed proxy.
    if (options.dwFlags == 0) return std::nullopt;
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.handle, url.c_str(), &options, &info)) {
        // Other errors leave the flag alone, so discovery is tried again on the next call.
        if (GetLastError() == ERROR_WINHTTP_AUTODETECTION_FAILED) detection_failed = true;
        return std::nullopt;
    }
    // Both strings get owners before the access type is tested, so the direct answer frees them
    // too.
    GlobalText proxy;
    GlobalText bypass;
    proxy.text = info.lpszProxy;
    bypass.text = info.lpszProxyBypass;
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return ProxyLists{};
    return ProxyLists{proxy.utf8(), bypass.utf8()};
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
    const auto parts = parts_of(url);
    if (!parts) return std::nullopt;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return std::nullopt;
    GlobalText script;
    GlobalText fixed;
    GlobalText fixed_bypass;
    script.text = settings.lpszAutoConfigUrl;
    fixed.text = settings.lpszProxy;
    fixed_bypass.text = settings.lpszProxyBypass;

    std::optional<ProxyLists> lists;
    if (settings.fAutoDetect || script.text != nullptr) {
        lists = automatic_proxy(platform::to_wide(url), script.text, settings.fAutoDetect != FALSE);
    }
    // Empty lists from the automatic configuration mean a direct connection and stand; the fixed
    // proxy steps in when there was no answer at all.
    if (!lists) lists = ProxyLists{fixed.utf8(), fixed_bypass.utf8()};
    if (lists->proxy.empty() || bypasses(lists->bypass, parts->host)) return std::nullopt;
    return proxy_from_list(lists->proxy, parts->scheme);
}

#else

std::optional<std::string> system_proxy_for(const std::string& /*url*/) {
    return std::nullopt;  // libcurl reads the environment, which is where proxies are set here
}

#endif

std::optional<std::string> proxy_in_use(const std::string& url) {
    if (proxy_set_in_environment()) {
        const auto parts = parts_of(url);
        // A URL that cannot be parsed is treated as http. For http the first two names are the
        // same, which repeats a lookup without changing the result.
        for (const char* name : {parts && parts->scheme == "https" ? "https_proxy" : "http_proxy",
                                 parts && parts->scheme == "https" ? "HTTPS_PROXY" : "http_proxy",
                                 "all_proxy", "ALL_PROXY"}) {
            const auto value = platform::environment_variable(name);
            if (value && !value->empty()) return proxy_host(*value) + " (переменная окружения)";
        }
        // A proxy is set, but not for this scheme: with https_proxy alone, an http URL goes direct
        // and the system's settings are not consulted.
        return std::nullopt;
    }
    if (const auto proxy = system_proxy_for(url))
        return proxy_host(*proxy) + " (настройки Windows)";
    return std::nullopt;
}

}  // namespace mossgate
