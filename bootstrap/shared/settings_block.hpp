#pragma once
// The block of build settings every bootstrapper carries in its file, for the tools that read
// a built program without running it (the publisher, the release check).
//
// Format, all ASCII: a start line, one "key=value" line per field, an end line, each ended by
// "\n", values without a newline (the build refuses one that could hold it):
//   MOSSGATE-SETTINGS-BLOCK/1
//   version=0.2.0                 the bootstrapper's own version (dotted numbers)
//   server_host=updates.example.com:8443
//   channel=stable                the test channel the program is built for (MOSSGATE_CHANNEL,
//                                 shared/channel_name.hpp's rule), "stable" for the main one
//   key_ids=0123456789ABCDEF,...  trusted minisign key ids, 16 upper-case hex digits; empty:
//                                 packages are installed unsigned
//   ca_sha256=<64 lower-case hex> SHA-256 of the built-in CA bundle's text, or "system"
//   MOSSGATE-SETTINGS-END
// A reader skips fields it does not know, so a field can be added without a new format
// number; the number changes only when a field changes its meaning.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgate {

// The longest block read: far above the longest settings, small enough to hold in memory.
inline constexpr std::size_t SETTINGS_BLOCK_MAX_BYTES = 8192;

struct SettingsBlock {
    std::string version;
    std::string server_host;
    std::string channel;
    std::vector<std::string> key_ids;  // in the program's order
    std::string ca_sha256;             // "system": the system's trusted store
};

// The fields of a block's text, from its start line through its end line; nothing when it is
// malformed (a line without "=", a field missing or given twice, a value of the wrong form).
std::optional<SettingsBlock> parse_settings_block(std::string_view text);

// The one block in `program`; nothing when the file holds none, more than one, or a malformed
// or cut-off one. Throws std::filesystem::filesystem_error when the file cannot be read.
std::optional<SettingsBlock> read_settings_block(const std::filesystem::path& program);

}  // namespace mossgate
