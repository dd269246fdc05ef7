// POSIX: descriptors opened with the flags that keep links out, then a stdio stream on them.
#include "bootstrap/platform/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mossgate {

namespace {

// The stream over `fd`; when none can be made the descriptor is closed and errno kept.
std::FILE* stream_of(int fd, const char* mode) {
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::FILE* create_new(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return stream_of(fd, "wb");
}

std::FILE* open_to_append(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    return stream_of(fd, "ab");
}

}  // namespace

std::FILE* OutputFile::open(const std::filesystem::path& path, Create mode) {
    if (mode == Create::fresh) return create_new(path);
    if (mode == Create::append_existing) return open_to_append(path);
    return std::fopen(path.c_str(), "wb");
}

std::error_code OutputFile::flush(std::FILE* file) {
    // The stream has no buffer of its own (setvbuf in the constructor), so all is in the kernel.
    return ::fsync(::fileno(file)) == 0 ? std::error_code()
                                        : std::error_code(errno, std::generic_category());
}

}  // namespace mossgate
