/*
 * Takes an exclusive LockFileEx lock, first without waiting, then, after on_wait, with a call that
 * blocks until the holder lets go. The open handle moves into held_ only once the lock is taken;
 * any earlier throw closes it.
 */
#include "bootstrap/install/cache_lock.hpp"

#include <windows.h>

#include <memory>
#include <utility>

#include "bootstrap/platform/path_error.hpp"
#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/shared/system_path.hpp"

namespace mossgate {

struct CacheLock::Held {
    unique_file_handle file;
};

namespace {

bool lock_whole(HANDLE file, DWORD flags) {
    // Zeroed, so the locked range starts at offset 0; with the maximum length it covers the file
    // even when it is empty.
    OVERLAPPED whole{};
    return LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

}  // namespace

CacheLock::CacheLock(const std::filesystem::path& lock_file, const std::function<void()>& on_wait) {
    // Full sharing lets a second process open the file too, so it meets the holder at the lock,
    // where it can wait, and not at the open.
    unique_file_handle file(
        CreateFileW(system_path(lock_file).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) throw_path_error("Cannot open lock file", lock_file, system_code(GetLastError()));
    if (!lock_whole(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION) {
            throw_path_error("Cannot lock", lock_file, system_code(error));
        }
        if (on_wait) on_wait();
        if (!lock_whole(file.get(), LOCKFILE_EXCLUSIVE_LOCK)) {
            throw_path_error("Cannot lock", lock_file, system_code(GetLastError()));
        }
    }
    held_ = std::make_unique<Held>(Held{std::move(file)});
}

CacheLock::~CacheLock() = default;

}  // namespace mossgate
