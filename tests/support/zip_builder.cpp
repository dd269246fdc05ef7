/*
 * Builds ZIP archives from a list of entries kept in memory. The adding methods only record an
 * entry and return the builder for chaining; libzip is first called in write, which adds the
 * entries in the order they were recorded. The bytes reach the disk in zip_close, so entries_ must
 * stay unchanged until then. An error on the way discards the open archive and throws.
 */
#include "support/zip_builder.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "bootstrap/shared/utf8_path.hpp"
#include "support/temp_dir.hpp"

namespace mossgate::test {

namespace {

// S_IFLNK | 0777 in the high half, as Info-ZIP stores Unix modes (S_IFLNK is absent on Windows).
constexpr zip_uint32_t kUnixSymlinkAttributes = 0120777u << 16;

// Ends the archive's life on every failure path, so callers must not touch it afterwards. The
// message is copied first because zip_strerror's text belongs to the archive.
[[noreturn]] void fail(zip_t* archive, const std::string& what) {
    std::string text = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(text);
}

// ASCII names go without the UTF-8 flag, whatever the libzip version (1.11 flags a plain
// ASCII name given as UTF-8, 1.7 does not), so that a test can patch other bytes into an
// unflagged name.
zip_flags_t name_encoding(const std::string& name) {
    // The cast matters where char is signed: the bytes C3 A9 of an accented e would be negative
    // there. Control characters also fail the test and get the UTF-8 flag.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80;
    });
    return ascii ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
}

void add_entry(zip_t* archive, const std::string& name, const std::string& content,
               std::int32_t method) {
    // zip_close reads the buffer, which the builder keeps alive until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (source == nullptr) fail(archive, "zip_source_buffer");
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, name_encoding(name));
    // A successful add hands the source to the archive; after a failed one it is still ours to
    // free. A repeated name fails here, since ZIP_FL_OVERWRITE is not given.
    if (index < 0) {
        zip_source_free(source);
        fail(archive, "zip_file_add " + name);
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
        fail(archive, "zip_set_file_compression");
    }
}

}  // namespace

ZipBuilder& ZipBuilder::file(std::string name, std::string content, bool deflate) {
    entries_.push_back(
        {deflate ? Kind::deflated : Kind::stored, std::move(name), std::move(content), {}});
    return *this;
}

ZipBuilder& ZipBuilder::directory(std::string name) {
    entries_.push_back({Kind::directory, std::move(name), {}, {}});
    return *this;
}

ZipBuilder& ZipBuilder::symlink(std::string name, std::string target) {
    entries_.push_back({Kind::symlink, std::move(name), std::move(target), {}});
    return *this;
}

ZipBuilder& ZipBuilder::encrypted_file(std::string name, std::string content,
                                       std::string password) {
    entries_.push_back({Kind::encrypted, std::move(name), std::move(content), std::move(password)});
    return *this;
}

void ZipBuilder::write(const std::filesystem::path& path) const {
    if (entries_.empty()) {
        // libzip deletes an archive that would be empty, so write its one record by hand:
        // the end of central directory, all counts and offsets zero.
        write_file(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        return;
    }
    int code = 0;
    zip_t* archive = zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("zip_open failed: " + std::to_string(code));
    for (const Entry& entry : entries_) {
        // The count before adding is the index the new entry will get: with two entries present,
        // the next one is number 2.
        const auto index = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
        switch (entry.kind) {
            case Kind::stored:
                add_entry(archive, entry.name, entry.content, ZIP_CM_STORE);
                break;
            case Kind::deflated:
                add_entry(archive, entry.name, entry.content, ZIP_CM_DEFLATE);
                break;
            case Kind::directory:
                if (zip_dir_add(archive, entry.name.c_str(), name_encoding(entry.name)) < 0) {
                    fail(archive, "zip_dir_add " + entry.name);
                }
                break;
            case Kind::symlink:
                add_entry(archive, entry.name, entry.content, ZIP_CM_STORE);
                // The Unix system code tells readers to take the high 16 bits as a file mode; the
                // link's target is the entry's content.
                if (zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                                     kUnixSymlinkAttributes) != 0) {
                    fail(archive, "zip_file_set_external_attributes");
                }
                break;
            case Kind::encrypted:
                add_entry(archive, entry.name, entry.content, ZIP_CM_STORE);
                if (zip_file_set_encryption(archive, index, ZIP_EM_AES_256,
                                            entry.password.c_str()) != 0) {
                    fail(archive, "zip_file_set_encryption");
                }
                break;
        }
    }
    // After a failed close the archive is still open, so fail can read its error and discard it.
    if (zip_close(archive) != 0) fail(archive, "zip_close");
}

bool encryption_supported() {
    return zip_encryption_method_supported(ZIP_EM_AES_256, 1) != 0;
}

// Equal lengths keep the sizes and offsets in the headers true. Checksums are not recomputed, so
// altered content no longer matches its CRC. The file is rewritten only when a match was found.
void replace_bytes(const std::filesystem::path& path, std::string_view from, std::string_view to) {
    if (from.size() != to.size()) throw std::invalid_argument("replace_bytes: sizes differ");
    std::string bytes = read_file(path);
    std::size_t found = 0;
    for (std::size_t at = bytes.find(from); at != std::string::npos;
         at = bytes.find(from, at + from.size())) {
        bytes.replace(at, from.size(), to);
        ++found;
    }
    if (found == 0) throw std::runtime_error("replace_bytes: pattern not found");
    write_file(path, bytes);
}

}  // namespace mossgate::test
