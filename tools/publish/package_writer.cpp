/*
 * Builds the ZIP in two stages: the files' data is prepared through CompressedEntries, then libzip
 * is given one entry after another and writes the archive in zip_close. Until that call libzip
 * holds only sources, which point into the prepared data or name a file on disk, so both must stay
 * in place until then. The same index links an entry with its prepared data throughout.
 */
#include "tools/publish/package_writer.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "bootstrap/install/extract_pool.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/shared/zip_handle.hpp"
#include "tools/publish/compress.hpp"
#include "tools/publish/publish_error.hpp"
#include "tools/publish/web_files.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

// `archive` must still be open here, because zip_strerror reads the last error kept inside it.
[[noreturn]] void throw_zip_error(const std::string& what, zip_t* archive) {
    throw PublishError(what + ": " + zip_strerror(archive));
}

// ZIP_EXCL makes a file already at `path` an error, so new entries never join an older archive. A
// failed open leaves no archive to ask, so the reason comes back in `code`.
ZipArchive create_archive(const fs::path& path) {
    int code = 0;
    // libzip takes UTF-8 file names on Windows too.
    ZipArchive archive(zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!archive) {
        throw PublishError("cannot create " + quoted(path) + ": " + zip_error_text(code));
    }
    return archive;
}

// Hands libzip an entry's data deflated already, with its CRC and sizes, so that it copies
// them as they are instead of compressing them again.
class PrecompressedSource {
  public:
    // `index` is the entry's place in the packed list. The object keeps references into `all`,
    // which must therefore outlive the archive.
    PrecompressedSource(CompressedEntries& all, std::size_t index)
        : entry_(all[index]), in_(all.spill(entry_.spill)) {
        zip_error_init(&error_);
    }
    ~PrecompressedSource() { zip_error_fini(&error_); }
    // libzip holds this object's address as its callback state, and a copy would share the stream
    // and error state.
    PrecompressedSource(const PrecompressedSource&) = delete;
    PrecompressedSource& operator=(const PrecompressedSource&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<PrecompressedSource*>(self)->handle(data, length, command);
    }

  private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN:
                return on_open();
            case ZIP_SOURCE_READ:
                return on_read(data, length);
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT:
                return on_stat(static_cast<zip_stat_t*>(data));
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, length);
            // This is libzip's last call for the source. The object was made with new and ends
            // here, so no member may be touched after the delete.
            case ZIP_SOURCE_FREE:
                delete this;
                return 0;
            // Seek and tell are not offered, so libzip must read from start to end. The -1 ends
            // the argument list.
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    zip_int64_t on_open() {
        left_ = entry_.comp_size;
        // End or failure bits left by an earlier read would make the seek fail, so they are
        // cleared first.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(entry_.offset));
        return in_ ? 0 : fail();
    }

    // Stops at the entry's own end, since the stream may hold more after it. With comp_size 10000
    // and requests of 8192, the calls return 8192, 1808 and then 0, which libzip takes as the end.
    // Fewer bytes than wanted is a read error, not an early end.
    zip_int64_t on_read(void* data, zip_uint64_t length) {
        const auto wanted = static_cast<std::streamsize>(std::min(length, left_));
        in_.read(static_cast<char*>(data), wanted);
        if (in_.gcount() != wanted) return fail();
        left_ -= static_cast<zip_uint64_t>(wanted);
        return wanted;
    }

    // The method given here must match the one add_file sets: libzip passes the data through
    // unchanged only when both are deflate.
    zip_int64_t on_stat(zip_stat_t* out) const {
        zip_stat_init(out);
        out->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                     ZIP_STAT_MTIME;
        out->size = entry_.size;
        out->comp_size = entry_.comp_size;
        out->comp_method = ZIP_CM_DEFLATE;
        out->crc = entry_.crc;
        out->mtime = entry_.mtime;
        return sizeof(zip_stat_t);
    }

    // The -1 says only that something failed; libzip then fetches the reason from error_ with
    // ZIP_SOURCE_ERROR.
    zip_int64_t fail() {
        zip_error_set(&error_, ZIP_ER_READ, EIO);
        return -1;
    }

    const CompressedEntry& entry_;
    std::ifstream& in_;
    zip_uint64_t left_ = 0;
    zip_error_t error_;
};

// The returned source is the caller's to free until zip_file_add accepts it. Null means failure,
// with the reason kept in `archive`.
zip_source_t* make_source(zip_t* archive, const PackageEntry& entry, CompressedEntries& data,
                          std::size_t index) {
    if (!data[index].deflated) {
        // The file is read only when the archive is closed.
        return zip_source_file(archive, path_to_utf8(entry.source).c_str(), 0, -1);
    }
    auto* state = new PrecompressedSource(data, index);
    zip_source_t* source = zip_source_function(archive, &PrecompressedSource::callback, state);
    // libzip did not take the state over, so no ZIP_SOURCE_FREE will come to delete it.
    if (source == nullptr) delete state;
    return source;
}

// Unix attributes of every entry alike, whatever the file's mode or the way it was compressed:
// a package depends only on the folder's content, names and modification times. Clients take
// no permissions from a package.
constexpr zip_uint32_t kFileAttributes = 0100644u << 16;
// The Unix mode goes in the upper 16 bits: 040755 is 0x41ED, which gives 0x41ED0000.
constexpr zip_uint32_t kFolderAttributes = 040755u << 16;

std::time_t modification_time(const fs::path& path) {
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    if (ec) throw PublishError("cannot read the time of " + quoted(path) + ": " + ec.message());
    return unix_time(time);
}

void set_attributes(zip_t* archive, zip_uint64_t index, const PackageEntry& entry) {
    if (zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                         entry.is_folder ? kFolderAttributes : kFileAttributes) <
        0) {
        throw_zip_error("cannot describe " + quoted_name(entry.name), archive);
    }
}

void add_folder(zip_t* archive, const PackageEntry& entry) {
    // A negative result is tested first, so the cast below sees only a real index. Files need no
    // such call, because their time comes with their source.
    const zip_int64_t added = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    // The folder's own time, not the time of packing.
    if (added < 0 || zip_file_set_mtime(archive, static_cast<zip_uint64_t>(added),
                                        modification_time(entry.source), 0) < 0) {
        throw_zip_error("cannot add folder " + quoted_name(entry.name), archive);
    }
    set_attributes(archive, static_cast<zip_uint64_t>(added), entry);
}

void add_file(zip_t* archive, const PackageEntry& entry, CompressedEntries& data,
              std::size_t index) {
    zip_source_t* source = make_source(archive, entry, data, index);
    if (source == nullptr) throw_zip_error("cannot read " + quoted(entry.source), archive);
    const zip_int64_t added = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // Only a successful add hands the source to libzip, so it is freed here and must not be freed
    // after this point. For deflated data this also deletes the PrecompressedSource.
    if (added < 0) {
        zip_source_free(source);
        throw_zip_error("cannot add file " + quoted_name(entry.name), archive);
    }
    // Entries that deflate does not shrink are stored; the others come deflated already.
    const zip_int32_t method = data[index].deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    // Stored entries need this call as well: left at its default method, libzip would deflate
    // them.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(added), method, 0) < 0) {
        throw_zip_error("cannot compress " + quoted_name(entry.name), archive);
    }
    set_attributes(archive, static_cast<zip_uint64_t>(added), entry);
}

}  // namespace

void write_package(const std::vector<PackageEntry>& entries, const fs::path& path,
                   std::uint64_t bound) {
    // Compressed first on every core; libzip then only copies the data in the entries' order.
    fs::path spill_stem = path;
    spill_stem += ".deflated";
    // Declared before the archive so that it is destroyed after it, since the archive's sources
    // refer to this data.
    const std::unique_ptr<CompressedEntries> data =
        CompressedEntries::make(entries, spill_stem, default_pool_threads());
    ZipArchive archive = create_archive(path);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (entries[index].is_folder) {
            add_folder(archive.get(), entries[index]);
        } else {
            add_file(archive.get(), entries[index], *data, index);
        }
    }
    // Files and spilled data are read here, so a read failure may show up only now. On failure the
    // archive stays open and owned, which lets the message be read from it.
    if (zip_close(archive.get()) < 0) {
        throw_zip_error("cannot write " + quoted(path), archive.get());
    }
    archive.release();  // zip_close freed it
    check_package_size(path, bound);
    let_web_server_read(path);
}

// Also run on a package built beforehand, before it is copied. On an error file_size returns the
// largest possible value, so `ec` is tested before the size is used.
void check_package_size(const fs::path& package, std::uint64_t bound) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(package, ec);
    if (ec) throw PublishError("cannot read the size of " + quoted(package) + ": " + ec.message());
    if (package_size_within(size, bound)) return;
    throw PublishError("the package is " + std::to_string(size) + " bytes, more than the " +
                       std::to_string(bound) +
                       " bytes bootstrappers download (MOSSGATE_MAX_PACKAGE_BYTES): every "
                       "player would refuse it");
}

}  // namespace mossgate::publish
