// The package is whatever the server sent. Whatever it holds, extraction must write nothing
// outside its staging folder, leave no staging or backup folder behind, and either install
// the new content or leave the installed copy as it was.
//
// An input that starts with "PK" is taken as the archive itself. Any other input describes
// the entries of an archive written here with libzip, so that names and kinds vary while
// the archive stays well formed. Each entry is:
//   flags (1 byte)   bits 0-1: 0 stored file, 1 deflated file, 2 folder, 3 file marked as a
//                    symbolic link; bit 2: name in code page 437 (else UTF-8);
//                    bits 4-6: content repeated 2^n times
//   name length (1 byte), name, content length (1 byte), content

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bootstrap/install/extract.hpp"
#include "bootstrap/platform/output_file.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "fuzz/entries.hpp"

namespace mossgate::fuzz {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntries = 16;
constexpr zip_uint32_t kUnixSymlinkAttributes = 0120777u << 16;

void write_bytes(const fs::path& path, std::string_view bytes) {
    OutputFile file(path);
    file.write(bytes.data(), bytes.size());
    file.close();
}

std::string generic_utf8(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

std::string read_bytes(const fs::path& path) {
    // A stream takes the path as it is (wide on Windows); fopen would take the ANSI code page.
    std::ifstream file(path, std::ios::binary);
    if (!file) return "<unreadable>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(std::size_t count) {
        const std::size_t taken = std::min(count, size_ - at_);
        std::string text(reinterpret_cast<const char*>(data_ + at_), taken);
        at_ += taken;
        return text;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Entries libzip refuses to write (a repeated name, say) are left out.
void write_described_archive(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::error_code ec;
    fs::remove(path, ec);
    int code = 0;
    zip_t* archive = zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw Violation("cannot create a scratch archive");
    std::vector<std::unique_ptr<std::string>> contents;  // zip_close reads them
    Reader in(data, size);
    for (std::size_t n = 0; n < kMaxEntries && !in.done(); ++n) {
        const std::uint8_t flags = in.byte();
        const std::string name = in.bytes(in.byte());
        std::string content = in.bytes(in.byte());
        const unsigned repeat = 1u << ((flags >> 4) & 7);
        std::string repeated;
        for (unsigned i = 0; i < repeat; ++i) repeated += content;
        const zip_flags_t encoding = (flags & 4) != 0 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;
        const unsigned kind = flags & 3;
        if (kind == 2) {
            zip_dir_add(archive, name.c_str(), encoding);
            continue;
        }
        contents.push_back(std::make_unique<std::string>(std::move(repeated)));
        zip_source_t* source =
            zip_source_buffer(archive, contents.back()->data(), contents.back()->size(), 0);
        if (source == nullptr) continue;
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, encoding);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(archive, at, kind == 1 ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        if (kind == 3) {
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                             kUnixSymlinkAttributes);
        }
    }
    if (zip_get_num_entries(archive, 0) == 0) {
        zip_discard(archive);
        write_bytes(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        return;
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw Violation("cannot write a scratch archive");
    }
}

// Path relative to root -> content ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = generic_utf8(it->path().lexically_relative(root));
        const fs::file_type type = it->symlink_status().type();
        if (type == fs::file_type::directory) {
            entries[name] = "/";
        } else if (type == fs::file_type::regular) {
            entries[name] = read_bytes(it->path());
        } else {
            throw Violation("extraction left an entry that is neither file nor folder: " + name);
        }
    }
    return entries;
}

}  // namespace

void extract(const std::uint8_t* data, std::size_t size) {
    // Deep enough that a name climbing a few levels out of the staging folder still lands
    // where the check below sees it.
    const fs::path root = scratch_dir() / "extract";
    const fs::path box = root / "a" / "b" / "c" / "box";
    const fs::path app = box / "app";
    const fs::path package = root / "package.zip";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(app / "data");
    write_bytes(app / "MossgateApp.exe", "old");
    write_bytes(app / "data" / "x", "x");
    const std::map<std::string, std::string> installed = tree(app);

    if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
        write_bytes(package, std::string_view(reinterpret_cast<const char*>(data), size));
    } else {
        write_described_archive(package, data, size);
    }
    const std::map<std::string, std::string> before = tree(root);

    bool installed_new = false;
    try {
        safe_extract_zip_with_progress(package, app, {});
        installed_new = true;
    } catch (const std::runtime_error&) {
        // Refused or unreadable: the ZIP reader's, file system's or our own words.
    } catch (const std::exception& error) {
        throw Violation(std::string("extraction threw an unexpected kind of failure: ") +
                        error.what());
    }

    const std::map<std::string, std::string> after = tree(root);
    for (const auto& [name, content] : after) {
        if (name.starts_with("a/b/c/box/app/")) continue;
        const auto was = before.find(name);
        require(was != before.end() && was->second == content,
                "extraction wrote outside the application folder: " + name);
    }
    for (const auto& [name, content] : before) {
        if (name.starts_with("a/b/c/box/app/")) continue;
        require(after.contains(name), "extraction deleted " + name);
    }
    require(fs::is_directory(app), "no application folder after extraction");
    if (!installed_new) {
        require(tree(app) == installed, "a failed extraction changed the installed copy");
    }
}

}  // namespace mossgate::fuzz
