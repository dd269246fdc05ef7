// POSIX: a descriptor opened with O_EXCL and O_NOFOLLOW; the kernel's view of the program.
#include "bootstrap/platform/program_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bootstrap/platform/path_error.hpp"
#include "bootstrap/shared/bootstrapper_release.hpp"

namespace mossgate {

const std::string_view PROGRAM_PLATFORM = LINUX_X64_PLATFORM;

std::filesystem::path own_program_path() {
    // The link names the file this process was started from, whatever name started it.
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw_path_error("Cannot find the program's own file", "/proc/self/exe", error);
    return path;
}

struct NewProgramFile::Native {
    int fd = -1;
};

NewProgramFile::NewProgramFile(const std::filesystem::path& path)
    : path_(path), native_(std::make_unique<Native>()) {
    // Not executable until it has been checked.
    native_->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (native_->fd < 0) throw_path_error("Cannot create file", path, errno_code());
}

NewProgramFile::~NewProgramFile() {
    if (native_->fd >= 0) ::close(native_->fd);
}

void NewProgramFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(native_->fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            throw_path_error("Cannot write file", path_, errno_code(written < 0 ? errno : EIO));
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void NewProgramFile::seal() {
    if (::fsync(native_->fd) != 0) throw_path_error("Cannot write file", path_, errno_code());
}

void NewProgramFile::make_executable() {
    if (::fchmod(native_->fd, 0755) != 0) {
        throw_path_error("Cannot make the file executable", path_, errno_code());
    }
}

}  // namespace mossgate
