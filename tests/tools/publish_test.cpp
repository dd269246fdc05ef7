// What the web root serves after a publish, and the guard against new bytes under the
// served version.
#include "tools/publish_fixture.hpp"

#include <chrono>
#include <sstream>

#include "tools/publish/command.hpp"

namespace mossgate::publish {
namespace {

TEST_F(PublishTest, VersionFilesHoldTheExactVersionAsJson) {
    write_file(app_ / "launcher.py", "");
    const std::vector<std::string> versions = {
        "1.0.0", "2025.1\"rc\"back\\slash", "версия-3—финал",
        "1.0\xC2\xA0"
        "2",  // a no-break space inside: neither the answer nor the signature ends there
    };
    for (const std::string& version : versions) {
        SCOPED_TRACE(version);
        publish(app_, version, web_);
        for (const char* file : {"app-version", "launcher-version"}) {
            const nlohmann::json document = read_json(web_ / "mossgate" / file);
            EXPECT_EQ(document, nlohmann::json({{"version", version}})) << file;
        }
    }
}

TEST_F(PublishTest, RepublishingReplacesPackageAndVersionsAndLeavesNoTemporaryFiles) {
    write_file(app_ / "launcher.py", "old");
    write_file(app_ / "old.txt", "gone next time");
    publish(app_, "1", web_);

    fs::remove_all(app_);
    write_file(app_ / "launcher.py", "new");
    write_file(app_ / "new.txt", "added");
    publish(app_, "2", web_);

    const auto entries = read_package(package_);
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"launcher.py", "new.txt"}));
    EXPECT_EQ(entries.at(0).content, "new");
    EXPECT_EQ(read_json(web_ / "mossgate" / "app-version")["version"], "2");
    EXPECT_EQ(read_json(web_ / "mossgate" / "launcher-version")["version"], "2");

    std::vector<std::string> published;
    for (const auto& [name, content] : snapshot(web_ / "mossgate")) published.push_back(name);
    EXPECT_EQ(published, (std::vector<std::string>{"app-version", "launcher-version", "mg-app.zip",
                                                   "mg-app.zip.index"}));
}

// nginx builds ETag and Last-Modified from the whole-second modification time and the size;
// a same-size package published within the same second would otherwise look unchanged.
TEST_F(PublishTest, QuickRepublishingStillChangesTheServedMetadata) {
    // The three contents are one byte long, so the packages have equal sizes and only the
    // modification time can tell them apart. Publishing takes far less than a second here, so the
    // strict comparisons below hold only if the publisher moves the time forward itself.
    std::vector<std::chrono::seconds> served_times;
    for (const char* content : {"a", "b", "c"}) {
        write_file(app_ / "launcher.py", content);
        publish(app_, content, web_);
        // The file clock's epoch is up to the library and may lie in the future, which makes the
        // counts negative. floor still rounds those down to the earlier second, where
        // duration_cast would round toward zero.
        served_times.push_back(std::chrono::floor<std::chrono::seconds>(
            fs::last_write_time(package_).time_since_epoch()));
    }
    EXPECT_LT(served_times[0], served_times[1]);
    EXPECT_LT(served_times[1], served_times[2]);
}

TEST_F(PublishTest, NewBytesUnderTheServedVersionNeedForce) {
    write_file(app_ / "launcher.py", "first");
    publish(app_, "1", web_);
    // The same folder again: the same bytes, nothing for a player to miss.
    publish(app_, "1", web_);

    write_file(app_ / "launcher.py", "changed");
    const auto before = snapshot(web_);
    try {
        publish(app_, "1", web_);
        ADD_FAILURE() << "published new bytes under the served version";
    } catch (const PublishError& error) {
        // The message must offer both ways out: giving the package a new version, or insisting
        // with --force.
        EXPECT_NE(std::string(error.what()).find("new version"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("--force"), std::string::npos);
    }
    EXPECT_EQ(snapshot(web_), before);

    PublishOptions force;
    force.force = true;
    publish(app_, "1", web_, std::nullopt, force);
    // The package has a single entry, so index 0 is launcher.py.
    EXPECT_EQ(read_package(package_).at(0).content, "changed");
    write_file(app_ / "launcher.py", "again");
    publish(app_, "2", web_);  // a new number needs nothing
}

// The text after `start` in `text`, up to the next quote; empty when `start` is not there.
std::string quoted_after(const std::string& text, const std::string& start) {
    const std::size_t at = text.find(start);
    if (at == std::string::npos) return {};
    const std::size_t from = at + start.size();
    return text.substr(from, text.find('"', from) - from);
}

// Each served file in `states` (o: old, n: new, d: deleted, in the order of the renames) is
// named so in `message` and holds that content; the old one of a new or deleted file is kept
// under the name the message gives, and nothing else lies beside them.
void expect_half_published(const fs::path& web, const std::string& message,
                           const std::string& states,
                           const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after) {
    std::set<std::string> expected_names;
    const char* served[] = {"mg-app.zip.minisig", "mg-app.zip.index", "mg-app.zip", "app-version",
                            "launcher-version"};
    for (std::size_t i = 0; i < 5; ++i) {
        const std::string name = std::string("mossgate/") + served[i];
        const std::string path = "\"" + path_to_utf8(web / "mossgate" / served[i]) + "\"";
        SCOPED_TRACE(name);
        if (states[i] == 'o') {
            EXPECT_NE(message.find("old: " + path + "\n"), std::string::npos) << message;
            EXPECT_EQ(read_file(web / name), before.at(name));
            expected_names.insert(name);
            continue;
        }
        const std::string kept =
            quoted_after(message, states[i] == 'n' ? "new: " + path + " (the old one is kept as \""
                                                   : "deleted: " + path + " (kept as \"");
        ASSERT_FALSE(kept.empty()) << message;
        EXPECT_EQ(read_file(path_from_utf8(kept)), before.at(name));
        expected_names.insert(path_to_utf8(path_from_utf8(kept).lexically_relative(web)));
        if (states[i] == 'n') {
            EXPECT_EQ(read_file(web / name), after.at(name));
            expected_names.insert(name);
        } else {
            EXPECT_FALSE(fs::exists(web / name));
        }
    }
    // Nothing but the served files and the old ones kept aside: no temporary file.
    std::set<std::string> names;
    for (const auto& [name, content] : snapshot(web)) {
        if (name.back() != '/') names.insert(name);
    }
    EXPECT_EQ(names, expected_names);
}

// The served files are renamed into place one by one; when one rename fails, those made
// before it are undone, and when an undo fails too, the message tells each file's state.
TEST_F(SignedPublishTest, APublishIsAllOrNothing) {
    const fs::path package1 = packed("pkg1.zip");
    const PackageSignature signature1{keys_.sign(package1, false, "mossgate-version: 1"),
                                      keys_.key_line()};
    write_file(app_ / "launcher.py", "print('version 2')\n");
    const fs::path package2 = packed("pkg2.zip");
    const fs::path signature2 = keys_.sign(package2, false, "mossgate-version: 2");

    struct Case {
        const char* what;
        bool is_signed;
        std::set<int> failing;  // the renames that fail, counted from 1
        int status;
        // Each served file afterwards, in the order of the renames: old, new or deleted.
        std::string states;
    };
    // A signed publish renames the signature, the index, the package, app-version and
    // launcher-version into place, then puts them back last first; an unsigned one first
    // renames the signature aside.
    const std::vector<Case> cases = {
        {"the first rename fails", true, {1}, EXIT_REFUSED, "ooooo"},
        {"app-version's rename fails", true, {4}, EXIT_REFUSED, "ooooo"},
        {"the last rename fails", true, {5}, EXIT_REFUSED, "ooooo"},
        {"the signature cannot be renamed aside", false, {1}, EXIT_REFUSED, "ooooo"},
        {"the deleted signature is put back", false, {4}, EXIT_REFUSED, "ooooo"},
        {"app-version fails, the package stays", true, {4, 5}, EXIT_HALF_PUBLISHED, "nnnoo"},
        {"app-version fails, the index stays", true, {4, 6}, EXIT_HALF_PUBLISHED, "nnooo"},
        {"app-version fails, the signature stays", true, {4, 7}, EXIT_HALF_PUBLISHED, "noooo"},
        {"last fails, app-version stays", true, {5, 6}, EXIT_HALF_PUBLISHED, "nnnno"},
        {"the deleted signature stays deleted", false, {3, 5}, EXIT_HALF_PUBLISHED, "doooo"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path web = tmp_ / ("case-" + std::to_string(++number)) / "www";
        const fs::path published = web.parent_path() / "published";  // the same publish, unhurt
        std::vector<std::string> args = {"mossgate-publish"};
        if (c.is_signed) {
            args.insert(args.end(), {"--signature", path_to_utf8(signature2), "--public-key",
                                     path_to_utf8(keys_.pub_file()), path_to_utf8(package2)});
        } else {
            args.insert(args.end(), {"--unsigned", path_to_utf8(app_)});
        }
        args.push_back("2");
        std::ostringstream out, err;
        for (const fs::path& root : {web, published}) publish(package1, "1", root, signature1);
        args.push_back(path_to_utf8(published));
        ASSERT_EQ(run_command(args, out, err), EXIT_DONE) << err.str();
        args.back() = path_to_utf8(web);
        const auto before = snapshot(web);
        const auto after = snapshot(published);
        int status = 0;
        {
            const FailingRenames failing(c.failing);
            status = run_command(args, out, err);
        }
        const std::string message = err.str();
        EXPECT_EQ(status, c.status) << message;
        if (c.status == EXIT_REFUSED) {
            EXPECT_NE(message.find("the web root is as before"), std::string::npos) << message;
            EXPECT_EQ(snapshot(web), before);  // the old files, and nothing left beside them
            continue;
        }
        expect_half_published(web, message, c.states, before, after);
    }
}

}  // namespace
}  // namespace mossgate::publish
