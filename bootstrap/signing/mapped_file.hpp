#pragma once
// A whole file mapped read-only into memory: its bytes stay in the page cache, which the
// system may drop and read again at will, instead of the heap. One file per system
// (mapped_file_posix.cpp, mapped_file_win32.cpp).

#include <cstddef>
#include <filesystem>

namespace mossgate {

class MappedFile {
  public:
    // Throws std::filesystem::filesystem_error.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // nullptr for an empty file.
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace mossgate
