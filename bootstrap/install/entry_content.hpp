#pragma once
// Writing one file entry's content: zlib inflates a deflated entry directly, anything else
// goes through libzip's own decompression. Only the content is taken: a link entry becomes an
// ordinary file, and no times or permissions come from the archive.

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace mossgate {

// Entry content goes through this much memory at a time, whatever the entry's size.
inline constexpr std::size_t kChunkSize = 256 * 1024;

// One writer's memory, reused from entry to entry.
struct ContentBuffers {
    std::vector<char> output = std::vector<char>(kChunkSize);
    std::vector<char> input = std::vector<char>(kChunkSize);  // compressed bytes for zlib
    std::filesystem::path last_parent;                        // the folder made for the last file
};

// Writes entry `index` of the archive to target, making its folder. Gives up with an error
// nobody reports once the pool has abandoned the entry. Throws the reader's error (CRC for an
// entry that grows past the size the archive's directory gives, before it fills the disk,
// encryption) or the file system's.
void write_entry_content(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target,
                         ContentBuffers& buffers);

}  // namespace mossgate
