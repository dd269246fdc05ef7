/*
 * Holds an exclusive flock on an open descriptor for as long as the object lives. The first
 * attempt does not block, which leaves room to call on_wait before the one that does.
 */
#include "bootstrap/install/cache_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "bootstrap/platform/path_error.hpp"

namespace mossgate {

struct CacheLock::Held {
    explicit Held(int descriptor) : fd(descriptor) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { ::close(fd); }

    int fd;
};

CacheLock::CacheLock(const std::filesystem::path& lock_file, const std::function<void()>& on_wait) {
    // A link planted at the lock's name is refused, never followed to a file elsewhere.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw_path_error("Cannot open lock file", lock_file, errno_code());
    // Owned from here on, so a throw below, from on_wait too, closes the descriptor.
    auto held = std::make_unique<Held>(fd);
    int operation = LOCK_EX | LOCK_NB;
    while (::flock(fd, operation) != 0) {
        // A signal repeats the same operation, so a wait it interrupts does not call on_wait
        // again.
        if (errno == EINTR) continue;
        const int error = errno;
        if (error != EWOULDBLOCK || operation == LOCK_EX) {
            throw_path_error("Cannot lock", lock_file, errno_code(error));
        }
        if (on_wait) on_wait();
        operation = LOCK_EX;
    }
    held_ = std::move(held);
}

CacheLock::~CacheLock() = default;

}  // namespace mossgate
