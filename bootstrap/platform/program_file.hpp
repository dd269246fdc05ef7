#pragma once
// The bootstrapper's own program file and the new file that takes its place when it updates
// itself: where the running program lies, and a file written beside it that nobody else may
// write while it is checked and renamed. One file per system (program_file_posix.cpp,
// program_file_win32.cpp). Worker thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace mossgate {

// This build's platform among BOOTSTRAPPER_PLATFORMS: the release it takes over.
extern const std::string_view PROGRAM_PLATFORM;

// The running program's file, as the system knows it (GetModuleFileNameW, /proc/self/exe).
// Throws std::filesystem::filesystem_error.
std::filesystem::path own_program_path();

// A new program file, created exclusively at its name (nothing there before, never through a
// link) and written through the open file. Windows denies every other writer while it stays
// open; POSIX cannot (its locks bind only those who ask for them). Closed by the destructor.
class NewProgramFile {
  public:
    // Throws std::filesystem::filesystem_error.
    explicit NewProgramFile(const std::filesystem::path& path);
    ~NewProgramFile();
    NewProgramFile(const NewProgramFile&) = delete;
    NewProgramFile& operator=(const NewProgramFile&) = delete;

    // Throws std::filesystem::filesystem_error.
    void write(const char* data, std::size_t size);
    // Sends the content to the disk; from then on the file is only read, still with every
    // other writer denied, so that what is checked next is what takes the program's name.
    // Throws std::filesystem::filesystem_error.
    void seal();
    // Marks the file executable by everyone (mode 0755); nothing on Windows, where the name
    // does. Throws std::filesystem::filesystem_error.
    void make_executable();

    const std::filesystem::path& path() const { return path_; }

  private:
    struct Native;  // the open file, in the system's own terms
    std::filesystem::path path_;
    std::unique_ptr<Native> native_;
};

}  // namespace mossgate
