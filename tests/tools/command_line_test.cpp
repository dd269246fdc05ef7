// The built mossgate-publish: exit statuses, --help, and refusals that say what to do.
#include "tools/publish_fixture.hpp"

#include <set>
#include <stdexcept>
#include <utility>

#include "tools/publish/command.hpp"

namespace mossgate::publish {
namespace {

std::string quoted_arg(const fs::path& path) {
    return "'" + path_to_utf8(path) + "'";
}

// The built tool's exit status and what it printed, standard output and error together.
std::pair<int, std::string> run_tool(const std::string& arguments) {
    const std::string command =
        "'" + std::string(MOSSGATE_PUBLISH_EXE) + "' " + arguments + " 2>&1";
    return command_output(command);
}

struct CommandCase {
    const char* what;
    std::string arguments;
    int status;
    std::string output;  // a part of what it printed, standard output and error together
};

// The command line: documented exit statuses, --help, and refusals that say what to do.
TEST_F(SignedPublishTest, TheCommandLineExitsAsDocumented) {
    const fs::path package = packed();
    const fs::path signature = keys_.sign(package, false, "mossgate-version: 1");
    const auto q = quoted_arg;
    const std::vector<CommandCase> cases = {
        {"help", "--help", 0, "Exit status: 0 done, 1 refused or failed"},
        {"help, the half-published status", "--help", 0, "3 failed half way"},
        {"no arguments", "", 2, "usage: mossgate-publish"},
        {"unknown option", "--sign " + q(package) + " 1 " + q(web_), 2, "usage:"},
        {"key id without a signature",
         "--expect-key-id 0011223344556677 " + q(app_) + " 1 " + q(web_), 2, "usage:"},
        {"unsigned and signed at once",
         "--unsigned --signature " + q(signature) + " --public-key " + q(keys_.pub_file()) + " " +
             q(package) + " 1 " + q(web_),
         2, "usage:"},
        {"missing folder", q(tmp_ / "absent") + " 1 " + q(web_), 1, "does not exist"},
        {"signed",
         "--signature " + q(signature) + " --public-key " + q(keys_.pub_file()) + " " + q(package) +
             " 1 " + q(web_),
         0, "signed with key id " + key_id_of(keys_)},
        {"unsigned over a signature", q(app_) + " 2 " + q(web_), 1, "--unsigned"},
        {"unsigned on purpose", "--unsigned " + q(app_) + " 2 " + q(web_), 0, "published"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, output] = run_tool(c.arguments);
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

// A folder where app-version belongs fails the third file, once the signature and the package
// are in place already: both are put back.
TEST_F(SignedPublishTest, AFileThatCannotBeReplacedLeavesTheWebRootAsBefore) {
    const fs::path package = packed();
    publish(package, "1", web_,
            PackageSignature{keys_.sign(package, false, "mossgate-version: 1"), keys_.key_line()});
    fs::remove(web_ / "mossgate" / "app-version");
    write_file(web_ / "mossgate" / "app-version" / "in-the-way", "");
    const auto before = snapshot(web_);

    write_file(app_ / "launcher.py", "print('version 2')\n");
    const fs::path package2 = packed("pkg2.zip");
    const fs::path signature = keys_.sign(package2, false, "mossgate-version: 2");
    const auto [status, output] = run_tool("--signature " + quoted_arg(signature) +
                                           " --public-key " + quoted_arg(keys_.pub_file()) + " " +
                                           quoted_arg(package2) + " 2 " + quoted_arg(web_));
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("app-version"), std::string::npos) << output;
    EXPECT_NE(output.find("the web root is as before"), std::string::npos) << output;
    EXPECT_EQ(snapshot(web_), before);
}

// scripts/publish-origins.sh copies every staged signature to an origin, the extra ones too, and
// deletes an origin's extra signature by a key the staging root no longer serves.
TEST_F(KeyRotationTest, PublishOriginsCarriesEverySignature) {
    const fs::path script = fs::path(__FILE__).parent_path().parent_path().parent_path() /
                            "scripts" / "publish-origins.sh";
    const fs::path origin = tmp_ / "origin";
    const fs::path package = packed();
    const auto copy_packages = [&] {
        return command_output("bash " + quoted_arg(script) + " packages " + quoted_arg(web_) + " " +
                              quoted_arg(origin) + " 2>&1");
    };
    const auto origin_names = [&] {
        std::set<std::string> names;
        for (const auto& [name, content] : snapshot(origin / "mossgate")) names.insert(name);
        return names;
    };
    const std::string extra = path_to_utf8(extra_signature_of(web_, other_keys_).filename());

    ASSERT_EQ(run_publish(command(package, "1", {&keys_, &other_keys_})).first, EXIT_DONE);
    const auto [status, output] = copy_packages();
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(origin_names(), (std::set<std::string>{"mg-app.zip", "mg-app.zip.index",
                                                     "mg-app.zip.minisig", extra}));
    for (const auto& name : origin_names()) {
        EXPECT_EQ(read_file(origin / "mossgate" / name), read_file(web_ / "mossgate" / name))
            << name;
    }

    ASSERT_EQ(run_publish(command(package, "2", {&other_keys_},
                                  {"--expect-key-id", key_id_of(other_keys_)}))
                  .first,
              EXIT_DONE);
    const auto [again, again_output] = copy_packages();
    ASSERT_EQ(again, 0) << again_output;
    EXPECT_EQ(origin_names(),
              (std::set<std::string>{"mg-app.zip", "mg-app.zip.index", "mg-app.zip.minisig"}));
    EXPECT_EQ(read_file(origin / "mossgate" / "mg-app.zip.minisig"), read_file(served_signature_));
}

}  // namespace
}  // namespace mossgate::publish
