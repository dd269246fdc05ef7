#include "bootstrap/output_file.hpp"

#include <cerrno>
#include <system_error>

namespace mossgate {

namespace {

[[noreturn]] void throw_errno(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path) {
    errno = 0;
#ifdef _WIN32
    file_.reset(_wfopen(path.c_str(), L"wb"));
#else
    file_.reset(std::fopen(path.c_str(), "wb"));
#endif
    if (!file_) {
        throw_errno("Cannot open file for writing", path_, errno != 0 ? errno : EIO);
    }
    // Callers hand over whole blocks (an extraction chunk, a state file); a stdio buffer
    // would only split each block into two system calls.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
}

void OutputFile::write(const char* data, std::size_t size) {
    errno = 0;
    // A short count is a failure, but the bytes already accepted stay in the file. Needs an open
    // stream, so it must not follow close.
    if (size > 0 && std::fwrite(data, 1, size, file_.get()) != size) {
        throw_errno("Cannot write file", path_, errno != 0 ? errno : EIO);
    }
}

void OutputFile::close() {
    if (!file_) {
        return;
    }
    errno = 0;
    // The stream is gone after fclose even when that fails, so it is released first; otherwise the
    // destructor would close it again.
    const int result = std::fclose(file_.release());
    if (result != 0) {
        throw_errno("Cannot write file", path_, errno != 0 ? errno : EIO);
    }
}

}  // namespace mossgate
