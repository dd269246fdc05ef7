// Windows: the wide-character calls themselves, every path in the extended-length form.
#include "bootstrap/platform/file_system.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "bootstrap/platform/path_error.hpp"
#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/shared/system_path.hpp"

namespace mossgate {

namespace fs = std::filesystem;

namespace {

// DeleteFileW and RemoveDirectoryW refuse an entry marked read-only; the mark is cleared
// only when that is what stands in the way.
bool delete_one(const std::wstring& path, DWORD attributes) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const auto attempt = [&] {
        return folder ? RemoveDirectoryW(path.c_str()) != FALSE
                      : DeleteFileW(path.c_str()) != FALSE;
    };
    if (attempt()) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    if (!SetFileAttributesW(path.c_str(),
                            attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        return false;
    }
    return attempt();
}

bool remove_contents(const std::wstring& folder) {
    WIN32_FIND_DATAW data{};
    const unique_find_handle found(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!found) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool all = true;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A junction or link to a folder is removed as itself; what it points at stays.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
            all = remove_contents(path) && all;
        }
        all = delete_one(path, data.dwFileAttributes) && all;
    } while (FindNextFileW(found.get(), &data));
    return all;
}

EntryKind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
}

// Where the extended form's root ends: "\\?\C:\" or "\\?\UNC\server\share\".
std::size_t root_length(const std::wstring& path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        std::size_t end = path.find(L'\\', 8);                              // after the server
        end = end == std::wstring::npos ? end : path.find(L'\\', end + 1);  // after the share
        return end == std::wstring::npos ? path.size() : end + 1;
    }
    return std::min<std::size_t>(path.size(), 7);
}

bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What a link leads to: opening without FILE_FLAG_OPEN_REPARSE_POINT reaches it. Nothing when
// it is gone or cannot be opened.
std::optional<BY_HANDLE_FILE_INFORMATION> link_target_info(const std::wstring& path) {
    const unique_file_handle handle(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
    return info;
}

// Walks up from `folder` to the first folder that can be created (its parent exists) and
// creates it; an existing folder ends the walk too. Returns the folders below it that are
// still to be created, deepest first. `path` names a failure.
std::vector<std::wstring> create_topmost_missing(std::wstring folder, const fs::path& path) {
    std::vector<std::wstring> missing;
    for (;;) {
        while (folder.size() > root_length(folder) && folder.back() == L'\\') folder.pop_back();
        if (CreateDirectoryW(folder.c_str(), nullptr)) return missing;
        const DWORD error = GetLastError();
        // An existing folder may also answer "access denied" where the user may not add one.
        if (is_folder(folder)) return missing;
        if (error == ERROR_ALREADY_EXISTS) {
            throw_path_error("Cannot create folder", path, system_code(ERROR_DIRECTORY));
        }
        const std::size_t slash = folder.rfind(L'\\');
        if (error != ERROR_PATH_NOT_FOUND || slash == std::wstring::npos ||
            slash < root_length(folder)) {
            throw_path_error("Cannot create folder", path, system_code(error));
        }
        missing.push_back(folder);
        folder.resize(slash);
    }
}

}  // namespace

EntryInfo entry_info(const fs::path& path, bool follow_links) noexcept {
    try {
        const std::wstring text = system_path(path);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(text.c_str(), GetFileExInfoStandard, &data)) return {};
        DWORD attributes = data.dwFileAttributes;
        ULARGE_INTEGER size{};
        size.LowPart = data.nFileSizeLow;
        size.HighPart = data.nFileSizeHigh;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && follow_links) {
            const auto target = link_target_info(text);
            if (!target) return {};
            attributes =
                target->dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
            size.LowPart = target->nFileSizeLow;
            size.HighPart = target->nFileSizeHigh;
        }
        const EntryKind kind = kind_of(attributes);
        return {kind, kind == EntryKind::file ? size.QuadPart : 0};
    } catch (...) {
        return {};  // out of memory while building a path
    }
}

std::vector<FolderEntry> folder_entries(const fs::path& folder) {
    WIN32_FIND_DATAW data{};
    const unique_find_handle found(FindFirstFileW((system_path(folder) + L"\\*").c_str(), &data));
    if (!found) throw_path_error("Cannot list", folder, system_code(GetLastError()));
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({folder / fs::path(name), kind_of(data.dwFileAttributes)});
    } while (FindNextFileW(found.get(), &data));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw_path_error("Cannot list", folder, system_code(error));
    return entries;
}

void create_folders(const fs::path& path) {
    const std::vector<std::wstring> missing = create_topmost_missing(system_path(path), path);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (!is_folder(*it)) throw_path_error("Cannot create folder", path, system_code(error));
        }
    }
}

bool remove_file(const fs::path& path) noexcept {
    try {
        const std::wstring text = system_path(path);
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        }
        if (kind_of(attributes) == EntryKind::folder) return false;
        return delete_one(text, attributes);
    } catch (...) {
        return false;
    }
}

std::optional<std::string> read_file_up_to(const fs::path& path, std::uintmax_t max_bytes) {
    const unique_file_handle handle(
        CreateFileW(system_path(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle) return std::nullopt;
    std::string text;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                      nullptr)) {
            return std::nullopt;
        }
        if (got == 0) return text;
        text.append(buffer.data(), got);
        if (text.size() > max_bytes) return std::nullopt;
    }
}

std::uintmax_t available_space(const fs::path& folder) {
    std::wstring text = system_path(folder);
    if (!text.ends_with(L'\\')) text += L'\\';  // a share's root needs it, others take it
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(text.c_str(), &available, nullptr, nullptr)) {
        throw_path_error("Cannot read free space", folder, system_code(GetLastError()));
    }
    return available.QuadPart;
}

bool remove_tree(const fs::path& path) noexcept {
    try {
        std::wstring text = system_path(path);
        while (text.size() > 1 && text.back() == L'\\') text.pop_back();
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            remove_contents(text);
        }
        return delete_one(text, attributes);
    } catch (...) {
        return false;  // out of memory while building a path
    }
}

void rename_entry(const fs::path& from, const fs::path& to, bool replace) {
    // No MOVEFILE_COPY_ALLOWED: a rename stays on its volume and never copies. Written
    // through, so that the name stands on the disk when the call returns.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), flags)) {
        throw_path_error("Cannot rename", from, to, system_code(GetLastError()));
    }
}

void flush_file(const fs::path& path) {
    // A scanner reading the fresh file may refuse it to a writer for a moment.
    retry_while_held([&] {
        const unique_file_handle handle(
            CreateFileW(system_path(path).c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle || !FlushFileBuffers(handle.get())) {
            throw_path_error("Cannot write file", path, system_code(GetLastError()));
        }
    });
}

void flush_folder(const fs::path& /*folder*/) {}

ExtractionFlush extraction_flush() {
    return ExtractionFlush::each_file;  // no flush of a whole volume without administrator rights
}

void flush_volume(const fs::path& /*folder*/) {}

bool is_held_by_another_program(const std::error_code& code) {
    return code.category() == std::system_category() &&
           (code.value() == ERROR_SHARING_VIOLATION || code.value() == ERROR_ACCESS_DENIED);
}

}  // namespace mossgate
