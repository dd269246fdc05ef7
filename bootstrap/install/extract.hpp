#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

// True when Windows would not store the entry name (UTF-8; "/" and "\" separate) as written:
// rooted, drive-letter or UNC names, a ":" anywhere (a drive or an alternate data stream), a
// device name as a component (CON, NUL, COM1, COM¹, CONIN$, aux.txt...), a component shaped
// like a short 8.3 name (LONGLA~1.EXE, which may alias another entry), one longer than 255
// UTF-16 units, a component ending in a dot or a space, or a character Windows forbids in
// names. Judged from the text alone. The Windows build refuses such entries before any
// file-system call.
bool refused_on_windows(std::string_view name);

// The name (UTF-8; "/" and "\" separate) reduced to what Windows tells apart: components
// folded in letter case and without trailing dots and spaces, "." dropped and ".." taken
// back. Two entries with equal keys land on one file on Windows, whatever the text says.
std::string windows_name_key(std::string_view name);

}  // namespace mossgate
