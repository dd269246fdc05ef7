#include "bootstrap/platform/output_file.hpp"

#include <cerrno>
#include <system_error>

#include "bootstrap/platform/file_system.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "bootstrap/shared/system_path.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mossgate {

namespace {

[[noreturn]] void throw_errno(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

#ifdef _WIN32

std::FILE* create_new(const std::filesystem::path& path) {
    // CREATE_NEW fails on any existing entry; a reparse point is opened as itself.
    const HANDLE handle =
        CreateFileW(system_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::filesystem::filesystem_error(
            "Cannot open file for writing", path,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        throw_errno("Cannot open file for writing", path, EMFILE);
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
}

std::FILE* open_to_append(const std::filesystem::path& path) {
    const HANDLE handle =
        CreateFileW(system_path(path).c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::filesystem::filesystem_error(
            "Cannot open file for writing", path,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        throw_errno("Cannot open file for writing", path, EINVAL);
    }
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        throw_errno("Cannot open file for writing", path, EMFILE);
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (file == nullptr) _close(fd);
    return file;
}

#else

std::FILE* create_new(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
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
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

#endif

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, Create mode) : path_(path) {
    if (mode == Create::fresh) {
        // A link itself is taken away, never what it points to; a folder in the way stays
        // and makes the creation fail.
        remove_file(path);
    }
    errno = 0;
    if (mode == Create::fresh) {
        file_.reset(create_new(path));
    } else if (mode == Create::append_existing) {
        file_.reset(open_to_append(path));
    } else {
#ifdef _WIN32
        file_.reset(_wfopen(system_path(path).c_str(), L"wb"));
#else
        file_.reset(std::fopen(path.c_str(), "wb"));
#endif
    }
    if (!file_) {
        throw_errno("Cannot open file for writing", path_, errno != 0 ? errno : EIO);
    }
    // Callers hand over whole blocks (an extraction chunk, a state file); a stdio buffer
    // would only split each block into two system calls.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
}

void OutputFile::write(const char* data, std::size_t size) {
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, file_.get()) != size) {
        throw_errno("Cannot write file", path_, errno != 0 ? errno : EIO);
    }
}

void OutputFile::close() {
    if (!file_) {
        return;
    }
    errno = 0;
    const int result = std::fclose(file_.release());
    if (result != 0) {
        throw_errno("Cannot write file", path_, errno != 0 ? errno : EIO);
    }
}

}  // namespace mossgate
