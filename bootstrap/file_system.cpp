/*
 * Removes folder trees, renames entries and repeats an attempt that another program blocks, with
 * one set of functions for Windows and one for other systems. remove_tree reports failure as
 * false, while rename_entry throws the system's error code. retry_while_held, shared by both,
 * hands that code to is_held_by_another_program to choose between waiting and giving up.
 */
#include "bootstrap/file_system.hpp"

#include <algorithm>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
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
    // The error is read straight after the failed call, before another system call can overwrite
    // it.
    if (GetLastError() != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    if (!SetFileAttributesW(path.c_str(),
                            attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        return false;
    }
    return attempt();
}

// Works depth first, because RemoveDirectoryW takes only an empty folder. The result turns false
// after a failure, yet the siblings are still tried.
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
            // The call stands left of && so that an earlier failure cannot skip it.
            all = remove_contents(path) && all;
        }
        all = delete_one(path, data.dwFileAttributes) && all;
    } while (FindNextFileW(found, &data));
    FindClose(found);
    return all;
}

}  // namespace

bool remove_tree(const fs::path& path) noexcept {
    try {
        fs::path native = path;
        native.make_preferred();
        std::wstring text = native.native();
        while (text.size() > 1 && text.back() == L'\\') text.pop_back();
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            // A name already gone, or one whose parent is gone, counts as removed.
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            // The result can be dropped: anything left inside makes delete_one fail on the folder.
            remove_contents(text);
        }
        return delete_one(text, attributes);
    } catch (...) {
        return false;  // out of memory while building a path
    }
}

void rename_entry(const fs::path& from, const fs::path& to, bool replace) {
    // No MOVEFILE_COPY_ALLOWED: a rename stays on its volume and never copies.
    if (!MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        throw fs::filesystem_error(
            "Cannot rename", from, to,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
}

bool is_held_by_another_program(const std::error_code& code) {
    // The category is compared too, since the numbers 5 and 32 mean other errors in the generic
    // category.
    return code.category() == std::system_category() &&
           (code.value() == ERROR_SHARING_VIOLATION || code.value() == ERROR_ACCESS_DENIED);
}

#else

namespace {

// A folder without write permission keeps its entries; give it back to its owner.
void allow_writes(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // symlink_status sees a link as a link, so a folder outside the tree keeps its permissions.
    if (ec || !fs::is_directory(status)) return;
    // Comes before the listing, which itself needs read and search permission.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        allow_writes(it->path());
    }
}

}  // namespace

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
    // fs::rename would replace an existing file, so the name is checked first; symlink_status also
    // finds a dangling link.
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
            // Tested after the attempt, so even a zero budget gives one try.
            if (!is_held_by_another_program(failure.code()) || now >= deadline) throw;
            // With instant attempts and 2000 ms the waits are 10, 20, 40, 80, 160, six of 250 and
            // a last one cut to 190.
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds{250});
        }
    }
}

}  // namespace mossgate
