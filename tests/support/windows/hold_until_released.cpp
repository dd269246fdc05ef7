// A stand-in for a running launcher: Windows keeps a running program's file, and with it its
// folder, from being renamed. Creates "<its own path>.ready" once running, then runs until
// "<its own path>.release" appears (at most 60 s).

#include <windows.h>

#include <string>

int wmain() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const HANDLE ready = CreateFileW((self + L".ready").c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    const std::wstring release = self + L".release";
    for (int waited = 0; waited < 60000; waited += 20) {
        if (GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(20);
    }
    return 2;
}
