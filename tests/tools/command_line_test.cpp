// The built mossgate-publish: exit statuses, --help, and refusals that say what to do.
#include "tools/publish_fixture.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace mossgate::publish {
namespace {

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
    const auto q = [](const fs::path& path) { return "'" + path_to_utf8(path) + "'"; };
    const std::vector<CommandCase> cases = {
        {"help", "--help", 0, "Exit status: 0 done, 1 refused or failed"},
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
        const std::string command =
            "'" + std::string(MOSSGATE_PUBLISH_EXE) + "' " + c.arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (const std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, got);
        }
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace mossgate::publish
