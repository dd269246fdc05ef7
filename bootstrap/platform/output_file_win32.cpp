// Windows: a handle opened as the mode needs, every path in the extended-length form, then a
// C runtime stream on it.
#include "bootstrap/platform/output_file.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "bootstrap/platform/path_error.hpp"
#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/shared/system_path.hpp"

namespace mossgate {

namespace {

constexpr char kCannotOpen[] = "Cannot open file for writing";

// A reparse point is opened as itself, never followed.
unique_file_handle open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition,
                               DWORD share = 0, DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT) {
    unique_file_handle handle(CreateFileW(system_path(path).c_str(), access, share, nullptr,
                                          disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    if (!handle) throw_path_error(kCannotOpen, path, system_code(GetLastError()));
    return handle;
}

// The stream over the handle, which the C runtime's descriptor then owns; nullptr with errno
// set when no stream can be made over the descriptor.
std::FILE* stream_of(unique_file_handle handle, int flags, const char* mode,
                     const std::filesystem::path& path) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
    if (fd < 0) throw_path_error(kCannotOpen, path, errno_code(EMFILE));
    static_cast<void>(handle.release());
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) _close(fd);
    return file;
}

std::FILE* create_new(const std::filesystem::path& path) {
    // CREATE_NEW fails on any existing entry.
    return stream_of(open_handle(path, GENERIC_WRITE, CREATE_NEW), _O_WRONLY | _O_BINARY, "wb",
                     path);
}

std::FILE* open_to_append(const std::filesystem::path& path) {
    unique_file_handle handle = open_handle(path, FILE_APPEND_DATA, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        throw_path_error(kCannotOpen, path, errno_code(EINVAL));
    }
    return stream_of(std::move(handle), _O_WRONLY | _O_APPEND | _O_BINARY, "ab", path);
}

}  // namespace

std::FILE* OutputFile::open(const std::filesystem::path& path, Create mode) {
    if (mode == Create::fresh) return create_new(path);
    if (mode == Create::append_existing) return open_to_append(path);
    // Links followed and the file shared as the C runtime's own "wb" would.
    return stream_of(
        open_handle(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE, 0),
        _O_WRONLY | _O_BINARY, "wb", path);
}

std::error_code OutputFile::flush(std::FILE* file) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return FlushFileBuffers(handle) ? std::error_code() : system_code(GetLastError());
}

}  // namespace mossgate
