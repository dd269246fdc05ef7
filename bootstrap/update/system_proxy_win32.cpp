// Windows: the user's proxy settings as WinHTTP reads them.
#include <windows.h>
#include <winhttp.h>

#include <mutex>

#include "bootstrap/platform/platform.hpp"
#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/update/system_proxy.hpp"

namespace mossgate {

namespace {

// The texts WinHTTP hands over, each to be freed with GlobalFree.
using unique_global_text = unique_handle<NullInvalidTraits<wchar_t*, &::GlobalFree>>;
// A WinHTTP session.
using unique_internet_handle = unique_handle<NullInvalidTraits<HINTERNET, &::WinHttpCloseHandle>>;

std::string utf8(const unique_global_text& text) {
    return text ? platform::to_utf8(text.get()) : std::string();
}

struct ProxyLists {
    std::string proxy;
    std::string bypass;
};

// What to ask the automatic configuration: a script's address, discovery on the network, or
// both; no flags when neither.
WINHTTP_AUTOPROXY_OPTIONS automatic_options(const wchar_t* script_url, bool detect) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script_url != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script_url;
    }
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    return options;
}

// Asks the automatic configuration for this URL. Nothing when it cannot be had; a direct
// answer gives empty lists.
std::optional<ProxyLists> automatic_proxy(const std::wstring& url, const wchar_t* script_url,
                                          bool detect) {
    // One session for the process: WinHTTP keeps the script it fetched with it, and a
    // discovery that failed is not tried again for every request.
    static std::mutex mutex;
    static unique_internet_handle session;
    static bool detection_failed = false;
    const std::lock_guard lock(mutex);
    if (!session) {
        session.reset(WinHttpOpen(L"Mossgate", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) return std::nullopt;
    }
    WINHTTP_AUTOPROXY_OPTIONS options = automatic_options(script_url, detect && !detection_failed);
    if (options.dwFlags == 0) return std::nullopt;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info)) {
        if (GetLastError() == ERROR_WINHTTP_AUTODETECTION_FAILED) detection_failed = true;
        return std::nullopt;
    }
    const unique_global_text proxy(info.lpszProxy);
    const unique_global_text bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return ProxyLists{};
    return ProxyLists{utf8(proxy), utf8(bypass)};
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
    const auto parts = url_parts(url);
    if (!parts) return std::nullopt;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return std::nullopt;
    const unique_global_text script(settings.lpszAutoConfigUrl);
    const unique_global_text fixed(settings.lpszProxy);
    const unique_global_text fixed_bypass(settings.lpszProxyBypass);

    std::optional<ProxyLists> lists;
    if (settings.fAutoDetect || script) {
        lists =
            automatic_proxy(platform::to_wide(url), script.get(), settings.fAutoDetect != FALSE);
    }
    if (!lists) lists = ProxyLists{utf8(fixed), utf8(fixed_bypass)};
    if (lists->proxy.empty() || bypasses(lists->bypass, parts->host)) return std::nullopt;
    return proxy_from_list(lists->proxy, parts->scheme);
}

}  // namespace mossgate
