/*
 * Finds the settings block inside a built program's bytes and turns it into checked fields.
 * Reading makes two passes over one stream: the first locates start lines and stops at the second,
 * and the next loads a bounded stretch from the only one found. That text, up to its end line,
 * goes through the same parser that callers can use directly. A malformed block gives an empty
 * result, while a failed read throws.
 */
#include "bootstrap/shared/settings_block.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <map>
#include <system_error>

#include "bootstrap/shared/version_order.hpp"

namespace mossgate {
namespace {

// Put together at run time: a program that links this reader must not carry the start line
// itself, or reading that program would find a second block.
std::string start_line() {
    // The + joins the halves at run time; two adjacent literals would be merged by the compiler
    // into the full line.
    return std::string("MOSSGATE-SETTINGS-") + "BLOCK/1\n";
}
constexpr std::string_view END_LINE = "MOSSGATE-SETTINGS-END\n";

bool all_of_chars(std::string_view text, bool (*wanted)(char)) {
    return std::all_of(text.begin(), text.end(), wanted);
}
bool is_upper_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool is_printable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

// Empty text gives an empty list, which is valid. An empty id, as in "A,,B", fails the length
// test, and the order of the ids is kept.
std::optional<std::vector<std::string>> key_id_list(std::string_view text) {
    std::vector<std::string> ids;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view id = text.substr(0, comma);
        if (id.size() != 16 || !all_of_chars(id, is_upper_hex)) {
            return std::nullopt;
        }
        ids.emplace_back(id);
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
        // Without this check the loop would end here and accept the list as if the comma were
        // absent.
        if (text.empty()) {
            return std::nullopt;  // a trailing comma
        }
    }
    return ids;
}

bool ca_fingerprint_ok(std::string_view text) {
    return text == "system" || (text.size() == 64 && all_of_chars(text, is_lower_hex));
}

// Each line of the body as key and value; nothing when a line is not "key=value" of printable
// ASCII or a key comes twice.
std::optional<std::map<std::string, std::string, std::less<>>> fields(std::string_view body) {
    // std::less<> allows lookups by string_view without building a string.
    std::map<std::string, std::string, std::less<>> found;
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view line = body.substr(0, end);
        body.remove_prefix(end + 1);
        // Only the first "=" separates, so a value may contain more of them. It may also be empty
        // at this stage.
        const std::size_t equals = line.find('=');
        // The printable test also refuses a carriage return, so lines ending in "\r\n" make the
        // block malformed.
        if (equals == 0 || equals == std::string_view::npos || !all_of_chars(line, is_printable)) {
            return std::nullopt;
        }
        if (!found.emplace(line.substr(0, equals), line.substr(equals + 1)).second) {
            return std::nullopt;
        }
    }
    return found;
}

// Takes the reason from errno, so call it straight after the failed operation, before anything
// else can change errno.
[[noreturn]] void throw_read_error(const std::filesystem::path& program) {
    throw std::filesystem::filesystem_error("cannot read the program", program,
                                            std::error_code(errno, std::generic_category()));
}

// Where the start lines are in `in`, the search ended at the second: a few MiB streamed
// through a fixed buffer, the start line's length less one carried over so that a line across
// two reads is found.
std::vector<std::streamoff> start_offsets(std::ifstream& in, const std::filesystem::path& program,
                                          const std::string& start) {
    std::vector<std::streamoff> offsets;
    std::string buffer;
    std::streamoff buffer_offset = 0;
    std::array<char, 1 << 16> chunk{};
    // The last, short read puts the stream in a failed state, but its bytes are still searched
    // before this condition is tested again.
    while (offsets.size() < 2 && in) {
        in.read(chunk.data(), chunk.size());
        if (in.bad()) {
            throw_read_error(program);
        }
        buffer.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        for (std::size_t at = buffer.find(start); at != std::string::npos && offsets.size() < 2;
             at = buffer.find(start, at + 1)) {
            offsets.push_back(buffer_offset + static_cast<std::streamoff>(at));
        }
        // Keeping one byte less than the start line means a complete line is never carried over
        // and counted twice. After a first read of 65536 bytes, 25 stay and buffer_offset becomes
        // 65511, the file offset of the buffer's first byte.
        const std::size_t keep = std::min(buffer.size(), start.size() - 1);
        buffer_offset += static_cast<std::streamoff>(buffer.size() - keep);
        buffer.erase(0, buffer.size() - keep);
    }
    return offsets;
}

}  // namespace

std::optional<SettingsBlock> parse_settings_block(std::string_view text) {
    const std::string start = start_line();
    // The size test keeps the length subtraction below from wrapping.
    if (!text.starts_with(start) || !text.ends_with(END_LINE) ||
        text.size() < start.size() + END_LINE.size()) {
        return std::nullopt;
    }
    const auto found =
        fields(text.substr(start.size(), text.size() - start.size() - END_LINE.size()));
    if (!found) {
        return std::nullopt;
    }
    static constexpr std::array<std::string_view, 5> required = {"version", "server_host",
                                                                 "channel", "key_ids", "ca_sha256"};
    for (const std::string_view key : required) {
        if (found->find(key) == found->end()) {
            return std::nullopt;
        }
    }
    SettingsBlock block{found->at("version"),
                        found->at("server_host"),
                        found->at("channel"),
                        {},
                        found->at("ca_sha256")};
    auto ids = key_id_list(found->at("key_ids"));
    // Comparing the version with itself serves only to test its form: an empty result refuses the
    // block.
    if (!ids || !compare_versions(block.version, block.version) || block.server_host.empty() ||
        block.channel.empty() || !ca_fingerprint_ok(block.ca_sha256)) {
        return std::nullopt;
    }
    block.key_ids = std::move(*ids);
    return block;
}

std::optional<SettingsBlock> read_settings_block(const std::filesystem::path& program) {
    std::ifstream in(program, std::ios::binary);
    if (!in) {
        throw_read_error(program);
    }
    const std::string start = start_line();
    const std::vector<std::streamoff> offsets = start_offsets(in, program, start);
    if (offsets.size() != 1) {
        return std::nullopt;
    }
    // The search usually runs to the end of the file, and seekg() does nothing while the failure
    // flag is set.
    in.clear();
    in.seekg(offsets.front());
    std::string text(SETTINGS_BLOCK_MAX_BYTES, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        throw_read_error(program);
    }
    // A short read is normal when the block lies near the end of the program.
    text.resize(static_cast<std::size_t>(in.gcount()));
    const std::size_t end = text.find(END_LINE);
    if (end == std::string::npos) {
        return std::nullopt;  // cut off, or longer than any block is written
    }
    // The program's own bytes follow the block, so the text is cut right after the first end line.
    return parse_settings_block(std::string_view(text).substr(0, end + END_LINE.size()));
}

}  // namespace mossgate
