#pragma once
// Deflates the package's files on every core before libzip writes the archive: libzip itself
// compresses one entry after the other on one thread when the archive is closed.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace mossgate::publish {

struct PackageEntry;

// Where an entry's data for the archive come from.
struct CompressedEntry {
    bool deflated = false;        // else stored: the file is read again as it is
    std::uint32_t crc = 0;        // of the uncompressed content
    std::uint64_t size = 0;       // uncompressed
    std::uint64_t comp_size = 0;  // deflated bytes in the spill file
    std::size_t spill = 0;        // which spill file holds them
    std::uint64_t offset = 0;     // where
    std::time_t mtime = 0;
};

// The deflated data of every entry, in one spill file per thread beside the package; the
// files are deleted with this object.
class CompressedEntries {
  public:
    CompressedEntries(const CompressedEntries&) = delete;
    CompressedEntries& operator=(const CompressedEntries&) = delete;
    ~CompressedEntries();

    // Compresses every file entry on `threads` threads into spill files named after
    // spill_stem. Throws PublishError naming the first file, in entries' order, that failed.
    static std::unique_ptr<CompressedEntries> make(const std::vector<PackageEntry>& entries,
                                                   const std::filesystem::path& spill_stem,
                                                   unsigned threads);

    const CompressedEntry& operator[](std::size_t index) const { return entries_[index]; }
    // An open stream on spill file k; reads are the caller's, one at a time.
    std::ifstream& spill(std::size_t k) { return *readers_.at(k); }

  private:
    CompressedEntries() = default;

    std::vector<CompressedEntry> entries_;
    std::vector<std::filesystem::path> spill_paths_;
    std::vector<std::unique_ptr<std::ifstream>> readers_;
};

}  // namespace mossgate::publish
