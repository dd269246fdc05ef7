// POSIX: the file mapped with mmap.
#include "bootstrap/signing/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

#include "bootstrap/platform/path_error.hpp"

namespace mossgate {

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_path_error("Cannot open file", path, errno_code());
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw_path_error("Cannot read file size", path, errno_code(error));
    }
    if (static_cast<std::uintmax_t>(info.st_size) > std::numeric_limits<std::size_t>::max()) {
        ::close(fd);
        throw_path_error("File too large to map", path,
                         std::make_error_code(std::errc::file_too_large));
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) {
        ::close(fd);
        return;  // an empty file cannot be mapped
    }
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    ::close(fd);  // the mapping keeps the file open
    if (mapped == MAP_FAILED) throw_path_error("Cannot map file", path, errno_code(error));
    // Read once from start to end: the system may read ahead and drop pages behind.
    ::madvise(mapped, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const unsigned char*>(mapped);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

}  // namespace mossgate
