// The bootstrapper's own update against a loopback server, on a copy of a program in a
// temporary folder: what it takes, what it refuses and remembers, and the swap itself.

#include "bootstrap/update/self_update.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "bootstrap/platform/program_file.hpp"
#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/update/format_bytes.hpp"
#include "bootstrap/update/program_swap.hpp"
#include "bootstrap/update/run_texts.hpp"
#include "bootstrap/update/self_update_record.hpp"
#include "support/http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

using test::raw_response;
using test::RawServer;
using test::TempDir;

const std::string OLD_PROGRAM = "the running program";

// A program's settings block naming `version`, as every built program carries one.
std::string settings_block(const std::string& version) {
    return "MOSSGATE-SETTINGS-BLOCK/1\nversion=" + version +
           "\nserver_host=updates.example.com\nchannel=stable\nkey_ids=\nca_sha256=system\n"
           "MOSSGATE-SETTINGS-END\n";
}

class SelfUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "downloads");
        test::write_file(program, OLD_PROGRAM);
        serve("the new program", keys, bootstrapper_trusted_comment("0.3.0"));
    }

    // The program and its signature as a file server serves them: the signature by `by` with
    // `comment`, over `signed_content` when it is not the served content.
    void serve(const std::string& content, const test::MinisignSigner& by,
               const std::string& comment, std::optional<std::string> signed_content = {}) {
        served = content;
        test::write_file(dir / "served", signed_content.value_or(content));
        const std::string signature =
            test::read_file(by.sign(dir / "served", false, comment, dir / "served.minisig"));
        server.answer(path,
                      raw_response("HTTP/1.1 200 OK",
                                   {{"Content-Length", std::to_string(content.size())}}, content));
        server.answer(
            path + ".minisig",
            raw_response("HTTP/1.1 200 OK", {{"Content-Length", std::to_string(signature.size())}},
                         signature));
    }

    SelfUpdatePlan plan(const std::string& announced = "0.3.0",
                        const std::string& running = "0.2.0") const {
        SelfUpdatePlan made;
        made.announced = announced;
        made.running_version = running;
        made.program_url = server.url(path);
        made.program = program;
        made.public_keys = keys.key_line();
        made.refusal_record = self_update_record_path(dir / "downloads");
        return made;
    }

    std::vector<std::string> update(const SelfUpdatePlan& with) {
        std::vector<std::string> lines;
        run_self_update(with, [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }
    std::vector<std::string> update() { return update(plan()); }

    TempDir dir;
    test::MinisignSigner keys{dir / "keys"};
    test::MinisignSigner other_keys{dir / "other-keys"};
    RawServer server;
    const std::string path = "/mossgate/" + bootstrapper_relative_path(PROGRAM_PLATFORM);
    const std::filesystem::path program =
        dir / "Программы" / std::string(*bootstrapper_file_name(PROGRAM_PLATFORM));
    std::string served;
};

TEST_F(SelfUpdateTest, ANewerSignedProgramTakesTheRunningOnesName) {
    EXPECT_EQ(update(), (std::vector<std::string>{texts::self_update_found_log("0.3.0"),
                                                  texts::self_update_done_log("0.3.0")}));
    EXPECT_EQ(test::read_file(program), "the new program");
    EXPECT_EQ(test::read_file(set_aside_program_path(program)), OLD_PROGRAM);
    EXPECT_FALSE(std::filesystem::exists(new_program_path(program)));
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(program).permissions(), std::filesystem::perms(0755));
#endif
    // The signature first: a release without a good one costs no download.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, path + ".minisig");
    EXPECT_EQ(requests[1].path, path);

    // The next start deletes what was set aside.
    remove_set_aside_program(program);
    EXPECT_FALSE(std::filesystem::exists(set_aside_program_path(program)));
    EXPECT_EQ(test::read_file(program), "the new program");
}

class SelfUpdateRefusalTest;

struct RefusalCase {
    const char* name;
    std::function<void(SelfUpdateRefusalTest&)> arrange;
    std::string announced;
    std::string running;
    std::string reason;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class SelfUpdateRefusalTest : public SelfUpdateTest,
                              public ::testing::WithParamInterface<RefusalCase> {
  public:
    using SelfUpdateTest::keys;
    using SelfUpdateTest::other_keys;
    using SelfUpdateTest::path;
    using SelfUpdateTest::serve;
    using SelfUpdateTest::server;
};

std::string comment(const char* version) {
    return bootstrapper_trusted_comment(version);
}

std::string too_large() {
    return texts::self_update_too_large(format_bytes(static_cast<double>(MAX_BOOTSTRAPPER_BYTES)));
}

// Each refusal leaves the program as it was, logs one line and is not fetched again.
TEST_P(SelfUpdateRefusalTest, IsOneLineAndLeavesTheProgramAndIsNotFetchedAgain) {
    const RefusalCase& c = GetParam();
    c.arrange(*this);
    const SelfUpdatePlan refused = plan(c.announced, c.running);
    const std::vector<std::string> lines = update(refused);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], texts::self_update_found_log(c.announced));
    EXPECT_EQ(lines[1].rfind(texts::self_update_failed_log(c.reason), 0), 0u) << lines[1];
    EXPECT_EQ(test::read_file(program), OLD_PROGRAM);
    EXPECT_FALSE(std::filesystem::exists(new_program_path(program)));
    EXPECT_FALSE(std::filesystem::exists(set_aside_program_path(program)));

    const std::size_t asked = server.requests().size();
    EXPECT_TRUE(update(refused).empty());
    EXPECT_EQ(server.requests().size(), asked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateRefusalTest,
    ::testing::Values(
        RefusalCase{"untrusted_key",
                    [](SelfUpdateRefusalTest& u) {
                        u.serve("the new program", u.other_keys, comment("0.3.0"));
                    },
                    "0.3.0", "0.2.0", "подпись не принята (signed with key"},
        RefusalCase{
            "signed_as_another_version",
            [](SelfUpdateRefusalTest& u) { u.serve("the new program", u.keys, comment("0.4.0")); },
            "0.3.0", "0.2.0", texts::self_update_signed_as_other("0.4.0", "0.3.0")},
        RefusalCase{
            "no_version_signed",
            [](SelfUpdateRefusalTest& u) { u.serve("the new program", u.keys, "timestamp:1"); },
            "0.3.0", "0.2.0", std::string(texts::SELF_UPDATE_NO_SIGNED_VERSION)},
        RefusalCase{
            "not_newer_than_the_running_one",
            [](SelfUpdateRefusalTest& u) { u.serve("an old program", u.keys, comment("0.1.0")); },
            "0.1.0", "0.2.0", texts::self_update_not_newer("0.1.0", "0.2.0")},
        RefusalCase{"tampered_bytes",
                    [](SelfUpdateRefusalTest& u) {
                        u.serve("the new programme", u.keys, comment("0.3.0"),
                                std::string("the new program"));
                    },
                    "0.3.0", "0.2.0",
                    texts::signature_refusal_reason("the file does not match its signature")},
        RefusalCase{"announced_over_the_bound",
                    [](SelfUpdateRefusalTest& u) {
                        u.serve("", u.keys, comment("0.3.0"));
                        u.server.answer(
                            u.path, raw_response("HTTP/1.1 200 OK",
                                                 {{"Content-Length",
                                                   std::to_string(MAX_BOOTSTRAPPER_BYTES + 1)}}));
                    },
                    "0.3.0", "0.2.0", too_large()},
        RefusalCase{"growing_past_the_bound",
                    [](SelfUpdateRefusalTest& u) {
                        u.serve("", u.keys, comment("0.3.0"));
                        u.server.answer(
                            u.path, RawServer::Script{
                                        raw_response("HTTP/1.1 200 OK", {{"Connection", "close"}}),
                                        MAX_BOOTSTRAPPER_BYTES + 1});
                    },
                    "0.3.0", "0.2.0", too_large()}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SelfUpdateTest, ARefusedReleaseIsFetchedAgainOnceTheAnnouncementChanges) {
    serve("the new program", other_keys, comment("0.3.0"));
    ASSERT_EQ(update().size(), 2u);
    const std::size_t asked = server.requests().size();
    EXPECT_TRUE(update().empty());
    EXPECT_EQ(server.requests().size(), asked);

    serve("the next program", keys, comment("0.3.1"));
    EXPECT_EQ(update(plan("0.3.1")).back(), texts::self_update_done_log("0.3.1"));
    EXPECT_EQ(test::read_file(program), "the next program");
}

TEST_F(SelfUpdateTest, AFailedDownloadIsNotRemembered) {
    server.answer(path, raw_response("HTTP/1.1 503 Busy", {{"Content-Length", "0"}}));
    ASSERT_EQ(update().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(plan().refusal_record));
    serve("the new program", keys, comment("0.3.0"));
    EXPECT_EQ(update().back(), texts::self_update_done_log("0.3.0"));
}

TEST_F(SelfUpdateTest, NothingIsFetchedWhenTheFileInPlaceIsAlreadyAsNew) {
    for (const char* in_place : {"0.3.0", "0.4.0"}) {
        SCOPED_TRACE(in_place);
        test::write_file(program, "another bootstrapper's swap " + settings_block(in_place));
        EXPECT_TRUE(update().empty());
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(SelfUpdateTest, AFolderThatCannotBeWrittenIsOneLineAndNothingIsFetched) {
    const std::filesystem::path folder = program.parent_path();
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    std::error_code probe;
    const bool still_writable = std::filesystem::create_directory(folder / "probe", probe);
    std::filesystem::path in = program;
    if (still_writable) {
        // An administrator writes everywhere; the system's own folder of kernel objects not.
        std::filesystem::remove(folder / "probe");
#ifdef _WIN32
        in = "Z:\\sys\\mossgate-bootstrap.exe";
#else
        in = "/sys/mossgate-bootstrap";
#endif
    }
    SelfUpdatePlan denied = plan();
    denied.program = in;
    const std::vector<std::string> lines = update(denied);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[1].rfind(texts::self_update_failed_log("папка программы закрыта для записи ("), 0),
        0u)
        << lines[1];
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(test::read_file(program), OLD_PROGRAM);
}

// ---- The swap ----

TEST_F(SelfUpdateTest, ASecondRenameThatFailsGivesTheProgramItsNameBack) {
    const std::filesystem::path replacement = new_program_path(program);
    test::write_file(replacement, "the new program");
    int calls = 0;
    const RenameCall failing_second = [&](const std::filesystem::path& from,
                                          const std::filesystem::path& to, bool replace) {
        if (++calls == 2) {
            throw std::filesystem::filesystem_error(
                "Cannot rename", from, to, std::make_error_code(std::errc::permission_denied));
        }
        rename_held_entry(from, to, replace);
    };
    EXPECT_THROW(swap_in_program(program, replacement, failing_second),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(test::read_file(program), OLD_PROGRAM);
    EXPECT_FALSE(std::filesystem::exists(set_aside_program_path(program)));

    // The same through the whole update: one line, the program as it was, nothing left over.
    std::filesystem::remove(replacement);
    calls = 0;
    SelfUpdatePlan with_seam = plan();
    with_seam.rename = failing_second;
    const std::vector<std::string> lines = update(with_seam);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[1].rfind(texts::self_update_failed_log("не удалось заменить файл программы ("), 0),
        0u)
        << lines[1];
    EXPECT_EQ(test::read_file(program), OLD_PROGRAM);
    EXPECT_FALSE(std::filesystem::exists(replacement));
}

TEST_F(SelfUpdateTest, TheNextStartDeletesTheSetAsideFileOrLeavesItSilently) {
    test::write_file(set_aside_program_path(program), OLD_PROGRAM);
    remove_set_aside_program(program);
    EXPECT_FALSE(std::filesystem::exists(set_aside_program_path(program)));
    // Nothing there, or a folder somebody made: nothing happens.
    remove_set_aside_program(program);
    std::filesystem::create_directories(set_aside_program_path(program) / "kept");
    remove_set_aside_program(program);
    EXPECT_TRUE(std::filesystem::exists(set_aside_program_path(program) / "kept"));
    EXPECT_EQ(test::read_file(program), OLD_PROGRAM);
}

}  // namespace
}  // namespace mossgate
