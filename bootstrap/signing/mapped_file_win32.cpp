// Windows: the file mapped through a section object.
#include "bootstrap/signing/mapped_file.hpp"

#include <cstdint>
#include <limits>
#include <system_error>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "bootstrap/shared/system_path.hpp"

namespace mossgate {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, std::error_code ec) {
    throw std::filesystem::filesystem_error(what, path, ec);
}

struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    const HandleCloser file{CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                        nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) fail("Cannot open file", path, last_error());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size)) fail("Cannot read file size", path, last_error());
    if (static_cast<std::uint64_t>(size.QuadPart) > std::numeric_limits<std::size_t>::max()) {
        fail("File too large to map", path, std::make_error_code(std::errc::file_too_large));
    }
    size_ = static_cast<std::size_t>(size.QuadPart);
    if (size_ == 0) return;  // an empty file cannot be mapped
    const HandleCloser mapping{
        CreateFileMappingW(file.handle, nullptr, PAGE_READONLY, 0, 0, nullptr)};
    if (mapping.handle == nullptr) fail("Cannot map file", path, last_error());
    data_ =
        static_cast<const unsigned char*>(MapViewOfFile(mapping.handle, FILE_MAP_READ, 0, 0, 0));
    if (data_ == nullptr) fail("Cannot map file", path, last_error());
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
}

}  // namespace mossgate
