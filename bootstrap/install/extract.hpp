#pragma once
// Installing a package: its archive unpacked beside the application folder, checked and
// swapped into place. The name rules the extraction applies are in windows_names.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace mossgate {

// done: entries finished so far; total: entries in the archive (1 when it has none).
using ExtractProgressCallback =
    std::function<void(std::int64_t done, std::int64_t total, const std::string& detail)>;

// Looks at the unpacked folder about to take the application folder's place; throws to
// refuse it, and then nothing is swapped.
using ContentCheck = std::function<void(const std::filesystem::path& content)>;

// An install's check: the folder holds an entry file to start from (MossgateApp.exe or
// launcher.py, a regular file), else BootstrapError "После обновления не найден файл запуска
// лаунчера.", so a broken package never replaces a working application.
void require_entry_file(const std::filesystem::path& content);

// Unpacks zip_path into "<dest>_new" beside dest (every path confined there), unwraps a
// single top folder and, once `check` accepts the result, swaps it into dest through
// "<dest>_old". An entry that grows past the size the archive's directory gives fails at
// once, with the reader's CRC error, before it can fill the disk.
// Worker thread. Throws BootstrapError (dangerous path, no entry file, target in use) or the
// ZIP reader's, file system's or callback's error unchanged.
void safe_extract_zip_with_progress(const std::filesystem::path& zip_path,
                                    const std::filesystem::path& dest,
                                    const ExtractProgressCallback& progress_cb,
                                    const ContentCheck& check = require_entry_file);

// The same with `threads` entries written at once (1: one after the other on this thread).
// Reports and failures are the same whatever the number.
void safe_extract_zip_with_progress(const std::filesystem::path& zip_path,
                                    const std::filesystem::path& dest,
                                    const ExtractProgressCallback& progress_cb,
                                    const ContentCheck& check, unsigned threads);

}  // namespace mossgate
