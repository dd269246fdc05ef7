// A bootstrapper built for the test channel "beta" (version 0.2.0): everything it asks is in
// the channel's folder, its cache is its own, and its version line names the channel.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/update_run.hpp"
#include "bootstrap/window/updater_window.hpp"
#include "support/env_guard.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

using test::EnvGuard;
using test::TempDir;

TEST(ChannelBuild, AsksOnlyTheChannelsFolder) {
    const std::string folder = "https://updates.example.com:8443/mossgate/channels/beta/";
    EXPECT_EQ(CHANNEL_NAME, "beta");
    EXPECT_EQ(DISTRIBUTION_URL, folder);
    EXPECT_EQ(DEFAULT_APP_ZIP_URL, folder + "mg-app.zip");
    EXPECT_EQ(DEFAULT_APP_VERSION_URL, folder + "app-version");
    EXPECT_EQ(DEFAULT_LAUNCHER_VERSION_URL, folder + "launcher-version");
}

TEST(ChannelBuild, KeepsItsCacheInAFolderOfItsOwn) {
    const TempDir base;
    EnvGuard home("HOME", path_to_utf8(base.path() / "home"));
    {
        EnvGuard local("LOCALAPPDATA", path_to_utf8(base.path() / "Local"));
        EXPECT_EQ(app_cache_root(), base.path() / "Local" / "Mossgate-beta");
    }
#ifndef _WIN32
    // Windows takes the profile folder from the shell, whatever HOME says.
    EnvGuard local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(app_cache_root(), base.path() / "home" / "Mossgate-beta");
#endif
}

// A run of the channel's build against a server that has nothing: its version line.
TEST(ChannelBuild, TheRunsVersionLineNamesTheChannel) {
    const TempDir base;
    EnvGuard local("LOCALAPPDATA", path_to_utf8(base.path()));
    test::TestServer server;
    std::vector<std::string> version_lines;
    const ProgressChannel channel{[&](const std::string& kind, ProgressPayload payload) {
                                      if (kind == KIND_VERSION_INFO) {
                                          version_lines.push_back(std::get<std::string>(payload));
                                      }
                                  },
                                  [](const std::string&) {}};
    EXPECT_ANY_THROW(
        run_update_flow(UpdateRunSettings{server.url("/mossgate/channels/beta/mg-app.zip"),
                                          {server.url("/mossgate/channels/beta/app-version")},
                                          ""},
                        channel));
    EXPECT_EQ(version_lines,
              std::vector<std::string>{"mg 0.2.0 (beta) | client: not installed | server: n/a | "
                                       "check failed"});
    EXPECT_TRUE(std::filesystem::is_directory(base.path() / "Mossgate-beta"));
}

// Only what the window's constructor needs: nothing is shown.
class SilentView final : public WindowView {
  public:
    void build(UpdaterWindow&) override {}
    void schedule(int, std::function<void()>) override {}
    bool exists() const override { return false; }
    bool ask_yes_no(const std::string&, const std::string&) override { return false; }
    void show_error(const std::string&, const std::string&) override {}
    void end_question() override {}
    void destroy() override {}
    void run_event_loop() override {}
};

TEST(ChannelBuild, TheWindowsFirstLineNamesTheChannel) {
    SilentView view;
    const UpdaterWindow window(std::string(DEFAULT_APP_ZIP_URL), view,
                               std::string(DEFAULT_LAUNCHER_VERSION_URL));
    EXPECT_EQ(window.version_info_var.get(), "mg 0.2.0 (beta) | сервер: ...");
}

}  // namespace
}  // namespace mossgate
