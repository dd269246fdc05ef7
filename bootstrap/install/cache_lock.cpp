/*
 * Holds an exclusive system lock on an open file from construction to destruction, with one
 * version for Windows and one for POSIX systems. Both first try without blocking; only when
 * another holder is found do they call on_wait, once, and then block until the lock is free. A
 * constructor that throws after opening the file closes it itself, since the destructor does not
 * run for an object that was never finished.
 */
#include "bootstrap/install/cache_lock.hpp"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "bootstrap/shared/system_path.hpp"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace mossgate {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, std::error_code ec) {
    throw std::filesystem::filesystem_error(what, path, ec);
}

}  // namespace

#ifdef _WIN32

CacheLock::CacheLock(const std::filesystem::path& lock_file, const std::function<void()>& on_wait) {
    // Sharing everything lets a second process open the file too, so contention shows up at the
    // lock and not as a failed open.
    HANDLE handle =
        CreateFileW(system_path(lock_file).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail("Cannot open lock file", lock_file,
             std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    OVERLAPPED whole{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
        handle_ = handle;
        return;
    }
    // Read before CloseHandle, which may overwrite it.
    DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) {
        try {
            if (on_wait) on_wait();
        } catch (...) {
            CloseHandle(handle);
            throw;
        }
        whole = OVERLAPPED{};
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
            handle_ = handle;
            return;
        }
        error = GetLastError();
    }
    CloseHandle(handle);
    fail("Cannot lock", lock_file,
         std::error_code(static_cast<int>(error), std::system_category()));
}

CacheLock::~CacheLock() {
    // Closing the handle is what releases the lock.
    CloseHandle(static_cast<HANDLE>(handle_));
}

#else

CacheLock::CacheLock(const std::filesystem::path& lock_file, const std::function<void()>& on_wait) {
    // A link planted at the lock's name is refused, never followed to a file elsewhere.
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("Cannot open lock file", lock_file, {errno, std::generic_category()});
    // The operation also records the stage: LOCK_NB stays set until on_wait has run, so a retry
    // after EINTR never reports the wait twice.
    int operation = LOCK_EX | LOCK_NB;
    while (::flock(fd_, operation) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        if (error == EWOULDBLOCK && operation != LOCK_EX) {
            try {
                if (on_wait) on_wait();
            } catch (...) {
                ::close(fd_);
                throw;
            }
            operation = LOCK_EX;
            continue;
        }
        ::close(fd_);
        fail("Cannot lock", lock_file, {error, std::generic_category()});
    }
}

CacheLock::~CacheLock() {
    ::close(fd_);
}

#endif

}  // namespace mossgate
