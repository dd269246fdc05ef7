// A test channel's name and the cache folder of a channel's build. The names' table is shared
// with the build's own check (tests/build_settings), which must agree with this rule.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/channel_name.hpp"
#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate {
namespace {

nlohmann::json channel_name_cases() {
    std::ifstream in(path_from_utf8(std::string(MOSSGATE_TEST_DATA_DIR) + "/channel_names.json"));
    return nlohmann::json::parse(in).at("cases");
}

TEST(ChannelName, TakesLettersDigitsAndHyphensUpToABound) {
    const nlohmann::json cases = channel_name_cases();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const std::string name = c.at("name");
        SCOPED_TRACE(name);
        EXPECT_EQ(is_channel_name(name), c.at("accepted").get<bool>());
    }
}

TEST(ChannelName, NamesOneFolderUnderTheChannels) {
    EXPECT_EQ(channel_folder_path("beta"), "channels/beta");
    EXPECT_EQ(channel_folder_path("rc-2"), "channels/rc-2");
}

TEST(CacheRoot, AChannelKeepsItsOwnFolderBesideTheMainOne) {
    EXPECT_EQ(cache_folder_name(""), "Mossgate");
    EXPECT_EQ(cache_folder_name("beta"), "Mossgate-beta");
    const std::filesystem::path base = path_from_utf8("Локальные данные");
    EXPECT_EQ(cache_root_from(std::string("Локальные данные"), std::nullopt, "Mossgate-beta"),
              base / "Mossgate-beta");
    EXPECT_EQ(cache_root_from(std::nullopt, std::filesystem::path("home"), "Mossgate-beta"),
              std::filesystem::path("home") / "Mossgate-beta");
}

// The build these tests link is of no channel: it asks the main folder and keeps the main cache.
TEST(CacheRoot, TheMainBuildIsOfNoChannel) {
    EXPECT_TRUE(CHANNEL_NAME.empty());
    EXPECT_EQ(DISTRIBUTION_URL, "https://" + std::string(SERVER_HOST) + "/mossgate/");
}

}  // namespace
}  // namespace mossgate
