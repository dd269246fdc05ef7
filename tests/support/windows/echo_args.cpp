// A stand-in program for the Windows launch tests: writes what it was started with to
// "<its own path>.rec" (UTF-8): its working folder, the arguments as the C runtime split them,
// a line "--", and the arguments as CommandLineToArgvW splits the command line. Written beside
// and renamed, so a reader sees the record whole or not at all. Each start also appends one
// line "<working folder>|<argument>|...|" to "<its own path>.launches".

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring folder(32768, L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));

    std::string record = utf8(folder.c_str()) + "\n";
    for (int i = 0; i < argc; ++i) record += utf8(argv[i]) + "\n";
    record += "--\n";
    int count = 0;
    if (wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) record += utf8(split[i]) + "\n";
        LocalFree(split);
    }

    std::string line = utf8(folder.c_str()) + "|";
    for (int i = 1; i < argc; ++i) line += utf8(argv[i]) + "|";
    line += "\n";
    const HANDLE launches = CreateFileW((self + L".launches").c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (launches == INVALID_HANDLE_VALUE) return 1;
    DWORD appended = 0;
    WriteFile(launches, line.data(), static_cast<DWORD>(line.size()), &appended, nullptr);
    CloseHandle(launches);

    const std::wstring part = self + L".rec.part";
    const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok) return 1;
    return MoveFileExW(part.c_str(), (self + L".rec").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
