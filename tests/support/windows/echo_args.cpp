// A stand-in program for the Windows launch tests: writes what it was started with to
// "<its own path>.rec" (UTF-8): its working folder, the arguments as the C runtime split them,
// a line "--", and the arguments as CommandLineToArgvW splits the command line. Written beside
// and renamed, so a reader sees the record whole or not at all.

// clang-format off: windows.h first
#include <shellapi.h>
#include <windows.h>
// clang-format on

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
