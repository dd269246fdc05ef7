// Starts a program with LOCALAPPDATA set inside Windows: Wine sets that variable from its
// registry in the first Windows process, so a value given from Linux never arrives.
//   run_with_cache <local-app-data> <program>
// The program inherits standard input, output and error; the exit status is the program's.
// With MOSSGATE_RUN_TIMES naming a file, writes "<before start> <after exit>" there, in
// nanoseconds since 1970 (the clock the benchmark's launcher stamps with).

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

long long unix_nanoseconds() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
    return static_cast<long long>(ticks - 116444736000000000ULL) * 100;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: run_with_cache <local-app-data> <program>\n", stderr);
        return 2;
    }
    if (!SetEnvironmentVariableW(L"LOCALAPPDATA", argv[1])) return 2;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command_line = L"\"" + std::wstring(argv[2]) + L"\"";
    PROCESS_INFORMATION process{};
    const long long started = unix_nanoseconds();
    if (!CreateProcessW(argv[2], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "run_with_cache: cannot start the program (error %lu)\n",
                     GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    const long long ended = unix_nanoseconds();
    DWORD status = 2;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    std::wstring times(32768, L'\0');
    times.resize(GetEnvironmentVariableW(L"MOSSGATE_RUN_TIMES", times.data(),
                                         static_cast<DWORD>(times.size())));
    if (!times.empty()) {
        std::FILE* out = _wfopen(times.c_str(), L"wb");
        if (out == nullptr) return 2;
        std::fprintf(out, "%lld %lld\n", started, ended);
        if (std::fclose(out) != 0) return 2;
    }
    return static_cast<int>(status);
}
