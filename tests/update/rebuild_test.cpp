// The new package rebuilt from the last one on disk and the ranges it lacks; and every way a
// rebuild gives up, leaving the old package as it was for a whole download.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bootstrap/shared/package_index.hpp"
#include "bootstrap/update/rebuild.hpp"
#include "bootstrap/update/resume_record.hpp"
#include "bootstrap/update/run_texts.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace mossgate {
namespace {

using test::TestServer;
using namespace std::chrono_literals;

constexpr const char* ETAG = "\"new-package\"";

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(generator));
    return bytes;
}

std::string zip_of(const test::ZipBuilder& zip) {
    test::TempDir dir;
    zip.write(dir / "p.zip");
    return test::read_file(dir / "p.zip");
}

// The old package, and the new one: a changed stretch inside a large stored file, a file
// added.
const std::string LARGE = noise(2 << 20, 1);
const std::string CHANGED_STRETCH = noise(3000, 2);
const std::string OLD =
    zip_of(test::ZipBuilder().file("a.bin", LARGE).file("b.txt", "old\n", true));
const std::string NEW =
    zip_of(test::ZipBuilder()
               .file("a.bin", std::string(LARGE).replace(1 << 20, 3000, CHANGED_STRETCH))
               .file("b.txt", "old\n", true)
               .file("c.bin", noise(50000, 3)));

// How the served package answers a range.
struct RangeServer {
    std::string body = NEW;  // the bytes ranges come from
    bool honours_ranges = true;
    std::uint64_t content_range_shift = 0;         // a server naming another range than it sends
    std::optional<std::uint64_t> cut_first_after;  // bytes of the first range, then a drop
};

class RebuildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_file(dest_, OLD);
        const std::filesystem::path new_file = tmp_ / "new.zip";
        test::write_file(new_file, NEW);
        index_ = encode_package_index(make_package_index(new_file));
    }

    void serve(RangeServer how, std::optional<std::string> index) {
        if (index) server_->answer("/mg-app.zip.index", {200, {}, *index});
        auto served = std::make_shared<const RangeServer>(std::move(how));
        auto gets = std::make_shared<std::atomic<int>>(0);
        server_->handle("/mg-app.zip", [served, gets](const httplib::Request& request,
                                                      httplib::Response& response) {
            const_cast<httplib::Request&>(request).ranges.clear();
            const std::string range = request.get_header_value("Range");
            std::uint64_t from = 0;
            std::uint64_t to = served->body.size();
            if (served->honours_ranges && range.starts_with("bytes=")) {
                const std::size_t dash = range.find('-');
                from = std::stoull(range.substr(6, dash - 6));
                to = std::stoull(range.substr(dash + 1)) + 1;
                response.status = 206;
                response.set_header("Content-Range",
                                    "bytes " + std::to_string(from + served->content_range_shift) +
                                        "-" + std::to_string(to - 1) + "/" +
                                        std::to_string(served->body.size()));
            }
            response.set_header("ETag", ETAG);
            const int nth = gets->fetch_add(1);
            const std::uint64_t stop =
                nth == 0 && served->cut_first_after ? from + *served->cut_first_after : to;
            response.set_content_provider(
                static_cast<std::size_t>(to - from), "application/octet-stream",
                [served, from, stop](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    const std::uint64_t at = from + offset;
                    if (at >= stop) return false;
                    const auto piece =
                        static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, 65536));
                    return sink.write(served->body.data() + at, piece);
                });
        });
    }

    bool rebuild(std::uint64_t probed_length = NEW.size()) {
        RebuildOptions options;
        options.url = server_->url("/mg-app.zip");
        options.dest = dest_;
        options.probed = {ETAG, "Tue, 15 Dec 2026 10:00:00 GMT", std::to_string(probed_length)};
        options.pause = 1ms;
        options.log = [this](const std::string& line) { log_.push_back(line); };
        options.progress = [this](const std::string&, std::uint64_t fetched,
                                  std::optional<std::uint64_t> to_fetch, double) {
            last_fetched_ = fetched;
            to_fetch_ = to_fetch;
        };
        return rebuild_package(options);
    }

    std::vector<std::string> ranges_asked() const {
        std::vector<std::string> ranges;
        for (const auto& request : server_->requests()) {
            if (request.path == "/mg-app.zip") ranges.push_back(request.header("Range"));
        }
        return ranges;
    }

    test::TempDir tmp_;
    const std::filesystem::path dest_ = tmp_ / "downloads" / "mg-app.zip";
    std::unique_ptr<TestServer> server_ = std::make_unique<TestServer>();
    std::string index_;
    std::vector<std::string> log_;
    std::uint64_t last_fetched_ = 0;
    std::optional<std::uint64_t> to_fetch_;
};

std::uint64_t range_bytes(const std::vector<std::string>& ranges) {
    std::uint64_t bytes = 0;
    for (const std::string& range : ranges) {
        const std::size_t dash = range.find('-');
        bytes += std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
    }
    return bytes;
}

// Only the changed stretch and the new end are fetched, in few requests, each tied to the
// probed package by If-Range; the progress counts them against the bytes to fetch.
TEST_F(RebuildTest, FetchesOnlyWhatTheOldPackageLacks) {
    serve({}, index_);
    ASSERT_TRUE(rebuild());
    EXPECT_EQ(test::read_file(dest_), NEW);
    const std::vector<std::string> ranges = ranges_asked();
    // The first entry's header (its time may differ), the changed stretch, the added file with
    // the central directory.
    EXPECT_LE(ranges.size(), 3u);
    EXPECT_LT(range_bytes(ranges), 400000u);
    for (const auto& request : server_->requests()) {
        if (request.path == "/mg-app.zip") {
            EXPECT_EQ(request.header("If-Range"), ETAG);
        }
    }
    EXPECT_EQ(last_fetched_, range_bytes(ranges));
    EXPECT_EQ(to_fetch_, range_bytes(ranges));
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_TRUE(log_[0].starts_with("Обновление загружается частями: нужно ")) << log_[0];
    EXPECT_TRUE(log_[1].starts_with("Загружено ")) << log_[1];
    EXPECT_FALSE(std::filesystem::exists(partial_file_path(dest_)));
}

// A range cut off is asked for again from where it stopped.
TEST_F(RebuildTest, ACutRangeGoesOnFromWhereItStopped) {
    RangeServer cut;
    cut.cut_first_after = 1000;
    serve(cut, index_);
    ASSERT_TRUE(rebuild());
    EXPECT_EQ(test::read_file(dest_), NEW);
    const std::vector<std::string> ranges = ranges_asked();
    ASSERT_GE(ranges.size(), 2u);
    const std::uint64_t first = std::stoull(ranges[0].substr(6));
    EXPECT_EQ(ranges[1].substr(0, ranges[1].find('-')), "bytes=" + std::to_string(first + 1000));
    bool logged_cut = false;
    for (const std::string& line : log_) logged_cut |= line.starts_with("Загрузка прервалась: ");
    EXPECT_TRUE(logged_cut);
}

// Whatever goes wrong, the old package stays as it was and nothing is left beside it: the
// caller downloads the whole package. No index says nothing; every other reason one line.
TEST_F(RebuildTest, GivesUpLeavingTheOldPackageForAWholeDownload) {
    struct Case {
        const char* what;
        RangeServer server;
        std::optional<std::string> index;
        std::uint64_t probed_length;
        const char* logged;  // the line's start; nullptr: nothing logged
    };
    RangeServer ignores;
    ignores.honours_ranges = false;
    RangeServer misnames;
    misnames.content_range_shift = 1;
    RangeServer other_bytes;
    other_bytes.body = NEW;
    other_bytes.body[NEW.find(CHANGED_STRETCH) + 1500] ^= 1;
    const std::string other_index = [&] {
        const std::filesystem::path other = tmp_ / "other.zip";
        test::write_file(other, NEW + "x");
        return encode_package_index(make_package_index(other));
    }();
    const std::vector<Case> cases = {
        {"no index", {}, std::nullopt, NEW.size(), nullptr},
        {"a malformed index",
         {},
         index_.substr(0, index_.size() - 3),
         NEW.size(),
         "Индекс пакета повреждён"},
        {"an index too large",
         {},
         index_ + std::string(MAX_INDEX_BYTES, '\0'),
         NEW.size(),
         "Индекс пакета повреждён"},
        {"the index of another package", {}, other_index, NEW.size(), "Индекс на сервере"},
        {"a server ignoring ranges", ignores, index_, NEW.size(), "Сервер не отдал части"},
        {"a server naming another range", misnames, index_, NEW.size(), "Сервер не отдал части"},
        {"a result unlike the index", other_bytes, index_, NEW.size(), "Собранный пакет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_ = std::make_unique<TestServer>();
        log_.clear();
        serve(c.server, c.index);
        EXPECT_FALSE(rebuild(c.probed_length));
        EXPECT_EQ(test::read_file(dest_), OLD);
        EXPECT_FALSE(std::filesystem::exists(partial_file_path(dest_)));
        if (c.logged) {
            // Beside the rebuild's opening line, when it had begun.
            std::erase_if(log_, [](const std::string& line) {
                return line.starts_with("Обновление загружается частями");
            });
            ASSERT_EQ(log_.size(), 1u);
            EXPECT_TRUE(log_[0].starts_with(c.logged)) << log_[0];
        } else {
            EXPECT_TRUE(log_.empty());
            EXPECT_EQ(server_->requests().size(), 1u);
        }
    }
}

// An old package that is no ZIP (damaged), one that has little of the new one in it, or none
// at all, is no start.
TEST_F(RebuildTest, AnOldPackageDamagedUnlikeOrMissingIsNoStart) {
    serve({}, index_);
    struct Case {
        const char* what;
        std::optional<std::string> old;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"not a ZIP", noise(OLD.size(), 9), "Прежний пакет на диске не читается"},
        {"another package", zip_of(test::ZipBuilder().file("a.bin", noise(2 << 20, 8))),
         "У прежнего пакета почти нет общего с новым"},
        {"none", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        std::filesystem::remove(dest_);
        if (c.old) test::write_file(dest_, *c.old);
        const std::size_t requests = server_->requests().size();
        EXPECT_FALSE(rebuild());
        if (c.logged) {
            ASSERT_EQ(log_.size(), 1u);
            EXPECT_TRUE(log_[0].starts_with(c.logged)) << log_[0];
            if (c.old) {
                EXPECT_EQ(test::read_file(dest_), *c.old);
            }
        } else {
            EXPECT_TRUE(log_.empty());
            EXPECT_EQ(server_->requests().size(), requests);
        }
    }
}

}  // namespace
}  // namespace mossgate
