#include "bootstrap/install/entry_writing.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/install/entry_content.hpp"
#include "bootstrap/install/extract_pool.hpp"
#include "bootstrap/platform/file_system.hpp"

namespace mossgate {

namespace {

namespace fs = std::filesystem;

// Every thread's archive handle holds its own copy of the archive's directory (some 300
// bytes an entry), so archives of very many entries take fewer threads.
constexpr std::size_t kDirectoryEntriesInAllHandles = 100'000;

unsigned threads_for(std::size_t entries, unsigned wanted) {
    const std::size_t affordable =
        kDirectoryEntriesInAllHandles / std::max<std::size_t>(entries, 1);
    return static_cast<unsigned>(std::clamp<std::size_t>(affordable, 1, std::max(wanted, 1U)));
}

// One per thread: libzip's handles are not to be shared between threads.
struct EntryWriter {
    void write(zip_uint64_t index, const PlannedEntry& entry, const fs::path& staging) {
        const fs::path target = staging / entry.relative;
        if (entry.folder) {
            ensure_dir(target);
            return;
        }
        write_entry_content(archive.get(), index, target, buffers);
    }

    ZipArchive archive;
    ContentBuffers buffers;
};

}  // namespace

void write_entries(const fs::path& zip_path, ZipArchive archive,
                   const std::vector<PlannedEntry>& entries, const fs::path& staging,
                   const std::function<void(std::size_t index)>& written, unsigned threads) {
    std::mutex spare_mutex;  // the first worker takes the caller's handle, the others open theirs
    OrderedJobs jobs;
    jobs.count = entries.size();
    jobs.make_worker = [&] {
        auto writer = std::make_shared<EntryWriter>();
        {
            const std::lock_guard lock(spare_mutex);
            writer->archive = std::move(archive);
        }
        if (!writer->archive) writer->archive = open_archive(zip_path);
        return [writer, &entries, &staging](std::size_t index) {
            writer->write(static_cast<zip_uint64_t>(index), entries[index], staging);
        };
    };
    jobs.waits_for_earlier = [&entries](std::size_t index) {
        return entries[index].waits_for_earlier;
    };
    jobs.finished = written;
    run_ordered(jobs, threads_for(entries.size(), threads));
    if (extraction_flush() == ExtractionFlush::whole_volume) flush_volume(staging);
}

}  // namespace mossgate
