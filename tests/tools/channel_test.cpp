// mossgate-publish --channel: a test channel's folder, written under every guard of a main
// publish, and only a channel name taken.
#include "tools/publish_fixture.hpp"

#include "tools/publish/command.hpp"

namespace mossgate::publish {
namespace {

// Runs three publishes into one web root: main version 1, channel version 2, then channel version
// 2 again with other bytes. Each writes its own launcher text, so the content read back tells
// which publish put it there.
TEST_F(PublishTest, AChannelIsPublishedInItsOwnFolderUnderTheSameGuards) {
    write_file(app_ / "launcher.py", "players'");
    publish(app_, "1", web_);
    const fs::path main_folder = web_ / "mossgate";
    const fs::path channel_folder = main_folder / "channels" / "beta";

    write_file(app_ / "launcher.py", "testers'");
    const std::string app = path_to_utf8(app_);
    const std::string web = path_to_utf8(web_);
    const auto [status, output] =
        run_publish({"mossgate-publish", "--channel", "beta", app, "2", web});
    ASSERT_EQ(status, 0) << output;
    // The tool must print where the package went, and that path has to lie under channels/beta,
    // not the main folder.
    EXPECT_NE(output.find(path_to_utf8(channel_folder / "mg-app.zip")), std::string::npos)
        << output;
    EXPECT_EQ(read_package(channel_folder / "mg-app.zip").at(0).content, "testers'");
    EXPECT_EQ(read_json(channel_folder / "app-version")["version"], "2");
    EXPECT_EQ(read_json(channel_folder / "launcher-version")["version"], "2");
    // The players' files are as the main publish left them.
    EXPECT_EQ(read_package(package_).at(0).content, "players'");
    EXPECT_EQ(read_json(main_folder / "app-version")["version"], "1");

    // The guard against new bytes under a served number reads the channel's own files.
    write_file(app_ / "launcher.py", "changed");
    // The main folder serves 1 and beta serves 2. A guard comparing with the main folder would
    // take 2 for a new number and let the changed bytes through. The snapshot covers the whole web
    // root, so the refusal must leave both folders alone.
    const auto before = snapshot(web_);
    const auto [refused, refusal] =
        run_publish({"mossgate-publish", "--channel", "beta", app, "2", web});
    EXPECT_EQ(refused, EXIT_REFUSED) << refusal;
    EXPECT_NE(refusal.find("--force"), std::string::npos) << refusal;
    EXPECT_EQ(snapshot(web_), before);
}

TEST_F(PublishTest, TheChannelOptionTakesOnlyAChannelName) {
    write_file(app_ / "launcher.py", "");
    const std::string app = path_to_utf8(app_);
    const std::string web = path_to_utf8(web_);
    // Appended to mossgate/channels, both ".." and "beta/../.." would lead back to mossgate, the
    // main folder. The other cases give no usable name, name a channel twice, or combine it with
    // --pack.
    const std::vector<std::vector<std::string>> cases = {
        {"--channel", "", app, "1", web},
        {"--channel", "stable", app, "1", web},
        {"--channel", "..", app, "1", web},
        {"--channel", "beta/../..", app, "1", web},
        {"--channel", "beta", "--channel", "rc", app, "1", web},
        {"--channel", "beta", "--pack", app, path_to_utf8(tmp_ / "pkg.zip")},
        {app, "1", web, "--channel"},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> args = {"mossgate-publish"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const auto [status, output] = run_publish(args);
        SCOPED_TRACE(output);
        EXPECT_EQ(status, EXIT_WRONG_ARGUMENTS);
        EXPECT_NE(output.find("--channel <name>"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(web_));

    // Calling publish() directly skips the command line's parsing, so the function has to reject
    // the name itself. "../beta" would otherwise land in mossgate/beta, outside channels.
    PublishOptions options;
    options.channel = "../beta";
    EXPECT_THROW(publish(app_, "1", web_, std::nullopt, options), PublishError);
    EXPECT_FALSE(fs::exists(web_));
}

}  // namespace
}  // namespace mossgate::publish
