// POSIX: the standard library's calls, which take any path length here.
#include "bootstrap/platform/file_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>

#include "bootstrap/platform/path_error.hpp"

namespace mossgate {

namespace fs = std::filesystem;

namespace {

// A folder without write permission keeps its entries; give it back to its owner.
void allow_writes(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_directory(status)) return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        allow_writes(it->path());
    }
}

EntryKind kind_of(fs::file_type type) {
    return type == fs::file_type::regular     ? EntryKind::file
           : type == fs::file_type::directory ? EntryKind::folder
                                              : EntryKind::other;
}

// Opens the path with `flags` and hands the descriptor to `flush` (fsync, syncfs): 0, or the
// errno of whichever failed.
int flush_opened(const fs::path& path, int flags, int (*flush)(int)) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = flush(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace

EntryInfo entry_info(const fs::path& path, bool follow_links) noexcept {
    std::error_code ec;
    const fs::file_status status =
        follow_links ? fs::status(path, ec) : fs::symlink_status(path, ec);
    if (ec) return {};
    switch (status.type()) {
        case fs::file_type::regular: {
            const std::uintmax_t size = fs::file_size(path, ec);
            return ec ? EntryInfo{} : EntryInfo{EntryKind::file, size};
        }
        case fs::file_type::directory:
            return {EntryKind::folder, 0};
        case fs::file_type::not_found:
        case fs::file_type::none:
            return {};
        default:
            return {EntryKind::other, 0};
    }
}

std::vector<FolderEntry> folder_entries(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        entries.push_back({entry.path(), kind_of(entry.symlink_status(ec).type())});
    }
    return entries;
}

void create_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw_path_error("Cannot create folder", path, ec);
    if (!fs::is_directory(path)) {
        throw_path_error("Cannot create folder", path,
                         std::make_error_code(std::errc::not_a_directory));
    }
}

bool remove_file(const fs::path& path) noexcept {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) return false;
    fs::remove(path, ec);
    return !ec;
}

std::optional<std::string> read_file_up_to(const fs::path& path, std::uintmax_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    std::array<char, 64 * 1024> buffer{};
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > max_bytes) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return text;
}

std::uintmax_t available_space(const fs::path& folder) {
    return fs::space(folder).available;
}

bool remove_tree(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return true;
    allow_writes(path);
    ec.clear();
    fs::remove_all(path, ec);
    return !ec;
}

void rename_entry(const fs::path& from, const fs::path& to, bool replace) {
    std::error_code ec;
    if (!replace && fs::exists(fs::symlink_status(to, ec))) {
        throw_path_error("Cannot rename", from, to, std::make_error_code(std::errc::file_exists));
    }
    fs::rename(from, to);
}

void flush_file(const fs::path& path) {
    if (const int error = flush_opened(path, O_RDONLY | O_NOFOLLOW, ::fsync)) {
        throw_path_error("Cannot write file", path, errno_code(error));
    }
}

void flush_folder(const fs::path& given) {
    const fs::path folder = given.empty() ? fs::path(".") : given;
    const int error = flush_opened(folder, O_RDONLY | O_DIRECTORY, ::fsync);
    // Some file systems (network, FUSE) refuse to flush a folder; their renames are as
    // durable as they get.
    if (error != 0 && error != EINVAL && error != ENOTSUP) {
        throw_path_error("Cannot write folder", folder, errno_code(error));
    }
}

ExtractionFlush extraction_flush() {
    // One syncfs after the last file took 1.5 times an unflushed extraction of 20,000 small
    // files, an fsync per file 5.3 times (docs/performance.md).
    return ExtractionFlush::whole_volume;
}

void flush_volume(const fs::path& folder) {
    if (const int error = flush_opened(folder, O_RDONLY | O_DIRECTORY, ::syncfs)) {
        throw_path_error("Cannot write folder", folder, errno_code(error));
    }
}

bool is_held_by_another_program(const std::error_code& /*code*/) {
    return false;  // an open file blocks no rename here
}

}  // namespace mossgate
