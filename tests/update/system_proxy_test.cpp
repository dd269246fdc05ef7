#include "bootstrap/update/system_proxy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#ifdef _WIN32
// The test server's header brings winsock2.h, which must come before windows.h.
#include "support/http_server.hpp"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "bootstrap/update/http.hpp"
#endif

#include "support/env_guard.hpp"

namespace mossgate {
namespace {

TEST(ProxyList, PicksTheEntryForTheSchemeElseTheFirstWithoutOne) {
    struct Case {
        const char* list;
        const char* scheme;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"proxy.corp:8080", "https", "proxy.corp:8080"},
        {"proxy.corp:8080", "http", "proxy.corp:8080"},
        {"http=web:80;https=secure:443", "https", "secure:443"},
        {"http=web:80;https=secure:443", "http", "web:80"},
        {"HTTPS=Secure:443", "https", "Secure:443"},
        {"http=web:80", "https", std::nullopt},
        {"ftp=f:21;socks=s:1080", "https", std::nullopt},
        {"http=web:80;fallback:3128", "https", "fallback:3128"},
        {"first:1;second:2", "https", "first:1"},  // fallbacks in order
        {"first:1 second:2", "https", "first:1"},
        {"http://proxy.corp:8080", "https", "proxy.corp:8080"},
        {"https=http://secure:443", "https", "secure:443"},
        {"", "https", std::nullopt},
        {" ; ", "https", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proxy_from_list(c.list, c.scheme), c.proxy) << c.list << " for " << c.scheme;
    }
}

TEST(ProxyBypass, MatchesNamesWildcardsAndLocal) {
    struct Case {
        const char* list;
        const char* host;
        bool bypassed;
    };
    const Case cases[] = {
        {"updates.example.com", "updates.example.com", true},
        {"updates.example.com", "UPDATES.example.COM", true},
        {"updates.example.com", "cdn.example.com", false},
        {"*.example.com", "updates.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "updates.example.com.evil.net", false},
        {"10.*", "10.1.2.3", true},
        {"10.*", "110.1.2.3", false},
        {"<local>", "intranet", true},
        {"<local>", "updates.example.com", false},
        {"<LOCAL>", "intranet", true},
        {"a.test;b.test", "b.test", true},
        {"a.test b.test", "b.test", true},
        {"http://updates.example.com", "updates.example.com", true},
        {"updates.example.com:443", "updates.example.com", true},
        {"*", "anything.at.all", true},
        {"", "updates.example.com", false},
        {"upd*es.example.com", "updates.example.com", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bypasses(c.list, c.host), c.bypassed) << c.list << " against " << c.host;
    }
}

TEST(ProxyHost, ShowsTheHostOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"proxy.corp:8080", "proxy.corp"},
        {"http://user:secret@proxy.corp:8080/", "proxy.corp"},
        {"user:p@ss@proxy.corp:3128", "proxy.corp"},
        {"[::1]:3128", "[::1]"},
        {"proxy.corp", "proxy.corp"},
    };
    for (const auto& [proxy, host] : cases) {
        EXPECT_EQ(proxy_host(proxy), host) << proxy;
    }
}

TEST(ProxyInUse, TheEnvironmentComesFirstAndShowsNoCredentials) {
    const test::EnvGuard all("ALL_PROXY", std::nullopt);
    const test::EnvGuard all_lower("all_proxy", std::nullopt);
    const test::EnvGuard http("http_proxy", std::nullopt);
    const test::EnvGuard https_lower("https_proxy", std::nullopt);
    const test::EnvGuard https("HTTPS_PROXY", std::string("http://user:secret@envproxy:3128"));
    EXPECT_TRUE(proxy_set_in_environment());
    EXPECT_EQ(proxy_in_use("https://updates.example.com/x"), "envproxy (переменная окружения)");
}

#ifdef _WIN32

constexpr wchar_t kConnectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The user's proxy settings as Windows keeps them (and WinHTTP reads them): a header of magic,
// counter and flags, then the proxy list and the bypass list, each with its byte length.
class SystemProxySettings {
  public:
    SystemProxySettings(const std::string& proxy, const std::string& bypass) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key_, nullptr) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot open the proxy settings");
        }
        DWORD size = 0;
        if (RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr, nullptr,
                             &size) == ERROR_SUCCESS) {
            previous_.emplace(size);
            RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr,
                             previous_->data(), &size);
        }
        std::vector<BYTE> blob;
        const auto put = [&blob](std::uint32_t value) {
            for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(value >> (8 * i)));
        };
        const auto put_text = [&](const std::string& text) {
            put(static_cast<std::uint32_t>(text.size()));
            blob.insert(blob.end(), text.begin(), text.end());
        };
        put(0x46);  // magic
        put(1);     // counter
        put(0x3);   // direct, and a fixed proxy
        put_text(proxy);
        put_text(bypass);
        put_text("");  // no configuration script
        for (int i = 0; i < 8; ++i) put(0);
        RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                       static_cast<DWORD>(blob.size()));
    }
    SystemProxySettings(const SystemProxySettings&) = delete;
    SystemProxySettings& operator=(const SystemProxySettings&) = delete;
    ~SystemProxySettings() {
        if (previous_) {
            RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY, previous_->data(),
                           static_cast<DWORD>(previous_->size()));
        } else {
            RegDeleteValueW(key_, L"DefaultConnectionSettings");
        }
        RegCloseKey(key_);
    }

  private:
    HKEY key_ = nullptr;
    std::optional<std::vector<BYTE>> previous_;
};

std::string proxy_file(const char* name) {
    std::ifstream in(std::filesystem::path(MOSSGATE_CONNECT_PROXY_DIR) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A name that only the test proxy resolves (to loopback): an answer proves the request went
// through the proxy.
constexpr char kProxyOnlyHost[] = "mossgate-proxy-test.invalid";

class SystemProxy : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_NE(proxy, "127.0.0.1:") << "the test proxy is not running";
        server.answer("/mossgate/mg-app.zip", {200, {}, "package bytes"});
        port = std::to_string(server.port());
    }

    std::string url(const std::string& host) const {
        return "http://" + host + ":" + port + "/mossgate/mg-app.zip";
    }

    // Whether the proxy has tunnelled to this host on the test server's port.
    bool tunnelled_to(const std::string& host) const {
        return proxy_file("log").find("CONNECT " + host + ":" + port + "\n") != std::string::npos;
    }

    test::EnvGuard no_all{"ALL_PROXY", std::nullopt};
    test::EnvGuard no_all_lower{"all_proxy", std::nullopt};
    test::EnvGuard no_http{"http_proxy", std::nullopt};
    test::EnvGuard no_https{"HTTPS_PROXY", std::nullopt};
    test::EnvGuard no_https_lower{"https_proxy", std::nullopt};
    test::TestServer server;
    std::string port;
    std::string proxy = "127.0.0.1:" + proxy_file("port").substr(0, proxy_file("port").find('\n'));
};

TEST_F(SystemProxy, RequestsGoThroughTheUsersProxyExceptBypassedHosts) {
    const SystemProxySettings settings(proxy, "localhost;*.intranet.test");

    EXPECT_EQ(system_proxy_for(url(kProxyOnlyHost)), proxy);
    EXPECT_EQ(_request(url(kProxyOnlyHost))->read_all(), "package bytes");
    EXPECT_TRUE(tunnelled_to(kProxyOnlyHost));
    EXPECT_EQ(proxy_in_use(url(kProxyOnlyHost)), "127.0.0.1 (настройки Windows)");

    EXPECT_EQ(system_proxy_for(url("localhost")), std::nullopt);
    EXPECT_EQ(_request(url("localhost"))->read_all(), "package bytes");
    EXPECT_FALSE(tunnelled_to("localhost")) << "a bypassed host went through the proxy";
}

TEST_F(SystemProxy, NoSettingsMeansDirect) {
    const SystemProxySettings settings("", "");
    EXPECT_EQ(system_proxy_for(url(kProxyOnlyHost)), std::nullopt);
    EXPECT_EQ(proxy_in_use(url(kProxyOnlyHost)), std::nullopt);
    EXPECT_THROW(_request(url(kProxyOnlyHost)), RequestError) << "the name resolves nowhere";
}

TEST_F(SystemProxy, EnvironmentVariablesKeepTheirMeaning) {
    const SystemProxySettings settings(proxy, "");
    // A proxy in the environment that nothing answers: the request must try it, not the
    // system's working one.
    const test::EnvGuard environment("http_proxy", std::string("http://127.0.0.1:9"));
    EXPECT_THROW(_request(url(kProxyOnlyHost)), RequestError);
    EXPECT_FALSE(tunnelled_to(kProxyOnlyHost));
}

#endif  // _WIN32

}  // namespace
}  // namespace mossgate
