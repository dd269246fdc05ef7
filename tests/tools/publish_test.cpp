// What the web root serves after a publish, and the guard against new bytes under the
// served version.
#include "tools/publish_fixture.hpp"

#include <chrono>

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
    EXPECT_EQ(published,
              (std::vector<std::string>{"app-version", "launcher-version", "mg-app.zip"}));
}

// nginx builds ETag and Last-Modified from the whole-second modification time and the size;
// a same-size package published within the same second would otherwise look unchanged.
TEST_F(PublishTest, QuickRepublishingStillChangesTheServedMetadata) {
    std::vector<std::chrono::seconds> served_times;
    for (const char* content : {"a", "b", "c"}) {
        write_file(app_ / "launcher.py", content);
        publish(app_, content, web_);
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
        EXPECT_NE(std::string(error.what()).find("new version"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("--force"), std::string::npos);
    }
    EXPECT_EQ(snapshot(web_), before);

    PublishOptions force;
    force.force = true;
    publish(app_, "1", web_, std::nullopt, force);
    EXPECT_EQ(read_package(package_).at(0).content, "changed");
    write_file(app_ / "launcher.py", "again");
    publish(app_, "2", web_);  // a new number needs nothing
}

}  // namespace
}  // namespace mossgate::publish
