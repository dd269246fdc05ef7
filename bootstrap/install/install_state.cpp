#include "bootstrap/install/install_state.hpp"

#include <array>
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/output_file.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/text.hpp"
#include "bootstrap/utf8_path.hpp"

namespace mossgate {

namespace {

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_strict_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (byte < min || byte > max) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string read_whole_file(const std::filesystem::path& path, bool& ok) {
    ok = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string text;
    std::array<char, 64 * 1024> buffer{};
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    ok = !in.bad();
    return text;
}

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

}  // namespace

InstallState load_state(const std::filesystem::path& path) {
    try {
        std::error_code ec;
        // Anything but a regular file (missing, a folder, a pipe) is no state; a pipe would
        // even block the read.
        if (!std::filesystem::is_regular_file(path, ec)) {
            return InstallState::object();
        }
        bool ok = false;
        const std::string text = read_whole_file(path, ok);
        // The JSON reader would skip a byte-order mark; this file is written without one, so
        // a mark means someone else wrote it.
        if (!ok || text.starts_with("\xEF\xBB\xBF") || !is_strict_utf8(text)) {
            return InstallState::object();
        }
        InstallState value = InstallState::parse(text, nullptr, /*allow_exceptions=*/false);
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
    std::string text = data.dump(2, ' ', /*ensure_ascii=*/false);
#ifdef _WIN32
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    text = std::move(crlf);
#endif
    OutputFile file(path);
    file.write(text.data(), text.size());
    file.close();
}

bool app_is_installed(const std::filesystem::path& app_dir) {
    // exists() follows links, so a dangling link is no entry file; errors count as absent.
    std::error_code ec;
    return std::filesystem::exists(app_dir / path_from_utf8(ENTRY_EXE_NAME), ec) ||
           std::filesystem::exists(app_dir / path_from_utf8(ENTRY_PY_NAME), ec);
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
