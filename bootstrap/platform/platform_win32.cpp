// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <winioctl.h>
// clang-format on

#include <atomic>
#include <stdexcept>

#include "bootstrap/platform/app_alias.hpp"
#include "bootstrap/platform/message_places.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/platform/unique_handle.hpp"
#include "bootstrap/shared/system_path.hpp"

namespace mossgate::platform {

namespace fs = std::filesystem;

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

namespace {

std::optional<std::wstring> wide_variable(const std::wstring& name) {
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // too small: length is the size needed, terminator included
    }
}

// `subject`: the file the failure is about, whose name fills the text's first place.
std::string system_message(DWORD code, const fs::path& subject = {}) {
    wchar_t* buffer = nullptr;
    // The places are filled here rather than by FormatMessageW: how many a text has, and of
    // which kind, is the text's own business, and an argument array too short for it would be
    // read past its end.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    if (text.find(L'%') != std::wstring::npos) {
        text = filled_places(text, subject.filename().native());
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) return "Windows error " + std::to_string(code);
    return to_utf8(text);
}

[[noreturn]] void throw_start_failure(DWORD code, const fs::path& program) {
    throw StartFailure(system_message(code, program) + " [" + to_utf8(program.native()) + "]",
                       std::error_code(static_cast<int>(code), std::system_category()));
}

// An app execution alias (a reparse point in WindowsApps) is a program when an installed
// package stands behind it: the Store's Python and the Python install manager put "py" and
// "python" on the path only this way. The App Installer's alias of the same name, present when
// no Python is installed, only opens the Store, and is passed over like a damaged one.
bool is_unstartable_alias(const fs::path& candidate) {
    WIN32_FIND_DATAW data{};
    const std::wstring path = system_path(candidate);
    // Only the entry's own data is wanted: the search ends at once.
    if (!unique_find_handle(FindFirstFileW(path.c_str(), &data))) return false;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        data.dwReserved0 != IO_REPARSE_TAG_APPEXECLINK) {
        return false;
    }
    const unique_file_handle file(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return true;
    std::string buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, '\0');
    DWORD returned = 0;
    if (!DeviceIoControl(file.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
        return true;
    }
    buffer.resize(returned);
    return classify_app_execution_alias(buffer) != AliasKind::program;
}

bool is_file(const fs::path& candidate) {
    const DWORD attributes = GetFileAttributesW(system_path(candidate).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// As the command prompt reads PATH: a quote opens or closes a quoted stretch and is dropped,
// and only a ";" outside quotes ends an entry ("C:\a;b";C:\c is two entries).
std::vector<std::wstring> split(const std::wstring& list) {
    std::vector<std::wstring> items;
    std::wstring item;
    bool quoted = false;
    for (const wchar_t c : list) {
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L';' && !quoted) {
            if (!item.empty()) items.push_back(std::move(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

bool has_listed_extension(const std::wstring& name, const std::vector<std::wstring>& extensions) {
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return false;
    const std::wstring extension = name.substr(dot);
    for (const std::wstring& listed : extensions) {
        if (CompareStringOrdinal(extension.c_str(), -1, listed.c_str(), -1, TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

// Backslashes are literal except before a quote, where they escape in pairs.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // they stand before the closing quote
    line += L'"';
}

}  // namespace

std::optional<std::string> environment_variable(std::string_view name) {
    const auto value = wide_variable(to_wide(name));
    if (!value) return std::nullopt;
    return to_utf8(*value);
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
    const std::wstring key = to_wide(name);
    const std::wstring text = value ? to_wide(*value) : std::wstring();
    if (!SetEnvironmentVariableW(key.c_str(), value ? text.c_str() : nullptr)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                std::string(name));
    }
}

std::optional<fs::path> home_folder() {
    wchar_t* profile = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile))) {
        const fs::path folder(profile);
        CoTaskMemFree(profile);
        if (!folder.empty()) return folder;
    } else {
        CoTaskMemFree(profile);
    }
    if (const auto value = wide_variable(L"USERPROFILE"); value && !value->empty()) {
        return fs::path(*value);
    }
    return std::nullopt;
}

std::wstring windows_command_line(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0) {
            // The program's own name is read up to the closing quote, without escapes; a path
            // holds no quote.
            line += L'"' + arguments[0] + L'"';
            continue;
        }
        line += L' ';
        append_quoted(line, arguments[i]);
    }
    return line;
}

namespace {

// Written by the UI thread before the worker starts; atomic, so that no order of a test's
// windows and starts can race.
std::atomic<void*> owner_hwnd{nullptr};

}  // namespace

void set_owner_window(void* hwnd) {
    owner_hwnd.store(hwnd);
}

void* owner_window() {
    return owner_hwnd.load();
}

// ERROR_ELEVATION_REQUIRED, which MinGW's headers lack.
constexpr DWORD kElevationRequired = 740;

ProcessCalls system_process_calls() {
    ProcessCalls calls;
    calls.create = [](const std::wstring& program, std::wstring& command_line,
                      const std::wstring& working_dir, std::uint32_t flags) -> std::uint32_t {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                            nullptr, working_dir.c_str(), &startup, &process)) {
            return GetLastError();
        }
        // Not waited for: both handles go at once.
        const unique_kernel_handle thread(process.hThread);
        const unique_kernel_handle child(process.hProcess);
        return ERROR_SUCCESS;
    };
    calls.run_elevated = [](const std::wstring& program, const std::wstring& parameters,
                            const std::wstring& working_dir, void* owner) -> std::uint32_t {
        // The shell may hand the start to extensions that need COM on this thread.
        const HRESULT com =
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        // Returns only once the start is done: the worker ends soon after.
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        // Owned by the window, the prompt opens in front of it.
        info.hwnd = static_cast<HWND>(owner);
        info.lpVerb = L"runas";
        info.lpFile = program.c_str();
        info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
        info.lpDirectory = working_dir.c_str();
        info.nShow = SW_SHOWNORMAL;
        const DWORD result = ShellExecuteExW(&info) ? ERROR_SUCCESS : GetLastError();
        if (SUCCEEDED(com)) CoUninitialize();
        return result;
    };
    return calls;
}

void start_process_with(const ProcessCalls& calls, const fs::path& given_program,
                        const std::vector<std::string>& arguments, const fs::path& working_dir,
                        ConsoleWindow console) {
    // The child sees its own path in the system's separators: a program that takes its folder
    // from its first argument may not read "/".
    fs::path program = given_program;
    program.make_preferred();
    std::vector<std::wstring> wide{program.native()};
    for (const std::string& argument : arguments) wide.push_back(to_wide(argument));
    std::wstring command_line = windows_command_line(wide);

    const DWORD flags = console == ConsoleWindow::none ? CREATE_NO_WINDOW : 0;
    DWORD error = calls.create(program.native(), command_line, working_dir.native(), flags);
    if (error == kElevationRequired) {
        // A program whose manifest asks for administrator rights: CreateProcessW never asks,
        // the shell shows the consent prompt as Explorer would. Same arguments, same folder.
        const std::wstring parameters = command_line.size() > program.native().size() + 2
                                            ? command_line.substr(program.native().size() + 3)
                                            : std::wstring();
        error =
            calls.run_elevated(program.native(), parameters, working_dir.native(), owner_window());
    }
    if (error != ERROR_SUCCESS) throw_start_failure(error, program);
}

void start_process(const fs::path& program, const std::vector<std::string>& arguments,
                   const fs::path& working_dir, ConsoleWindow console) {
    start_process_with(system_process_calls(), program, arguments, working_dir, console);
}

std::optional<fs::path> find_program(std::string_view name, ProgramFiles files) {
    const auto path = wide_variable(L"PATH");
    if (!path) return std::nullopt;
    auto pathext = wide_variable(L"PATHEXT");
    if (!pathext || pathext->empty()) pathext = L".COM;.EXE;.BAT;.CMD";
    std::vector<std::wstring> extensions = split(*pathext);
    if (files == ProgramFiles::executables_only) {
        std::erase_if(extensions, [](const std::wstring& extension) {
            return CompareStringOrdinal(extension.c_str(), -1, L".EXE", -1, TRUE) != CSTR_EQUAL;
        });
    }
    const std::wstring wide_name = to_wide(name);

    std::vector<std::wstring> names;
    // A name that already carries one of the extensions is tried as it is first.
    if (has_listed_extension(wide_name, extensions)) names.push_back(wide_name);
    for (const std::wstring& extension : extensions) names.push_back(wide_name + extension);

    for (const std::wstring& folder : split(*path)) {
        for (const std::wstring& candidate_name : names) {
            const fs::path candidate = fs::path(folder) / candidate_name;
            if (is_file(candidate) && !is_unstartable_alias(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

bool is_not_a_program(const std::error_code& code) {
    if (code.category() != std::system_category()) return false;
    switch (code.value()) {
        case ERROR_BAD_FORMAT:
        case ERROR_INVALID_EXE_SIGNATURE:
        case ERROR_EXE_MARKED_INVALID:
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return true;
        default:
            return false;
    }
}

std::string error_text(const std::error_code& code, const fs::path& subject) {
    if (code.category() == std::system_category()) {
        return system_message(static_cast<DWORD>(code.value()), subject);
    }
    // The C runtime's texts for errno values are fixed ASCII English.
    return code.message();
}

std::string failure_text(const std::exception& failure) {
    const auto* fs_failure = dynamic_cast<const fs::filesystem_error*>(&failure);
    if (fs_failure == nullptr) {
        if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
            // what() is "<operation>: <reason in the ANSI code page or none>".
            std::string text = system->what();
            const std::string reason = system->code().message();
            const std::size_t at = text.rfind(reason);
            if (at != std::string::npos && !reason.empty()) text.erase(at);
            while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
            return (text.empty() ? "" : text + ": ") + error_text(system->code());
        }
        return failure.what();
    }
    // The library's own text may carry the paths and the reason in the ANSI code page; the
    // operation it names comes first and is ASCII.
    std::string operation = fs_failure->what();
    const std::string reason = fs_failure->code().message();
    const std::size_t at = reason.empty() ? std::string::npos : operation.find(reason);
    if (at != std::string::npos) {
        operation.erase(at);
    } else if (const std::size_t bracket = operation.find(" ["); bracket != std::string::npos) {
        operation.erase(bracket);
    }
    constexpr std::string_view kLibraryPrefix = "filesystem error: ";
    if (operation.starts_with(kLibraryPrefix)) operation.erase(0, kLibraryPrefix.size());
    while (!operation.empty() && (operation.back() == ' ' || operation.back() == ':')) {
        operation.pop_back();
    }
    std::string text = operation.empty() ? "" : operation + ": ";
    text += error_text(fs_failure->code(), fs_failure->path1());
    for (const fs::path* path : {&fs_failure->path1(), &fs_failure->path2()}) {
        if (!path->empty()) text += " [" + to_utf8(path->native()) + "]";
    }
    return text;
}

std::tm local_time(std::time_t time) {
    std::tm local{};
    localtime_s(&local, &time);
    return local;
}

}  // namespace mossgate::platform
