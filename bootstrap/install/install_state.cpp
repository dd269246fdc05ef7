#include "bootstrap/install/install_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/install/app_entry.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/platform/output_file.hpp"
#include "bootstrap/platform/path_error.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/shared/utf8.hpp"

namespace mossgate {

namespace {

// A state file is a few hundred bytes. Anything far larger was not written by us, and
// reading it whole would only cost memory.
constexpr std::uintmax_t MAX_STATE_BYTES = std::uintmax_t{1} << 20;
// The record nests two levels deep. Copying a parsed value recurses once per level, so a file
// nested tens of thousands of levels deep would overflow the worker's stack (far sooner on
// Windows, whose threads get smaller stacks); such a file is refused while it is parsed.
constexpr int MAX_STATE_DEPTH = 32;

struct TooDeep {};

// A hand-edited file may hold numbers or other values; an integer must read as its digits
// (512 equals "512"), and no rendering may be empty, so it never equals an absent header.
std::string stored_text(const InstallState& stored, const char* key) {
    const auto it = stored.find(key);
    if (it == stored.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    return it->dump(-1, ' ', false, InstallState::error_handler_t::replace);
}

// A text file in the platform's own line ends, which Windows' own tools expect.
#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

std::string with_line_ends(std::string text) {
    if (kLineEnd == "\n") return text;
    std::string converted;
    converted.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            converted += kLineEnd;
        } else {
            converted += c;
        }
    }
    return converted;
}

}  // namespace

InstallState load_state(const std::filesystem::path& path) {
    try {
        // Anything but a regular file (missing, a folder, a pipe) is no state; a pipe would
        // even block the read.
        const EntryInfo entry = entry_info(path, /*follow_links=*/true);
        if (entry.kind != EntryKind::file || entry.size > MAX_STATE_BYTES) {
            return InstallState::object();
        }
        const std::optional<std::string> text = read_file_up_to(path, MAX_STATE_BYTES);
        // The JSON reader would skip a byte-order mark; this file is written without one, so
        // a mark means someone else wrote it.
        if (!text || text->starts_with("\xEF\xBB\xBF") || !is_strict_utf8(*text)) {
            return InstallState::object();
        }
        const InstallState::parser_callback_t refuse_deep_nesting =
            [](int depth, InstallState::parse_event_t, InstallState&) {
                if (depth >= MAX_STATE_DEPTH) throw TooDeep{};
                return true;
            };
        InstallState value =
            InstallState::parse(*text, refuse_deep_nesting, /*allow_exceptions=*/false);
        if (!value.is_object()) {
            return InstallState::object();
        }
        return value;
    } catch (...) {
        // Losing the record only costs one fresh download; failing the run would cost more.
        return InstallState::object();
    }
}

void save_state(const std::filesystem::path& path, const InstallState& data) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        ensure_dir(parent);
    }
    const std::string text = with_line_ends(data.dump(2, ' ', /*ensure_ascii=*/false));
    // Written beside the file and renamed over it: a run cut off mid-write leaves the old
    // record whole, and a link planted at either name is replaced, never followed.
    std::filesystem::path temp = path;
    temp += ".tmp";
    OutputFile file(temp, OutputFile::Create::fresh);
    file.write(text.data(), text.size());
    // On the disk before the rename: a power cut must leave the old record or the new one,
    // never a name over zeros.
    file.flush_to_disk();
    file.close();
    try {
        // A scanner may hold the fresh file, or a reader the old one, for a moment.
        retry_while_held([&] { rename_entry(temp, path, /*replace=*/true); });
    } catch (const std::filesystem::filesystem_error& failure) {
        remove_file(temp);
        throw_path_error("Cannot replace file", temp, path, failure.code());
    }
    flush_folder(parent);
}

std::filesystem::path state_temp_path(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

bool app_is_installed(const std::filesystem::path& app_dir) {
    return entry_file_in(app_dir).has_value();
}

bool should_update(const InstallState& local_state, const RemoteFileMeta& remote_meta,
                   const std::filesystem::path& app_dir) {
    if (!app_is_installed(app_dir)) {
        return true;
    }

    static const InstallState kNothingStored = InstallState::object();
    const InstallState* stored = &kNothingStored;
    if (local_state.is_object()) {
        const auto it = local_state.find("remote_zip_meta");
        if (it != local_state.end()) {
            stored = &*it;
        }
    }
    if (!stored->is_object()) {
        return true;
    }

    const std::array<std::pair<const char*, const std::string*>, 3> keys = {{
        {"etag", &remote_meta.etag},
        {"last_modified", &remote_meta.last_modified},
        {"content_length", &remote_meta.content_length},
    }};

    // A server that describes nothing gives nothing to compare: keep the installed copy.
    // Header texts arrive decoded from ISO-8859-1, so a no-break space is as blank as a space.
    bool all_blank = true;
    for (const auto& [key, remote] : keys) {
        all_blank = all_blank && trim_white_space(*remote).empty();
    }
    if (all_blank) {
        return false;
    }

    for (const auto& [key, remote] : keys) {
        if (stored_text(*stored, key) != *remote) {
            return true;
        }
    }
    return false;
}

}  // namespace mossgate
