#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace mossgate {

// An exclusive lock on the cache, held for a whole update run, so that two bootstrappers
// started together take turns instead of mixing their downloads, staging folders and state.
// The system drops the lock when the process ends, however it ends.
class CacheLock {
  public:
    // Waits until the lock is free; when another holder has it, calls `on_wait` once before
    // waiting, so the user hears why nothing moves. Throws std::filesystem::filesystem_error
    // when the lock file cannot be opened (a link in its place included) or locked, and
    // whatever `on_wait` throws.
    explicit CacheLock(const std::filesystem::path& lock_file,
                       const std::function<void()>& on_wait = {});
    ~CacheLock();
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

  private:
    struct Held;  // the open lock file, in the system's own terms; closing it drops the lock
    std::unique_ptr<Held> held_;
};

}  // namespace mossgate
