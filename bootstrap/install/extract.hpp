#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace mossgate {

// done: entries finished so far; total: entries in the archive (1 when it has none).
using ExtractProgressCallback =
    std::function<void(std::int64_t done, std::int64_t total, const std::string& detail)>;

// Unpacks zip_path into "<dest>_new" beside dest (every path confined there), unwraps a
// single top folder and swaps the result into dest through "<dest>_old".
// Worker thread. Throws BootstrapError (dangerous path, target in use) or the ZIP reader's,
// file system's or callback's error unchanged.
void safe_extract_zip_with_progress(const std::filesystem::path& zip_path,
                                    const std::filesystem::path& dest,
                                    const ExtractProgressCallback& progress_cb);

}  // namespace mossgate
