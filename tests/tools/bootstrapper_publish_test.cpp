// A built bootstrapper published: its platform told from its header, the guards, where it is
// served and how the version files announce it.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>

#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/signing/minisign.hpp"
#include "support/minisign_signer.hpp"
#include "tools/publish/command.hpp"
#include "tools/publish/program_platform.hpp"
#include "tools/publish/signatures.hpp"
#include "tools/publish/web_files.hpp"
#include "tools/publish_fixture.hpp"

namespace mossgate::publish {
namespace {

// Low byte first, as both header formats here store it: 0x8664 becomes the bytes 64 86.
std::string little_endian_16(std::uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// A DOS header pointing at a PE header for `machine`.
std::string pe_header(std::uint16_t machine) {
    // The DOS part is 64 bytes, and its field at 0x3C holds 0x40, so the PE signature follows
    // directly. Signature (4), machine (2) and the zeroed rest of the file header (18) bring the
    // total to 88 bytes.
    std::string bytes(0x40, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    return bytes + std::string("PE\0\0", 4) + little_endian_16(machine) + std::string(18, '\0');
}

std::string elf_header(char elf_class, char byte_order, std::uint16_t machine) {
    // The literal is split after 7F because E is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    std::string bytes = std::string(
                            "\x7F"
                            "ELF") +
                        elf_class + byte_order + '\x01';
    // The identification takes 16 bytes, which puts the file type at offset 16 and the machine at
    // 18. The second resize pads to 64 bytes, the size of a 64-bit ELF header.
    bytes.resize(16, '\0');
    bytes += little_endian_16(2) + little_endian_16(machine);  // an executable for `machine`
    bytes.resize(64, '\0');
    return bytes;
}

std::string header_of(std::string_view platform) {
    // Any platform other than Windows x64 gets the ELF header: class 2 is 64-bit, byte order 1 is
    // little-endian and machine 62 is x86-64.
    return platform == WINDOWS_X64_PLATFORM ? pe_header(0x8664) : elf_header(2, 1, 62);
}

// Put together here, so that this test program does not carry a block of its own.
std::string settings_block(const std::string& version, const std::string& key_ids) {
    // The start marker is joined at run time with +; two adjacent literals would be merged by the
    // compiler and put the whole marker into this program.
    return std::string("MOSSGATE-SETTINGS-") + "BLOCK/1\nversion=" + version +
           "\nserver_host=updates.example.com:8443\nchannel=stable\nkey_ids=" + key_ids +
           "\nca_sha256=system\nMOSSGATE-SETTINGS-END\n";
}

// The key id as it stands in signature file names and in the settings block's key_ids line.
// Messages and --expect-key-id use the form from printed_id instead, so the two are not
// interchangeable in expectations.
std::string id_in_names(const test::MinisignSigner& signer) {
    return key_id_text(parse_minisign_public_key(signer.key_line()).key_id);
}

std::string printed_id(const test::MinisignSigner& signer) {
    return printed_key_id(key_id_number(parse_minisign_public_key(signer.key_line()).key_id));
}

TEST(ProgramPlatform, IsToldFromTheFilesHeader) {
    // 64 bytes with a zero at 0x3C, so the offset leads back to the start of the file, where MZ
    // stands and not a PE signature.
    const std::string dos_only = std::string("MZ") + std::string(0x3E, '\0');
    std::string pe_far_off = pe_header(0x8664);
    // The offset becomes 0x7F, which is 127, while the whole header is 88 bytes long.
    pe_far_off[0x3C] = '\x7F';  // a PE header past the end
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {pe_header(0x8664), WINDOWS_X64_PLATFORM},
        {pe_header(0x014C), std::nullopt},  // x86
        {pe_header(0xAA64), std::nullopt},  // ARM64
        {dos_only, std::nullopt},
        {pe_far_off, std::nullopt},
        {pe_header(0x8664).substr(0, 0x44), std::nullopt},  // cut off in the machine field
        {elf_header(2, 1, 62), LINUX_X64_PLATFORM},
        {elf_header(1, 1, 3), std::nullopt},    // 32-bit x86
        {elf_header(1, 1, 62), std::nullopt},   // 32-bit class
        {elf_header(2, 2, 62), std::nullopt},   // big-endian
        {elf_header(2, 1, 183), std::nullopt},  // AArch64
        {std::string("PK\x03\x04", 4) + std::string(60, '\0'), std::nullopt},
        {"", std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(platform_of_program(std::string_view(cases[i].first)), cases[i].second);
    }
}

// A web root serving a package signed by signer_, as a bootstrapper release is announced
// beside one.
class BootstrapperPublishTest : public PublishTest {
  protected:
    // Each test starts from a served package, because a bootstrapper can be announced only in
    // version files that a package publish has already written.
    void SetUp() override { publish_package("1.5.0"); }

    void publish_package(const std::string& version) {
        // The version goes into the packed file too, so packages of different versions differ in
        // content. The trusted comment has to name the same version that is published.
        write_file(app_ / "launcher.py", "print('" + version + "')\n");
        const fs::path package = tmp_ / "out" / (version + ".zip");
        pack(app_, package);
        publish(package, version, web_,
                PackageSignature{signer_.sign(package, false, "mossgate-version: " + version),
                                 signer_.key_line()});
    }

    // A built program as far as the publisher reads it: its platform's header, some code,
    // then the settings block it was built with.
    fs::path program(std::string_view platform, const std::string& version,
                     const std::string& block = "use the version") {
        // Each call gets a numbered folder of its own, since the file name is fixed by the
        // platform. The same number seeds the noise, which lets two builds of one version differ
        // in their bytes. The default block text is only a marker for a normal settings block; any
        // other text is written as it stands.
        const fs::path path = tmp_ / ("build-" + std::to_string(++made_)) /
                              path_from_utf8(std::string(bootstrapper_file_name(platform).value()));
        write_file(path,
                   header_of(platform) + noise(3000, static_cast<std::uint32_t>(made_)) +
                       (block == "use the version" ? settings_block(version, key_ids_) : block) +
                       "after the block");
        return path;
    }

    fs::path signature_of(const fs::path& program, const test::MinisignSigner& signer) const {
        // The key id in the name keeps signatures by different keys apart. Signing the same
        // program again with the same key replaces the earlier signature.
        return program.parent_path() / ("by-" + id_in_names(signer) + ".minisig");
    }

    // The command that publishes `program` as `version`, signed by each of `by`, with
    // `options` in front; `comment` replaces the release's trusted comment.
    std::vector<std::string> command(const fs::path& program, const std::string& version,
                                     const std::vector<const test::MinisignSigner*>& by,
                                     const std::vector<std::string>& options = {},
                                     const std::optional<std::string>& comment = std::nullopt,
                                     const fs::path& web = {}) const {
        // Tests patch this list by position: 2 is the program, 3 the version and 4 the web root.
        // Each signer then takes four places, so the first signature's path is at 6 and the
        // second's at 10. The options come after all signatures.
        std::vector<std::string> args = {"mossgate-publish", "--bootstrapper",
                                         path_to_utf8(program), version,
                                         path_to_utf8(web.empty() ? web_ : web)};
        for (const test::MinisignSigner* signer : by) {
            // The signature is made while the command is being built, not when it runs. A program
            // must therefore have its final bytes before this call, unless the test wants a
            // signature that does not verify.
            const fs::path sig = signer->sign(
                program, false, comment.value_or(bootstrapper_trusted_comment(version)),
                signature_of(program, *signer));
            args.insert(args.end(), {"--signature", path_to_utf8(sig), "--public-key",
                                     path_to_utf8(signer->pub_file())});
        }
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    fs::path served(std::string_view platform) const {
        return web_ / "mossgate" / path_from_utf8(bootstrapper_relative_path(platform));
    }
    static fs::path with_suffix(fs::path path, const std::string& suffix) {
        // Appends to the file name itself; the / operator would start a new path component.
        path += suffix;
        return path;
    }

    // What both version files announce; the same in each, or a failure.
    std::map<std::string, std::string> announced() const {
        // A mismatch is recorded by EXPECT_EQ and the app-version result is still returned, since
        // the ASSERT macros cannot be used in a function that returns a value.
        const auto app = parse_bootstrapper_announcement(read_file(web_ / "mossgate/app-version"));
        EXPECT_EQ(parse_bootstrapper_announcement(read_file(web_ / "mossgate/launcher-version")),
                  app);
        return app;
    }

    // The signers need separate folders because each writes a file named minisign.pub. The order
    // of the members counts: key_ids_ is computed from signer_, so it must be declared after it.
    test::MinisignSigner signer_{tmp_ / "signer"};
    test::MinisignSigner other_signer_{tmp_ / "other-signer"};
    std::string key_ids_ = id_in_names(signer_);
    int made_ = 0;
};

TEST_F(BootstrapperPublishTest, EachPlatformsProgramIsServedBesideItsSignaturesAndAnnounced) {
    const fs::path windows = program(WINDOWS_X64_PLATFORM, "0.3.0");
    const fs::path linux = program(LINUX_X64_PLATFORM, "0.3.0");
    ASSERT_EQ(run_publish(command(windows, "0.3.0", {&signer_})).first, EXIT_DONE);
    // The order of the signers decides the names served: the first signature goes beside the
    // program as .minisig, and the second gets its key id in the name.
    const auto [status, output] = run_publish(command(linux, "0.3.0", {&signer_, &other_signer_}));
    ASSERT_EQ(status, EXIT_DONE) << output;
    EXPECT_NE(output.find("published bootstrapper version \"0.3.0\" for linux-x64"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("and with key id " + printed_id(other_signer_)), std::string::npos);
    EXPECT_NE(output.find("built with: version 0.3.0, server updates.example.com:8443, trusted "
                          "key ids " +
                          key_ids_),
              std::string::npos)
        << output;

    const fs::path extra =
        with_suffix(served(LINUX_X64_PLATFORM), "." + id_in_names(other_signer_) + ".minisig");
    // Every served file is compared byte for byte with its source: one signature for Windows, two
    // for Linux.
    for (const auto& [file, expected] : std::vector<std::pair<fs::path, fs::path>>{
             {served(WINDOWS_X64_PLATFORM), windows},
             {with_suffix(served(WINDOWS_X64_PLATFORM), ".minisig"),
              signature_of(windows, signer_)},
             {served(LINUX_X64_PLATFORM), linux},
             {with_suffix(served(LINUX_X64_PLATFORM), ".minisig"), signature_of(linux, signer_)},
             {extra, signature_of(linux, other_signer_)}}) {
        EXPECT_EQ(read_file(file), read_file(expected)) << file;
    }
    EXPECT_EQ(announced(), (std::map<std::string, std::string>{{"linux-x64", "0.3.0"},
                                                               {"windows-x64", "0.3.0"}}));
    // Announcing a bootstrapper must not change the package version in either file.
    for (const char* file : {"app-version", "launcher-version"}) {
        EXPECT_EQ(read_json(web_ / "mossgate" / file)["version"], "1.5.0") << file;
    }

    // A later release of one platform keeps the other's entry, and a signature by a key it is
    // no longer signed with goes.
    const fs::path linux2 = program(LINUX_X64_PLATFORM, "0.4.0");
    // The package is still signed by signer_, so a release signed by the other key alone is
    // refused by default; --expect-key-id names the key that is meant. That signature is now the
    // first one and takes the plain .minisig name, so the file with the key id in its name is left
    // over and gets deleted.
    const auto [again, again_output] = run_publish(
        command(linux2, "0.4.0", {&other_signer_}, {"--expect-key-id", printed_id(other_signer_)}));
    ASSERT_EQ(again, EXIT_DONE) << again_output;
    EXPECT_EQ(announced(), (std::map<std::string, std::string>{{"linux-x64", "0.4.0"},
                                                               {"windows-x64", "0.3.0"}}));
    EXPECT_EQ(read_file(with_suffix(served(LINUX_X64_PLATFORM), ".minisig")),
              read_file(signature_of(linux2, other_signer_)));
    EXPECT_FALSE(fs::exists(extra));
    EXPECT_NE(again_output.find("deleted " + path_to_utf8(extra)), std::string::npos);
}

TEST_F(BootstrapperPublishTest, ATestChannelsReleaseIsAnnouncedInItsFolderAlone) {
    const fs::path package = tmp_ / "out" / "channel.zip";
    pack(app_, package);
    const fs::path package_sig =
        signer_.sign(package, false, "mossgate-version: 2.0.0", tmp_ / "channel.minisig");
    // The channel needs version files of its own before it can announce a bootstrapper, so a
    // package is published there first. Its version 2.0.0 differs from the main 1.5.0, which shows
    // below which files were touched.
    const auto [published, publish_output] =
        run_publish({"mossgate-publish", "--channel", "beta", "--signature",
                     path_to_utf8(package_sig), "--public-key", path_to_utf8(signer_.pub_file()),
                     path_to_utf8(package), "2.0.0", path_to_utf8(web_)});
    ASSERT_EQ(published, EXIT_DONE) << publish_output;
    const std::string main_before = read_file(web_ / "mossgate" / "app-version");

    const fs::path linux = program(LINUX_X64_PLATFORM, "0.3.0");
    const auto [status, output] =
        run_publish(command(linux, "0.3.0", {&signer_}, {"--channel", "beta"}));
    ASSERT_EQ(status, EXIT_DONE) << output;
    const fs::path channel = web_ / "mossgate" / "channels" / "beta";
    EXPECT_EQ(read_file(channel / path_from_utf8(bootstrapper_relative_path(LINUX_X64_PLATFORM))),
              read_file(linux));
    EXPECT_EQ(parse_bootstrapper_announcement(read_file(channel / "app-version")),
              (std::map<std::string, std::string>{{"linux-x64", "0.3.0"}}));
    EXPECT_EQ(read_json(channel / "launcher-version")["version"], "2.0.0");
    // The main version files exist but announce no bootstrapper, and the exact text of app-version
    // is compared as well.
    EXPECT_TRUE(announced().empty());
    EXPECT_FALSE(fs::exists(served(LINUX_X64_PLATFORM)));
    EXPECT_EQ(read_file(web_ / "mossgate" / "app-version"), main_before);
}

TEST_F(BootstrapperPublishTest, RefusalsLeaveTheWebRootAsItWas) {
    const auto linux = [&](const std::string& version,
                           const std::string& block = "use the version") {
        return program(LINUX_X64_PLATFORM, version, block);
    };
    const fs::path too_large = linux("0.3.0");
    // Resized before it is signed, so the signature matches and the size is what gets it refused.
    // The limit is 64 * 1024 * 1024 = 67108864 bytes and the file is one byte longer.
    fs::resize_file(too_large, MAX_BOOTSTRAPPER_BYTES + 1);
    const fs::path zip = tmp_ / "pkg.zip";
    // The block, the version and later the signature are all valid here; only the first bytes are
    // not those of a program.
    write_file(zip, std::string("PK\x03\x04", 4) + settings_block("0.3.0", key_ids_));
    std::vector<std::string> other_bytes = command(linux("0.3.0"), "0.3.0", {&signer_});
    // Place 2 is the program's path. The signature still belongs to the first build, and the new
    // one has the same version but other noise.
    other_bytes[2] = path_to_utf8(linux("0.3.0"));  // signed over another build
    std::vector<std::string> second_fails =
        command(linux("0.3.0"), "0.3.0", {&signer_, &other_signer_});
    // Overwrites the second signature, at place 10, with one made by the right key and with the
    // right comment but over the zip. The first signature still verifies, so the case shows that
    // each one is checked.
    other_signer_.sign(zip, false, bootstrapper_trusted_comment("0.3.0"),
                       path_from_utf8(second_fails[10]));

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Building the cases already writes and signs the programs, all outside web_. Most cases spoil
    // one thing and keep the rest valid, so that the expected message can be reached.
    const std::vector<Case> cases = {
        {"signed for another version",
         command(linux("0.3.0"), "0.3.0", {&signer_}, {}, bootstrapper_trusted_comment("0.2.0")),
         EXIT_REFUSED, "is for version \"0.2.0\", not \"0.3.0\""},
        {"signed as a package",
         command(linux("0.3.0"), "0.3.0", {&signer_}, {}, "mossgate-version: 0.3.0"), EXIT_REFUSED,
         "names no version in its trusted comment; sign the bootstrapper with "
         "minisign -S -t \"mossgate-bootstrapper-version: 0.3.0\""},
        {"signed over other bytes", other_bytes, EXIT_REFUSED, "does not verify"},
        {"the second signature does not verify", second_fails, EXIT_REFUSED, "does not verify"},
        {"not dotted numbers", command(linux("0.3.0"), "0.3.0-beta", {&signer_}), EXIT_REFUSED,
         "is not dotted numbers"},
        {"no settings block", command(linux("0.3.0", "no block"), "0.3.0", {&signer_}),
         EXIT_REFUSED, "carries no readable settings block"},
        {"built as another version", command(linux("0.2.0"), "0.3.0", {&signer_}), EXIT_REFUSED,
         "was built as version \"0.2.0\", not \"0.3.0\""},
        {"too large", command(too_large, "0.3.0", {&signer_}), EXIT_REFUSED,
         "is larger than 67108864 bytes"},
        {"no program", command(zip, "0.3.0", {&signer_}), EXIT_REFUSED,
         "is neither a Windows x64 program (PE) nor a Linux x86-64 program (ELF)"},
        {"no version files served yet",
         command(linux("0.3.0"), "0.3.0", {&signer_}, {}, std::nullopt, tmp_ / "new-www"),
         EXIT_REFUSED, "publish a package first"},
        // Players' bootstrappers trust the key the package is signed with.
        {"not signed with the served key", command(linux("0.3.0"), "0.3.0", {&other_signer_}),
         EXIT_REFUSED,
         "the bootstrapper is signed with key id " + printed_id(other_signer_) +
             ", but the web root serves packages signed with key id " + printed_id(signer_)},
        {"unsigned",
         {"mossgate-publish", "--bootstrapper", path_to_utf8(linux("0.3.0")), "0.3.0",
          path_to_utf8(web_)},
         EXIT_WRONG_ARGUMENTS,
         "usage: mossgate-publish"},
        {"unsigned on purpose", command(linux("0.3.0"), "0.3.0", {&signer_}, {"--unsigned"}),
         EXIT_WRONG_ARGUMENTS, "--bootstrapper <program> <version> <web-root>"},
    };
    // Both snapshots are taken before the first run. web_ is compared after each case, which pins
    // a change to the case that made it.
    const auto before = snapshot(tmp_ / "new-www");
    const auto web_before = snapshot(web_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, output] = run_publish(c.args);
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(snapshot(web_), web_before);
    }
    EXPECT_EQ(snapshot(tmp_ / "new-www"), before);
}

// Bootstrappers update only to a newer version, by the order of dotted numbers.
TEST_F(BootstrapperPublishTest, OnlyANewerVersionIsAnnouncedUnlessForced) {
    ASSERT_EQ(
        run_publish(command(program(WINDOWS_X64_PLATFORM, "0.3.0"), "0.3.0", {&signer_})).first,
        EXIT_DONE);
    struct Case {
        const char* version;
        bool force;
        int status;
        const char* announced_after;
    };
    // The cases build on one another. 0.3 counts as equal to 0.3.0 and is refused; the forced
    // 0.2.9 lowers the served version; 0.2.10 then passes without force because 10 is greater than
    // 9, although it would sort first as text. The last case publishes an equal version again by
    // force.
    const std::vector<Case> cases = {
        {"0.3.0", false, EXIT_REFUSED, "0.3.0"}, {"0.3", false, EXIT_REFUSED, "0.3.0"},
        {"0.2.9", false, EXIT_REFUSED, "0.3.0"}, {"0.2.9", true, EXIT_DONE, "0.2.9"},
        {"0.2.10", false, EXIT_DONE, "0.2.10"},  {"0.2.10", true, EXIT_DONE, "0.2.10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.force ? " forced" : ""));
        std::vector<std::string> options;
        if (c.force) options.push_back("--force");
        const auto [status, output] = run_publish(
            command(program(WINDOWS_X64_PLATFORM, c.version), c.version, {&signer_}, options));
        EXPECT_EQ(status, c.status) << output;
        if (status == EXIT_REFUSED) {
            // The fixed 0.3.0 holds because all refused cases come before the forced one that
            // lowers the served version.
            EXPECT_NE(output.find("is not newer than \"0.3.0\", served for windows-x64"),
                      std::string::npos)
                << output;
            EXPECT_NE(output.find("--force"), std::string::npos);
        }
        EXPECT_EQ(announced().at("windows-x64"), c.announced_after);
    }
}

// A package publish rewrites the version files: the releases they announce stay announced,
// entries this publisher does not know included.
TEST_F(BootstrapperPublishTest, APackagePublishKeepsTheAnnouncementAsServed) {
    ASSERT_EQ(run_publish(command(program(LINUX_X64_PLATFORM, "0.3.0"), "0.3.0", {&signer_})).first,
              EXIT_DONE);
    nlohmann::json document = read_json(web_ / "mossgate" / "app-version");
    // Both the platform and the size field are meant to be unknown to the publisher. They must
    // survive the rewrite unchanged.
    document["bootstrapper"]["macos-arm64"] = {{"version", "0.1.0"}, {"size", 5}};
    for (const char* file : {"app-version", "launcher-version"}) {
        write_file(web_ / "mossgate" / file, document.dump());
    }
    publish_package("1.6.0");
    for (const char* file : {"app-version", "launcher-version"}) {
        const nlohmann::json served = read_json(web_ / "mossgate" / file);
        EXPECT_EQ(served["version"], "1.6.0") << file;
        // Compares the raw JSON, so that the unknown entry counts. The parsed announcement below
        // leaves that entry out and lists Linux alone.
        EXPECT_EQ(served["bootstrapper"], document["bootstrapper"]) << file;
    }
    EXPECT_EQ(announced(), (std::map<std::string, std::string>{{"linux-x64", "0.3.0"}}));
}

// The program and its signatures are in place before the version files announce it, and a
// failed rename puts back what was renamed before it.
TEST_F(BootstrapperPublishTest, TheProgramIsInPlaceBeforeItIsAnnouncedAllOrNothing) {
    std::vector<std::string> renamed;
    // The hook sees each rename's target before it happens, and an empty error code lets it go on.
    // It is removed before the assertions because it refers to the local list, which must not be
    // used after the test ends.
    set_rename_fault([&](const fs::path&, const fs::path& to) {
        renamed.push_back(path_to_utf8(to.lexically_relative(web_)));
        return std::error_code();
    });
    const auto [status, output] =
        run_publish(command(program(LINUX_X64_PLATFORM, "0.3.0"), "0.3.0", {&signer_}));
    set_rename_fault(nullptr);
    ASSERT_EQ(status, EXIT_DONE) << output;
    EXPECT_EQ(renamed, (std::vector<std::string>{
                           "mossgate/bootstrapper/linux-x64/mossgate-bootstrap.minisig",
                           "mossgate/bootstrapper/linux-x64/mossgate-bootstrap",
                           "mossgate/app-version", "mossgate/launcher-version"}));

    // Over a served release every file has an old one: renames 5 on put them back.
    struct Case {
        std::set<int> failing;
        int status;
        const char* message;
    };
    // Over a served release, renames 1 and 2 put the signature and the program in place, 3 and 4
    // the version files. When 4 fails, 5 is the first rename that puts an old file back; if that
    // fails too, the root stays half published. This case must come last, as the others rely on
    // 0.3.0 being restored so that 0.4.0 is still newer.
    const std::vector<Case> cases = {
        {{1}, EXIT_REFUSED, "the web root is as before"},
        {{2}, EXIT_REFUSED, "the web root is as before"},
        {{4}, EXIT_REFUSED, "the web root is as before"},
        {{4, 5}, EXIT_HALF_PUBLISHED, "so the web root is half published"},
    };
    for (const Case& c : cases) {
        // The highest failing number differs in each case (1, 2, 4, 5), so it is enough to
        // identify it.
        SCOPED_TRACE(*c.failing.rbegin());
        const auto before = snapshot(web_);
        const std::vector<std::string> args =
            command(program(LINUX_X64_PLATFORM, "0.4.0"), "0.4.0", {&signer_});
        int result = 0;
        std::string message;
        {
            // The inner block ends the injected faults before the web root is examined. The
            // results are declared outside it and filled with std::tie so that they outlive it.
            const FailingRenames failing(c.failing);
            std::tie(result, message) = run_publish(args);
        }
        EXPECT_EQ(result, c.status) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        if (c.status == EXIT_REFUSED) {
            EXPECT_EQ(snapshot(web_), before);
        }
    }
}

// scripts/publish-origins.sh copies each bootstrapper with the packages, its stale signatures
// deleted, and copies the version files only to an origin that serves the staged programs.
TEST_F(BootstrapperPublishTest, PublishOriginsCarriesTheBootstrappers) {
    // Goes up from tests/tools to the top of the source tree, so the sources must still be at the
    // path they were compiled from.
    const fs::path script = fs::path(__FILE__).parent_path().parent_path().parent_path() /
                            "scripts" / "publish-origins.sh";
    const fs::path origin = tmp_ / "origin";
    const auto run_script = [&](const std::string& step) {
        // Error output is merged into the captured text, so that the script's refusals can be
        // searched for.
        return command_output("bash '" + path_to_utf8(script) + "' " + step + " '" +
                              path_to_utf8(web_) + "' '" + path_to_utf8(origin) + "' 2>&1");
    };
    const auto expect_same_bootstrappers = [&] {
        // Compares the folders as a whole, so a stale file left on the origin fails just as a
        // missing one does.
        EXPECT_EQ(snapshot(origin / "mossgate" / "bootstrapper"),
                  snapshot(web_ / "mossgate" / "bootstrapper"));
    };
    ASSERT_EQ(run_publish(command(program(LINUX_X64_PLATFORM, "0.3.0"), "0.3.0",
                                  {&signer_, &other_signer_}))
                  .first,
              EXIT_DONE);
    for (const char* step : {"packages", "versions"}) {
        const auto [status, output] = run_script(step);
        ASSERT_EQ(status, 0) << step << ": " << output;
    }
    expect_same_bootstrappers();
    EXPECT_EQ(read_file(origin / "mossgate" / "app-version"),
              read_file(web_ / "mossgate" / "app-version"));

    // Signed by one key this time, so the staged folder loses the second signature while the
    // origin still has it.
    ASSERT_EQ(run_publish(command(program(LINUX_X64_PLATFORM, "0.4.0"), "0.4.0", {&signer_})).first,
              EXIT_DONE);
    const std::string announcing_old = read_file(origin / "mossgate" / "app-version");
    // The versions step runs ahead of the packages step on purpose. The origin still holds 0.3.0,
    // so the script must exit with 1 and leave the old announcement in place; the loop below then
    // runs both steps in the right order.
    const auto [early, early_output] = run_script("versions");
    EXPECT_EQ(early, 1) << early_output;
    EXPECT_NE(early_output.find("does not serve the staged bootstrappers"), std::string::npos)
        << early_output;
    EXPECT_EQ(read_file(origin / "mossgate" / "app-version"), announcing_old);
    for (const char* step : {"packages", "versions"}) {
        const auto [status, output] = run_script(step);
        ASSERT_EQ(status, 0) << step << ": " << output;
    }
    expect_same_bootstrappers();  // the other key's signature deleted
    EXPECT_EQ(read_file(origin / "mossgate" / "launcher-version"),
              read_file(web_ / "mossgate" / "launcher-version"));
}

}  // namespace
}  // namespace mossgate::publish
