#pragma once
// The proxy the player's system is set to use. libcurl reads proxies only from environment
// variables; on Windows most players set theirs in the system's settings, which WinHTTP reads
// (a fixed proxy with its bypass list, or an automatic configuration script). Worker thread.

#include <optional>
#include <string>
#include <string_view>

namespace mossgate {

// The "host:port" of a WinHTTP proxy list ("proxy:8080", "http=a:80;https=b:443", entries
// separated by ";" or blanks, fallbacks in order) for a URL of this scheme: the entry for
// that scheme, else the first entry that names none. Nothing when the list has neither.
std::optional<std::string> proxy_from_list(std::string_view proxy_list, std::string_view scheme);

// True when the host is on a WinHTTP bypass list ("*.example.com;10.*;<local>"; "<local>"
// stands for names without a dot; "*" matches any run of characters; letter case ignored).
bool bypasses(std::string_view bypass_list, std::string_view host);

// The host of a proxy ("user:secret@host:port", with or without a scheme): what a log line
// may show.
std::string proxy_host(std::string_view proxy);

// The scheme and the host of a URL, both in lower case; nothing for a malformed URL.
struct UrlParts {
    std::string scheme;
    std::string host;
};
std::optional<UrlParts> url_parts(const std::string& url);

// True when an environment variable that libcurl reads names a proxy (http_proxy,
// HTTPS_PROXY, ALL_PROXY, either case where libcurl takes both): then those keep governing.
bool proxy_set_in_environment();

// The system's proxy "host:port" for this URL, or nothing for a direct connection (always
// nothing outside Windows). On Windows: the user's settings; an automatic configuration
// script is asked for this URL, and when it cannot be had the fixed proxy is used. One
// definition per system: system_proxy_posix.cpp, system_proxy_win32.cpp.
std::optional<std::string> system_proxy_for(const std::string& url);

// The host of the proxy a request to `url` goes through, and where that choice comes from,
// for one log line: "proxy.example (переменная окружения)" or "proxy.example (настройки
// Windows)"; nothing for a direct connection.
std::optional<std::string> proxy_in_use(const std::string& url);

}  // namespace mossgate
