#include "tools/publish/web_files.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/publish_error.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

std::string unique_name_part() {
    std::random_device seed;
    return std::to_string(std::uniform_int_distribution<unsigned long>()(seed));
}

fs::path temp_path_beside(const fs::path& final_path) {
    return final_path.parent_path() / path_from_utf8("." + path_to_utf8(final_path.filename()) +
                                                     "." + unique_name_part() + ".tmp");
}

namespace {

RenameFault& rename_fault() {
    static RenameFault fault;
    return fault;
}

}  // namespace

std::error_code rename_file(const fs::path& from, const fs::path& to) noexcept {
    std::error_code ec;
    if (rename_fault()) ec = rename_fault()(from, to);
    if (!ec) fs::rename(from, to, ec);
    return ec;
}

void set_rename_fault(RenameFault fault) {
    rename_fault() = std::move(fault);
}

ScratchFolder::ScratchFolder(const fs::path& parent, const std::string& prefix) {
    fs::create_directories(parent);
    do {
        path_ = parent / path_from_utf8(prefix + unique_name_part());
    } while (!fs::create_directory(path_));
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

TempFile::~TempFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
}

void TempFile::rename_to(const fs::path& final_path) {
    const std::error_code ec = move_to(final_path);
    if (ec) throw PublishError("cannot replace " + quoted(final_path) + ": " + ec.message());
}

std::error_code TempFile::move_to(const fs::path& final_path) noexcept {
    const std::error_code ec = rename_file(path_, final_path);
    if (!ec) path_.clear();
    return ec;
}

void create_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw PublishError("cannot create " + quoted(path) + ": " + ec.message());
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw PublishError("cannot write " + quoted(path));
}

std::string read_small_file(const fs::path& path, std::size_t limit, const char* what) {
    const std::string cannot_read = "cannot read the " + std::string(what) + " " + quoted(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PublishError(cannot_read);
    // One byte more than allowed tells a file at the limit from a larger one.
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw PublishError(cannot_read);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) {
        throw PublishError("the " + std::string(what) + " " + quoted(path) + " is larger than " +
                           std::to_string(limit) + " bytes");
    }
    return text;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    std::vector<char> buffer_a(1 << 16);
    std::vector<char> buffer_b(1 << 16);
    while (in_a && in_b) {
        in_a.read(buffer_a.data(), static_cast<std::streamsize>(buffer_a.size()));
        in_b.read(buffer_b.data(), static_cast<std::streamsize>(buffer_b.size()));
        if (in_a.gcount() != in_b.gcount() ||
            !std::equal(buffer_a.begin(), buffer_a.begin() + in_a.gcount(), buffer_b.begin())) {
            return false;
        }
    }
    return !in_a.bad() && !in_b.bad();
}

void keep_modification_time_rising(const fs::path& new_file, const fs::path& old_file) {
    std::error_code ec;
    const fs::file_time_type old_time = fs::last_write_time(old_file, ec);
    if (ec) return;  // nothing published before
    const fs::file_time_type next_second =
        std::chrono::floor<std::chrono::seconds>(old_time) + std::chrono::seconds(1);
    if (fs::last_write_time(new_file) < next_second) fs::last_write_time(new_file, next_second);
}

void let_web_server_read(const fs::path& path) {
    std::error_code ignored;
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    fs::perm_options::add, ignored);
}

void copy_to_serve(const fs::path& source, const fs::path& temp) {
    std::error_code ec;
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) throw PublishError("cannot copy " + quoted(source) + ": " + ec.message());
    let_web_server_read(temp);
}

std::time_t unix_time(fs::file_time_type time) {
    return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time));
}

}  // namespace mossgate::publish
