// The block of build settings a built program carries, found by reading the file alone.
#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

#include "bootstrap/settings.hpp"
#include "bootstrap/shared/settings_block.hpp"
#include "bootstrap/signing/minisign.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

const std::string BLOCK =
    "MOSSGATE-SETTINGS-BLOCK/1\n"
    "version=1.4.2\n"
    "server_host=updates.example.com:8443\n"
    "channel=stable\n"
    "key_ids=0123456789ABCDEF,FEDCBA9876543210\n"
    "ca_sha256=system\n"
    "MOSSGATE-SETTINGS-END\n";

// Bytes of a program around the block, with a zero and a stray marker-like text.
const std::string BEFORE = std::string(
                               "\x7f"
                               "ELF\x02\x01\x00\x00",
                               8) +
                           "MOSSGATE-SETTINGS-\n";
const std::string AFTER = std::string("\x00\x01\xfe\xff", 4) + "trailing";

struct FileCase {
    const char* name;
    std::string content;
    bool found;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

TEST(ReadSettingsBlock, TakesExactlyOneWellFormedBlock) {
    const FileCase cases[] = {
        {"one block", BEFORE + BLOCK + AFTER, true},
        {"one block filling the file", BLOCK, true},
        {"across the reader's buffer", std::string((1 << 16) - 7, 'x') + BLOCK, true},
        {"a field it does not know", replaced(BLOCK, "channel=", "mirror=a\nchannel="), true},
        {"none", BEFORE + AFTER, false},
        {"empty file", "", false},
        {"two", BEFORE + BLOCK + AFTER + BLOCK, false},
        {"two, the second cut off", BLOCK + BEFORE + BLOCK.substr(0, 40), false},
        {"truncated at the end", BEFORE + BLOCK.substr(0, BLOCK.size() - 5), false},
        {"without its end line", BEFORE + replaced(BLOCK, "MOSSGATE-SETTINGS-END\n", ""), false},
        {"a line without =", replaced(BLOCK, "channel=stable", "channel stable"), false},
        {"a field missing", replaced(BLOCK, "channel=stable\n", ""), false},
        {"a field twice", replaced(BLOCK, "channel=stable\n", "channel=a\nchannel=b\n"), false},
        {"a lower-case key id", replaced(BLOCK, "0123456789ABCDEF", "0123456789abcdef"), false},
        {"a short key id", replaced(BLOCK, "0123456789ABCDEF", "0123456789ABCDE"), false},
        {"a trailing comma", replaced(BLOCK, "543210\n", "543210,\n"), false},
        {"a version not dotted numbers", replaced(BLOCK, "1.4.2", "1.4-beta"), false},
        {"a CA fingerprint of neither form", replaced(BLOCK, "=system", "=builtin"), false},
        {"a control character", replaced(BLOCK, "stable", "sta\tble"), false},
        {"a CR before a line end", replaced(BLOCK, "stable\n", "stable\r\n"), false},
    };
    test::TempDir dir;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / "program", c.content);
        const std::optional<SettingsBlock> block = read_settings_block(dir / "program");
        ASSERT_EQ(block.has_value(), c.found);
        if (block) {
            EXPECT_EQ(block->version, "1.4.2");
            EXPECT_EQ(block->server_host, "updates.example.com:8443");
            EXPECT_EQ(block->channel, "stable");
            EXPECT_EQ(block->key_ids,
                      (std::vector<std::string>{"0123456789ABCDEF", "FEDCBA9876543210"}));
            EXPECT_EQ(block->ca_sha256, "system");
        }
    }
}

TEST(ReadSettingsBlock, NoKeysAndABuiltInAuthority) {
    const std::string sha(64, 'a');
    test::TempDir dir;
    test::write_file(
        dir / "program",
        replaced(replaced(BLOCK, "=0123456789ABCDEF,FEDCBA9876543210", "="), "=system", "=" + sha));
    const std::optional<SettingsBlock> block = read_settings_block(dir / "program");
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->key_ids.empty());
    EXPECT_EQ(block->ca_sha256, sha);
}

TEST(ReadSettingsBlock, AMissingFileIsAnError) {
    test::TempDir dir;
    EXPECT_THROW(read_settings_block(dir / "absent"), std::filesystem::filesystem_error);
}

#ifdef MOSSGATE_BOOTSTRAP_EXE
std::string sha256_hex(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// The program built with the same settings as this test: its block says what it was built
// with.
TEST(ReadSettingsBlock, TheBuiltBootstrapperCarriesItsSettings) {
    const std::optional<SettingsBlock> block = read_settings_block(MOSSGATE_BOOTSTRAP_EXE);
    ASSERT_TRUE(block) << MOSSGATE_BOOTSTRAP_EXE;
    EXPECT_EQ(block->version, BOOTSTRAP_VERSION);
    EXPECT_EQ(block->server_host, SERVER_HOST);
    EXPECT_EQ(block->channel, "stable");
    std::vector<std::string> key_ids;
    if (!PACKAGE_PUBLIC_KEY.empty()) {
        for (const MinisignPublicKey& key : parse_minisign_public_keys(PACKAGE_PUBLIC_KEY)) {
            key_ids.push_back(key_id_text(key.key_id));
        }
    }
    EXPECT_EQ(block->key_ids, key_ids);
    EXPECT_EQ(block->ca_sha256, CA_BUNDLE.empty() ? "system" : sha256_hex(CA_BUNDLE));
}
#endif

}  // namespace
}  // namespace mossgate
