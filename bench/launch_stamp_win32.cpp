// The launcher's stand-in for the start-up figure under Wine (MossgateApp.exe in the bench
// package; the Windows twin of launch_stamp.cpp): writes the wall-clock time of its own
// start, in nanoseconds since 1970, to the file named by MOSSGATE_BENCH_STAMP, and exits.
#include <windows.h>

#include <cstdio>

int wmain() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
    const long long stamp = static_cast<long long>(ticks - 116444736000000000ULL) * 100;
    wchar_t path[32768];
    const DWORD length = GetEnvironmentVariableW(L"MOSSGATE_BENCH_STAMP", path, 32768);
    if (length == 0 || length >= 32768) return 2;
    std::FILE* out = _wfopen(path, L"wb");
    if (out == nullptr) return 1;
    const bool written = std::fprintf(out, "%lld\n", stamp) > 0;
    return std::fclose(out) == 0 && written ? 0 : 1;
}
