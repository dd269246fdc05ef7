#pragma once
// A file opened for writing whose failures carry the system's own reason, which std::ofstream
// does not report.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace mossgate {

class OutputFile {
  public:
    enum class Create {
        // Creates the file or empties an existing one (links followed).
        or_truncate,
        // Removes whatever has the name (a link itself, not its target), then creates the
        // file exclusively, never through a link: for files whose name another program
        // could have taken first.
        fresh,
        // Opens the existing regular file to write after its end, never through a link: for
        // a partial download being continued.
        append_existing,
    };

    // Throws std::filesystem::filesystem_error.
    explicit OutputFile(const std::filesystem::path& path, Create mode = Create::or_truncate);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws std::filesystem::filesystem_error.
    void write(const char* data, std::size_t size);

    // Sends what the system still holds of the content to the disk itself (FlushFileBuffers,
    // fsync): for a file whose name is about to count, so that a power cut cannot leave the
    // name over zeros. Throws std::filesystem::filesystem_error.
    void flush_to_disk();

    // Flushes and closes; a full disk often shows only here. Throws
    // std::filesystem::filesystem_error. A file never closed this way is closed silently.
    void close();

  private:
    // The system's own open for `mode` (output_file_posix.cpp, output_file_win32.cpp): the
    // file, or nullptr with errno telling why. A failure that carries the system's own code is
    // thrown as std::filesystem::filesystem_error instead.
    static std::FILE* open(const std::filesystem::path& path, Create mode);

    // The system's own flush of the stream's file to the disk: 0, or the system's code.
    static std::error_code flush(std::FILE* file);

    struct Closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    std::filesystem::path path_;
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace mossgate
