#include "bootstrap/install/entry_content.hpp"

#include <zlib.h>

#include <memory>
#include <stdexcept>

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/install/archive_plan.hpp"
#include "bootstrap/install/extract_pool.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/platform/output_file.hpp"
#include "bootstrap/shared/zip_handle.hpp"

namespace mossgate {

namespace {

namespace fs = std::filesystem;

struct InflateEnd {
    void operator()(z_stream* stream) const noexcept { inflateEnd(stream); }
};

// Between two pieces of a large entry: once an earlier entry has failed, nothing of this one
// will be kept, so the run ends without writing the rest of it.
// Where the system flushes file by file, the file reaches the disk while it is still open,
// on the pool's thread, so that its wait overlaps the writing of the next ones.
void close_written(OutputFile& out) {
    if (extraction_flush() == ExtractionFlush::each_file) out.flush_to_disk();
    out.close();
}

void give_up_if_abandoned() {
    if (current_job_abandoned()) {
        throw std::runtime_error("abandoned after an earlier entry failed");
    }
}

// A deflated entry's compressed bytes come through libzip raw and zlib inflates them here,
// 256 KiB in and out per call. Left to itself libzip hands zlib 8 KiB of compressed data per
// call; at that size zlib copies all of the output once more into its window and resolves
// many back-references through it, and large files unpacked in about 1.2 times bsdtar's time
// (docs/performance.md). Returns false when the entry is not plain deflate or its data do not
// check out (damage, CRC, size): the caller then reads it again through libzip's own
// decompression, which fails in libzip's words as before. Throws the file system's errors.
bool inflate_entry(zip_t* archive, zip_uint64_t index, const fs::path& target,
                   std::vector<char>& input, std::vector<char>& output) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    constexpr zip_uint64_t kNeeded = ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE;
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded ||
        stat.comp_method != ZIP_CM_DEFLATE) {
        return false;
    }
    const ZipEntry raw(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
    if (!raw) {
        return false;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    const std::unique_ptr<z_stream, InflateEnd> end_stream(&stream);

    OutputFile out(target);
    uLong crc = crc32(0, nullptr, 0);
    zip_uint64_t size = 0;
    for (int status = Z_OK; status != Z_STREAM_END;) {
        give_up_if_abandoned();
        if (stream.avail_in == 0) {
            const zip_int64_t count = zip_fread(raw.get(), input.data(), input.size());
            if (count <= 0) {
                return false;  // unreadable, or the data end before the stream does
            }
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = static_cast<uInt>(count);
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            return false;
        }
        const std::size_t produced = output.size() - stream.avail_out;
        if (produced > stat.size - size) {
            return false;  // more than the directory promised: damage, or a bomb
        }
        crc =
            crc32(crc, reinterpret_cast<const Bytef*>(output.data()), static_cast<uInt>(produced));
        size += produced;
        out.write(output.data(), produced);
    }
    close_written(out);
    return crc == stat.crc && size == stat.size;
}

// libzip's own decompression, stopped once the content outgrows the size the central
// directory gives: libzip itself compares it only at the end, after inflating however much
// the entry holds (gigabytes from an entry that claims none).
void read_through_libzip(zip_t* archive, zip_uint64_t index, const fs::path& target,
                         std::vector<char>& buffer) {
    const ZipEntry entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        throw std::runtime_error(zip_error_text(archive));
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    const bool size_known =
        zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
    OutputFile out(target);
    zip_uint64_t written = 0;
    // Reading on to the end is what makes the reader check the CRC.
    for (;;) {
        give_up_if_abandoned();
        const zip_int64_t count = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (count < 0) {
            throw std::runtime_error(zip_error_text(entry.get()));
        }
        if (count == 0) {
            break;
        }
        written += static_cast<zip_uint64_t>(count);
        if (size_known && written > stat.size) {
            // What libzip would say once it reached the end: the content does not check out.
            throw std::runtime_error(zip_error_text(ZIP_ER_CRC));
        }
        out.write(buffer.data(), static_cast<std::size_t>(count));
    }
    close_written(out);
}

}  // namespace

void write_entry_content(zip_t* archive, zip_uint64_t index, const fs::path& target,
                         ContentBuffers& buffers) {
    refuse_encrypted(archive, index);
    // Files come folder by folder; a folder made for the last file needs no second look, as
    // nothing in the extraction deletes one.
    if (target.parent_path() != buffers.last_parent) {
        ensure_dir(target.parent_path());
        buffers.last_parent = target.parent_path();
    }
    if (inflate_entry(archive, index, target, buffers.input, buffers.output)) {
        return;
    }
    read_through_libzip(archive, index, target, buffers.output);
}

}  // namespace mossgate
