// Windows: the module's own name, and a handle whose sharing keeps every other writer out.
#include "bootstrap/platform/program_file.hpp"

#include <windows.h>

#include <string>

#include "bootstrap/platform/path_error.hpp"
#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/system_path.hpp"

namespace mossgate {

const std::string_view PROGRAM_PLATFORM = WINDOWS_X64_PLATFORM;

std::filesystem::path own_program_path() {
    // The name may be longer than MAX_PATH: the buffer grows until the whole name fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(name.size());
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), size);
        if (length == 0) {
            throw_path_error("Cannot find the program's own file", {}, system_code(GetLastError()));
        }
        if (length < size) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
}

struct NewProgramFile::Native {
    unique_file_handle handle;
};

namespace {

// Readers and a rename are let in; no other writer is, for as long as the handle is open.
unique_file_handle open_denying_writers(const std::filesystem::path& path, DWORD access,
                                        DWORD disposition) {
    unique_file_handle handle(
        CreateFileW(system_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) throw_path_error("Cannot open file", path, system_code(GetLastError()));
    return handle;
}

}  // namespace

NewProgramFile::NewProgramFile(const std::filesystem::path& path)
    : path_(path), native_(std::make_unique<Native>()) {
    // CREATE_NEW fails on any existing entry, a link included.
    native_->handle = open_denying_writers(path, GENERIC_WRITE, CREATE_NEW);
}

NewProgramFile::~NewProgramFile() = default;

void NewProgramFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD part = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(native_->handle.get(), data, part, &written, nullptr) || written == 0) {
            throw_path_error("Cannot write file", path_, system_code(GetLastError()));
        }
        data += written;
        size -= written;
    }
}

void NewProgramFile::seal() {
    if (!FlushFileBuffers(native_->handle.get())) {
        throw_path_error("Cannot write file", path_, system_code(GetLastError()));
    }
    // A reading handle that shares no writing can open only once the writing one is closed;
    // it fails if anyone opened the file for writing in between, and from then on nobody
    // can. The check that follows reads by name, which this sharing lets in.
    native_->handle.reset();
    native_->handle = open_denying_writers(path_, GENERIC_READ, OPEN_EXISTING);
}

void NewProgramFile::make_executable() {}

}  // namespace mossgate
