#pragma once
// What the publisher's tests share: a temporary app folder and web root, the package read
// back as a client reads it, and signing keys made by the real minisign tool.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/shared/zip_handle.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "tools/publish/publish.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::ZipBuilder;

struct ReadEntry {
    std::string name;
    std::string content;
    zip_uint16_t method = 0;
    zip_uint32_t crc = 0;
};

// Reads the package as the client does: names with strict encoding rules (so a UTF-8 name
// without the language-encoding flag would come back as CP437 mojibake) and every entry to
// its end, so the CRC is checked.
std::vector<ReadEntry> read_package(const fs::path& path);

std::vector<std::string> names_of(const std::vector<ReadEntry>& entries);

// Everything under a folder: relative UTF-8 name -> content ("" for folders, named with '/').
std::map<std::string, std::string> snapshot(const fs::path& root);

nlohmann::json read_json(const fs::path& path);

// A shell command's exit status and what it printed, standard output and error together.
std::pair<int, std::string> command_output(const std::string& command);

// Bytes that no compressor shrinks.
std::string noise(std::size_t size, std::uint32_t seed);

// Text that deflates well; `seed` varies its lines.
std::string text(std::size_t size, int seed);

// While it lives, the publisher's renames with these numbers (counted from 1) fail as a web
// server holding the file open on Windows makes them fail.
class FailingRenames {
  public:
    explicit FailingRenames(std::set<int> failing);
    ~FailingRenames();
    FailingRenames(const FailingRenames&) = delete;
    FailingRenames& operator=(const FailingRenames&) = delete;

  private:
    std::set<int> failing_;
    int count_ = 0;
};

class PublishTest : public ::testing::Test {
  protected:
    TempDir tmp_;
    const fs::path app_ = tmp_ / "app";
    const fs::path web_ = tmp_ / "www";
    const fs::path package_ = web_ / "mossgate" / "mg-app.zip";
};

// The vendor's signed publish: pack, sign with minisign, publish package and signature.
class SignedPublishTest : public PublishTest {
  protected:
    void SetUp() override { write_file(app_ / "launcher.py", "print('signed')\n"); }

    fs::path packed(const std::string& name = "pkg.zip") {
        const fs::path package = tmp_ / "out" / name;
        pack(app_, package);
        return package;
    }

    test::MinisignKeys keys_{tmp_ / "keys"};
    test::MinisignKeys other_keys_{tmp_ / "other-keys"};
    const fs::path served_signature_ = web_ / "mossgate" / "mg-app.zip.minisig";
};

// The key id as minisign -G wrote it into the .pub file's comment.
std::string key_id_of(const test::MinisignKeys& keys);

// Gives the pair another key id, in both files (minisign chooses it at random, and nothing but
// the two files holds it; a key written without password carries no checksum over it).
void give_key_id(const test::MinisignKeys& keys, std::uint64_t key_id);

// Where a further signature by `keys` is served in `web`: under its key id in 16 hex digits.
fs::path extra_signature_of(const fs::path& web, const test::MinisignKeys& keys);

// mossgate-publish run in this process (`args` with the program's name first): its exit status
// and what it printed, standard output and error together.
std::pair<int, std::string> run_publish(const std::vector<std::string>& args);

// The key id of `keys` as minisign -V prints it when it refuses their signature for `other`'s.
std::string key_id_minisign_prints(const test::MinisignKeys& keys, const test::MinisignKeys& other,
                                   const fs::path& file);

// During a key rotation the package is served with one signature per key, so that builds
// trusting only the old key and builds trusting only the new one both accept it.
class KeyRotationTest : public SignedPublishTest {
  protected:
    // A key id with leading zeros, which the served name keeps.
    void SetUp() override {
        SignedPublishTest::SetUp();
        give_key_id(other_keys_, 0x00000C0FFEE12345);
    }

    // The command that publishes `package` as `version` into `web`, signed by each of `keys`
    // in order, with `options` in front; `joined` gives the public keys as one list.
    std::vector<std::string> command(const fs::path& package, const std::string& version,
                                     const std::vector<const test::MinisignKeys*>& keys,
                                     const std::vector<std::string>& options = {},
                                     bool joined = false, const fs::path& web = {}) {
        std::vector<std::string> args = {"mossgate-publish"};
        args.insert(args.end(), options.begin(), options.end());
        std::string key_list;
        for (const test::MinisignKeys* keys_to_sign : keys) {
            const fs::path sig = tmp_ / ("v" + version + "-" + key_id_of(*keys_to_sign) + ".sig");
            keys_to_sign->sign(package, false, "mossgate-version: " + version, sig);
            args.insert(args.end(), {"--signature", path_to_utf8(sig)});
            const std::string pub = path_to_utf8(keys_to_sign->pub_file());
            if (!joined) args.insert(args.end(), {"--public-key", pub});
            key_list += (key_list.empty() ? "" : ",") + pub;
        }
        if (joined) args.insert(args.end(), {"--public-key", key_list});
        args.insert(args.end(),
                    {path_to_utf8(package), version, path_to_utf8(web.empty() ? web_ : web)});
        return args;
    }

    fs::path signature_file(const std::string& version, const test::MinisignKeys& keys) const {
        return tmp_ / ("v" + version + "-" + key_id_of(keys) + ".sig");
    }

    test::MinisignKeys third_keys_{tmp_ / "third-keys"};
};

}  // namespace mossgate::publish
