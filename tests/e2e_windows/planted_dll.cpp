// A DLL such as a web page could drop into the Downloads folder beside the program, under the
// name of a system DLL. Loaded into a process, it appends its own file name as one line to the
// file named by MOSSGATE_PLANTED_LOG, and does nothing else. The test gives it each name.

#include <windows.h>

namespace {

void record_load(HMODULE self) {
    wchar_t log[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"MOSSGATE_PLANTED_LOG", log, MAX_PATH) == 0) return;
    wchar_t name[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(self, name, MAX_PATH);
    HANDLE out = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    char line[MAX_PATH * 3 + 2] = {};
    int size = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), line,
                                   static_cast<int>(sizeof line) - 1, nullptr, nullptr);
    line[size++] = '\n';
    DWORD written = 0;
    WriteFile(out, line, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(out);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) record_load(self);
    return TRUE;
}
