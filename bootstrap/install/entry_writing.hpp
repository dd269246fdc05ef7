#pragma once
// Writing the planned entries, several at once on the ordered pool.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "bootstrap/install/archive_plan.hpp"
#include "bootstrap/shared/zip_handle.hpp"

namespace mossgate {

// Writes `entries` below `staging` on up to `threads` threads, each reading through a handle
// of its own (the first takes `archive`, the others open zip_path again). `written(i)` runs on
// the caller's thread, in order, once entry i and every one before it are written. Throws the
// first failed entry's error, after `written` for every entry before it. When it returns,
// every file is on the disk itself (extraction_flush()), ready for the swap that makes it count.
void write_entries(const std::filesystem::path& zip_path, ZipArchive archive,
                   const std::vector<PlannedEntry>& entries, const std::filesystem::path& staging,
                   const std::function<void(std::size_t index)>& written, unsigned threads);

}  // namespace mossgate
