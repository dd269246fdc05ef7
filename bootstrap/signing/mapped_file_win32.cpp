// Windows: the file mapped through a section object.
#include "bootstrap/signing/mapped_file.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <limits>
#include <system_error>

#include "bootstrap/platform/path_error.hpp"
#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/shared/system_path.hpp"

namespace mossgate {

namespace {

std::error_code last_error() {
    return system_code(GetLastError());
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    const unique_file_handle file(CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) throw_path_error("Cannot open file", path, last_error());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        throw_path_error("Cannot read file size", path, last_error());
    if (static_cast<std::uint64_t>(size.QuadPart) > std::numeric_limits<std::size_t>::max()) {
        throw_path_error("File too large to map", path,
                         std::make_error_code(std::errc::file_too_large));
    }
    size_ = static_cast<std::size_t>(size.QuadPart);
    if (size_ == 0) return;  // an empty file cannot be mapped
    // The view keeps the section, and the section the file, for as long as it is mapped.
    const unique_kernel_handle mapping(
        CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) throw_path_error("Cannot map file", path, last_error());
    data_ = static_cast<const unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    if (data_ == nullptr) throw_path_error("Cannot map file", path, last_error());
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
}

}  // namespace mossgate
