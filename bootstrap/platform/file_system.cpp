#include "bootstrap/platform/file_system.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "bootstrap/shared/system_path.hpp"
#endif

namespace mossgate {

namespace fs = std::filesystem;

#ifdef _WIN32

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
    const HANDLE found = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (found == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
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
    } while (FindNextFileW(found, &data));
    FindClose(found);
    return all;
}

[[noreturn]] void throw_system_error(const char* what, const fs::path& path, DWORD error) {
    throw fs::filesystem_error(what, path,
                               std::error_code(static_cast<int>(error), std::system_category()));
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
            // Opening without FILE_FLAG_OPEN_REPARSE_POINT reaches what the link leads to.
            const HANDLE handle =
                CreateFileW(text.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (handle == INVALID_HANDLE_VALUE) return {};
            BY_HANDLE_FILE_INFORMATION info{};
            const BOOL read = GetFileInformationByHandle(handle, &info);
            CloseHandle(handle);
            if (!read) return {};
            attributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
            size.LowPart = info.nFileSizeLow;
            size.HighPart = info.nFileSizeHigh;
        }
        const EntryKind kind = kind_of(attributes);
        return {kind, kind == EntryKind::file ? size.QuadPart : 0};
    } catch (...) {
        return {};  // out of memory while building a path
    }
}

std::vector<FolderEntry> folder_entries(const fs::path& folder) {
    WIN32_FIND_DATAW data{};
    const HANDLE found = FindFirstFileW((system_path(folder) + L"\\*").c_str(), &data);
    if (found == INVALID_HANDLE_VALUE) throw_system_error("Cannot list", folder, GetLastError());
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({folder / fs::path(name), kind_of(data.dwFileAttributes)});
    } while (FindNextFileW(found, &data));
    const DWORD error = GetLastError();
    FindClose(found);
    if (error != ERROR_NO_MORE_FILES) throw_system_error("Cannot list", folder, error);
    return entries;
}

void ensure_dir(const fs::path& path) {
    const std::wstring full = system_path(path);
    // The missing folders, deepest first, then created from the top down.
    std::vector<std::wstring> missing;
    for (std::wstring folder = full;;) {
        while (folder.size() > root_length(folder) && folder.back() == L'\\') folder.pop_back();
        if (CreateDirectoryW(folder.c_str(), nullptr)) break;
        const DWORD error = GetLastError();
        // An existing folder may also answer "access denied" where the user may not add one.
        if (is_folder(folder)) break;
        if (error == ERROR_ALREADY_EXISTS) {
            throw_system_error("Cannot create folder", path, ERROR_DIRECTORY);
        }
        const std::size_t slash = folder.rfind(L'\\');
        if (error != ERROR_PATH_NOT_FOUND || slash == std::wstring::npos ||
            slash < root_length(folder)) {
            throw_system_error("Cannot create folder", path, error);
        }
        missing.push_back(folder);
        folder.resize(slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (!is_folder(*it)) throw_system_error("Cannot create folder", path, error);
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
    const HANDLE handle = CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    std::array<char, 64 * 1024> buffer{};
    bool whole = false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            break;
        }
        if (got == 0) {
            whole = true;
            break;
        }
        text.append(buffer.data(), got);
        if (text.size() > max_bytes) break;
    }
    CloseHandle(handle);
    if (!whole) return std::nullopt;
    return text;
}

std::uintmax_t available_space(const fs::path& folder) {
    std::wstring text = system_path(folder);
    if (!text.ends_with(L'\\')) text += L'\\';  // a share's root needs it, others take it
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(text.c_str(), &available, nullptr, nullptr)) {
        throw_system_error("Cannot read free space", folder, GetLastError());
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
    // No MOVEFILE_COPY_ALLOWED: a rename stays on its volume and never copies.
    if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                     replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        throw fs::filesystem_error(
            "Cannot rename", from, to,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
}

bool is_held_by_another_program(const std::error_code& code) {
    return code.category() == std::system_category() &&
           (code.value() == ERROR_SHARING_VIOLATION || code.value() == ERROR_ACCESS_DENIED);
}

#else

namespace {

// A folder without write permission keeps its entries; give it back to its owner.
void allow_writes(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_directory(status)) return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        allow_writes(it->path());
    }
}

}  // namespace

EntryInfo entry_info(const fs::path& path, bool follow_links) noexcept {
    std::error_code ec;
    const fs::file_status status =
        follow_links ? fs::status(path, ec) : fs::symlink_status(path, ec);
    if (ec) return {};
    switch (status.type()) {
        case fs::file_type::regular: {
            const std::uintmax_t size = fs::file_size(path, ec);
            return ec ? EntryInfo{} : EntryInfo{EntryKind::file, size};
        }
        case fs::file_type::directory:
            return {EntryKind::folder, 0};
        case fs::file_type::not_found:
        case fs::file_type::none:
            return {};
        default:
            return {EntryKind::other, 0};
    }
}

std::vector<FolderEntry> folder_entries(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        const fs::file_type type = entry.symlink_status(ec).type();
        entries.push_back({entry.path(), type == fs::file_type::regular     ? EntryKind::file
                                         : type == fs::file_type::directory ? EntryKind::folder
                                                                            : EntryKind::other});
    }
    return entries;
}

void ensure_dir(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        throw fs::filesystem_error("Cannot create folder", path, ec);
    }
    if (!fs::is_directory(path)) {
        throw fs::filesystem_error("Cannot create folder", path,
                                   std::make_error_code(std::errc::not_a_directory));
    }
}

bool remove_file(const fs::path& path) noexcept {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) return false;
    fs::remove(path, ec);
    return !ec;
}

std::optional<std::string> read_file_up_to(const fs::path& path, std::uintmax_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    std::array<char, 64 * 1024> buffer{};
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > max_bytes) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return text;
}

std::uintmax_t available_space(const fs::path& folder) {
    return fs::space(folder).available;
}

bool remove_tree(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return true;
    allow_writes(path);
    ec.clear();
    fs::remove_all(path, ec);
    return !ec;
}

void rename_entry(const fs::path& from, const fs::path& to, bool replace) {
    std::error_code ec;
    if (!replace && fs::exists(fs::symlink_status(to, ec))) {
        throw fs::filesystem_error("Cannot rename", from, to,
                                   std::make_error_code(std::errc::file_exists));
    }
    fs::rename(from, to);
}

bool is_held_by_another_program(const std::error_code& /*code*/) {
    return false;
}

#endif

void retry_while_held(const std::function<void()>& attempt, std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::chrono::milliseconds pause{10};
    for (;;) {
        try {
            attempt();
            return;
        } catch (const fs::filesystem_error& failure) {
            const auto now = std::chrono::steady_clock::now();
            if (!is_held_by_another_program(failure.code()) || now >= deadline) throw;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds{250});
        }
    }
}

}  // namespace mossgate
