// The demo's launcher for Windows, also the stand-in launcher of the Windows end-to-end tests:
// records that it was started. Appends one line "<version> started in <working folder>" (UTF-8)
// to the file named by MOSSGATE_APP_LOG, or to launched.txt in its working folder when that is
// not set. The version is the first line of version.txt beside the program ("unknown" without
// one). The tests name a file outside the app folder, since an update replaces that folder.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
    return text;
}

std::string version_beside(std::wstring self) {
    self.resize(self.find_last_of(L'\\') + 1);
    std::FILE* in = _wfopen((self + L"version.txt").c_str(), L"rb");
    if (in == nullptr) return "unknown";
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    std::string version = read ? line : "";
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
        version.pop_back();
    return version.empty() ? "unknown" : version;
}

}  // namespace

int wmain() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring folder(32768, L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));

    std::wstring log(32768, L'\0');
    log.resize(
        GetEnvironmentVariableW(L"MOSSGATE_APP_LOG", log.data(), static_cast<DWORD>(log.size())));
    if (log.empty()) log = L"launched.txt";

    const std::string line = version_beside(self) + " started in " + utf8(folder) + "\n";
    std::FILE* out = _wfopen(log.c_str(), L"ab");
    if (out == nullptr) return 1;
    const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
