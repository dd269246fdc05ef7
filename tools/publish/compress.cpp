/*
 * Deflates the file entries on several threads into spill files and records for each entry where
 * its data lie. CompressedEntries::make() gives every worker a SpillWriter with its own file and
 * buffers, so only the list of spill paths needs a lock. An entry's `spill` number is at once the
 * writer's number, the index of its path and the index of the reader opened after all jobs are
 * done. Files that do not get smaller are marked as stored and take no room in a spill file.
 */
#include "tools/publish/compress.hpp"

#include <zlib.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <system_error>

#include "bootstrap/install/extract_pool.hpp"
#include "tools/publish/package_rules.hpp"
#include "tools/publish/publish_error.hpp"
#include "tools/publish/web_files.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

// zlib's default level: what zip(1) uses. Level 9 took two to three times as long for
// archives under 1 % smaller.
constexpr int kLevel = Z_DEFAULT_COMPRESSION;

// Media (images, sound, video, archives) do not shrink; once this much of a file has been
// deflated to more than kStoreRatio of its size, the rest is not worth the time and the file
// is stored as it is.
constexpr std::uint64_t kJudgeAfter = 8 * 1024 * 1024;
// Judged after each chunk on the totals so far, first after 32 chunks of 256 KiB. At 8388608 bytes
// read, more than 8220835 deflated bytes end the attempt.
constexpr double kStoreRatio = 0.98;

// Frees what zlib allocated but not the z_stream itself, which is a local of compress(); the
// unique_ptr makes this happen on early returns and exceptions too.
struct DeflateEnd {
    void operator()(z_stream* stream) const noexcept { deflateEnd(stream); }
};

// One per thread: its spill file and buffers.
struct SpillWriter {
    fs::path path;
    std::size_t number = 0;
    std::ofstream out;
    std::uint64_t end = 0;
    std::vector<char> input = std::vector<char>(kChunkSize);
    std::vector<char> output = std::vector<char>(kChunkSize);

    CompressedEntry compress(const fs::path& source) {
        CompressedEntry entry;
        std::error_code ec;
        const fs::file_time_type mtime = fs::last_write_time(source, ec);
        if (!ec) entry.mtime = unix_time(mtime);
        std::ifstream in(source, std::ios::binary);
        if (!in) throw PublishError("cannot read " + quoted(source));

        z_stream stream{};
        // Negative window bits make zlib write raw deflate data without its own header and
        // checksum, which is the form a ZIP entry holds.
        if (deflateInit2(&stream, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw PublishError("cannot compress " + quoted(source) + ": out of memory");
        }
        const std::unique_ptr<z_stream, DeflateEnd> end_stream(&stream);
        uLong crc = crc32(0, nullptr, 0);
        // `end` moves only when an entry is kept as deflated, so the bytes of a rejected one are
        // overwritten. If A fills 0 to 999 and B is rejected, C starts at 1000 just as B did.
        out.seekp(static_cast<std::streamoff>(end));
        for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
            in.read(input.data(), static_cast<std::streamsize>(input.size()));
            if (in.bad()) throw PublishError("cannot read " + quoted(source));
            const auto count = static_cast<std::size_t>(in.gcount());
            // A file of exactly 512 KiB reaches its end only on a third read of 0 bytes; that pass
            // is still needed to finish the deflate stream.
            flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
            crc =
                crc32(crc, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(count));
            entry.size += count;
            entry.comp_size += deflate_input(stream, count, flush);
            // Leaves `deflated` false and `crc` 0, with sizes that cover only the part read so
            // far.
            if (not_worth_deflating(entry)) return entry;  // stored
        }
        entry.crc = static_cast<std::uint32_t>(crc);
        // Equal size counts as stored, and so does an empty file, whose deflate stream is longer
        // than its 0 bytes.
        entry.deflated = entry.comp_size < entry.size;
        if (entry.deflated) {
            entry.spill = number;
            entry.offset = end;
            end += entry.comp_size;
        }
        return entry;
    }

    // The first `count` bytes of `input` into the spill file; returns the bytes written.
    std::uint64_t deflate_input(z_stream& stream, std::size_t count, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(count);
        std::uint64_t written = 0;
        // A full output buffer means zlib may hold more, so the loop goes on until a call leaves
        // room in it.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            deflate(&stream, flush);  // cannot fail with these arguments
            const std::size_t produced = output.size() - stream.avail_out;
            out.write(output.data(), static_cast<std::streamsize>(produced));
            written += produced;
        } while (stream.avail_out == 0);
        if (!out) throw PublishError("cannot write " + quoted(path));
        return written;
    }

    static bool not_worth_deflating(const CompressedEntry& entry) {
        return entry.size >= kJudgeAfter &&
               static_cast<double>(entry.comp_size) > kStoreRatio * static_cast<double>(entry.size);
    }
};

}  // namespace

CompressedEntries::~CompressedEntries() {
    // The streams are closed first because Windows does not delete a file that is open.
    readers_.clear();
    for (const fs::path& path : spill_paths_) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

std::unique_ptr<CompressedEntries> CompressedEntries::make(const std::vector<PackageEntry>& entries,
                                                           const fs::path& spill_stem,
                                                           unsigned threads) {
    std::unique_ptr<CompressedEntries> result(new CompressedEntries());
    // Sized before the threads start, so no element moves while workers write to theirs.
    result->entries_.resize(entries.size());
    std::mutex spills_mutex;
    OrderedJobs jobs;
    jobs.count = entries.size();
    jobs.make_worker = [&] {
        auto writer = std::make_shared<SpillWriter>();
        {
            const std::lock_guard lock(spills_mutex);
            // The number must be taken and the path added under one lock, or two writers could
            // share a file. The path is listed before the file is opened, so the destructor also
            // removes it when a later step throws.
            writer->number = result->spill_paths_.size();
            writer->path = spill_stem;
            writer->path += "." + std::to_string(writer->number);
            result->spill_paths_.push_back(writer->path);
        }
        writer->out.open(writer->path, std::ios::binary | std::ios::trunc);
        if (!writer->out) throw PublishError("cannot create " + quoted(writer->path));
        return [writer, &entries, &result](std::size_t index) {
            // Each job writes its own element only.
            if (!entries[index].is_folder) {
                result->entries_[index] = writer->compress(entries[index].source);
            }
        };
    };
    jobs.finished = [](std::size_t) {};
    run_ordered(jobs, threads);
    // Every writer has been closed with its thread.
    for (const fs::path& path : result->spill_paths_) {
        result->readers_.push_back(std::make_unique<std::ifstream>(path, std::ios::binary));
        if (!*result->readers_.back()) throw PublishError("cannot read " + quoted(path));
    }
    return result;
}

}  // namespace mossgate::publish
