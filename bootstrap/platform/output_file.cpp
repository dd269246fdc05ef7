#include "bootstrap/platform/output_file.hpp"

#include <cerrno>

#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/platform/path_error.hpp"

namespace mossgate {

namespace {

// errno when the C runtime set it, else a plain input/output error.
std::error_code runtime_error_code() {
    return errno_code(errno != 0 ? errno : EIO);
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, Create mode) : path_(path) {
    if (mode == Create::fresh) {
        // A link itself is taken away, never what it points to; a folder in the way stays
        // and makes the creation fail.
        remove_file(path);
    }
    errno = 0;
    file_.reset(open(path, mode));
    if (!file_) throw_path_error("Cannot open file for writing", path_, runtime_error_code());
    // Callers hand over whole blocks (an extraction chunk, a state file); a stdio buffer
    // would only split each block into two system calls.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
}

void OutputFile::write(const char* data, std::size_t size) {
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, file_.get()) != size) {
        throw_path_error("Cannot write file", path_, runtime_error_code());
    }
}

void OutputFile::flush_to_disk() {
    if (!file_) return;
    if (const std::error_code failure = flush(file_.get())) {
        throw_path_error("Cannot write file", path_, failure);
    }
}

void OutputFile::close() {
    if (!file_) {
        return;
    }
    errno = 0;
    const int result = std::fclose(file_.release());
    if (result != 0) throw_path_error("Cannot write file", path_, runtime_error_code());
}

}  // namespace mossgate
