#include "support/file_call_recorder.hpp"

#ifdef _WIN32

#include <windows.h>

#include <sys/stat.h>
#include <sys/utime.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace mossgate::test {

namespace {

// Guards `recorded` and also the `opened` map below, because hooked calls can come from any
// thread.
std::mutex calls_mutex;
// Null means that nobody records; `note` then drops the call.
std::vector<FileCall>* recorded = nullptr;

// A null path is recorded as an empty one, so the call itself still shows up.
void note(const char* function, const wchar_t* path) {
    const std::lock_guard lock(calls_mutex);
    if (recorded != nullptr) recorded->push_back({function, path != nullptr ? path : L""});
}

// Each byte is widened through unsigned char: 0xE9 becomes 0x00E9, where a signed char would be
// extended to 0xFFE9. A null path ends the loop at once and is noted as empty.
void note(const char* function, const char* path) {
    std::wstring wide;
    for (const char* c = path; c != nullptr && *c != '\0'; ++c) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    note(function, wide.c_str());
}

// One hook per imported file call: a pointer to the real function, filled in from the import
// table, and a stand-in of the same type that notes the path argument(s) first.
#define MOSSGATE_HOOK(name, ret, params, args, ...)               \
    ret(*real_##name) params = nullptr;                           \
    ret hook_##name params {                                      \
        for (const auto* path : {__VA_ARGS__}) note(#name, path); \
        return real_##name args;                                  \
    }

// The path each handle the program opened was opened with, for the calls that take a handle.
std::map<HANDLE, std::wstring> opened;

HANDLE(*real_CreateFileW)
(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = nullptr;
// Written out without the macro because it needs the result: the handle is tied to its path for
// later calls that get only the handle.
HANDLE hook_CreateFileW(LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f,
                        HANDLE t) {
    note("CreateFileW", p);
    const HANDLE handle = real_CreateFileW(p, a, s, sa, c, f, t);
    if (handle != INVALID_HANDLE_VALUE) {
        const std::lock_guard lock(calls_mutex);
        // Assignment replaces an older entry, which matters because the system hands out handle
        // values again once they are closed.
        opened[handle] = p != nullptr ? p : L"";
    }
    return handle;
}

BOOL (*real_FlushFileBuffers)(HANDLE) = nullptr;
BOOL hook_FlushFileBuffers(HANDLE handle) {
    // The path is copied out in a scope of its own, so the mutex is free again when `note` locks
    // it; holding it across that call would deadlock.
    std::wstring path;
    {
        const std::lock_guard lock(calls_mutex);
        const auto it = opened.find(handle);
        if (it != opened.end()) path = it->second;
    }
    note("FlushFileBuffers", path.c_str());
    return real_FlushFileBuffers(handle);
}

// The arguments after the parenthesised call arguments are the paths to note. A function with two
// of them, such as MoveFileExW, leaves two records under the same name, source first.
MOSSGATE_HOOK(CreateDirectoryW, BOOL, (LPCWSTR p, LPSECURITY_ATTRIBUTES sa), (p, sa), p)
MOSSGATE_HOOK(RemoveDirectoryW, BOOL, (LPCWSTR p), (p), p)
MOSSGATE_HOOK(DeleteFileW, BOOL, (LPCWSTR p), (p), p)
MOSSGATE_HOOK(MoveFileExW, BOOL, (LPCWSTR from, LPCWSTR to, DWORD f), (from, to, f), from, to)
MOSSGATE_HOOK(CreateHardLinkW, BOOL, (LPCWSTR link, LPCWSTR target, LPSECURITY_ATTRIBUTES sa),
              (link, target, sa), link, target)
MOSSGATE_HOOK(GetFileAttributesW, DWORD, (LPCWSTR p), (p), p)
MOSSGATE_HOOK(GetFileAttributesExW, BOOL, (LPCWSTR p, GET_FILEEX_INFO_LEVELS l, LPVOID i),
              (p, l, i), p)
MOSSGATE_HOOK(SetFileAttributesW, BOOL, (LPCWSTR p, DWORD a), (p, a), p)
MOSSGATE_HOOK(FindFirstFileW, HANDLE, (LPCWSTR p, LPWIN32_FIND_DATAW d), (p, d), p)
MOSSGATE_HOOK(FindFirstFileExW, HANDLE,
              (LPCWSTR p, FINDEX_INFO_LEVELS l, LPVOID d, FINDEX_SEARCH_OPS o, LPVOID f, DWORD x),
              (p, l, d, o, f, x), p)
MOSSGATE_HOOK(GetDiskFreeSpaceExW, BOOL,
              (LPCWSTR p, PULARGE_INTEGER a, PULARGE_INTEGER t, PULARGE_INTEGER f), (p, a, t, f), p)
MOSSGATE_HOOK(_wfopen, FILE*, (const wchar_t* p, const wchar_t* m), (p, m), p)
MOSSGATE_HOOK(_wfsopen, FILE*, (const wchar_t* p, const wchar_t* m, int s), (p, m, s), p)
MOSSGATE_HOOK(_wfreopen_s, errno_t, (FILE * *f, const wchar_t* p, const wchar_t* m, FILE* s),
              (f, p, m, s), p)
MOSSGATE_HOOK(_wopen, int, (const wchar_t* p, int f, int m), (p, f, m), p)
MOSSGATE_HOOK(_wsopen_s, errno_t, (int* h, const wchar_t* p, int f, int s, int m), (h, p, f, s, m),
              p)
MOSSGATE_HOOK(_wstat64, int, (const wchar_t* p, struct _stat64* b), (p, b), p)
MOSSGATE_HOOK(_wmkdir, int, (const wchar_t* p), (p), p)
MOSSGATE_HOOK(_wrmdir, int, (const wchar_t* p), (p), p)
MOSSGATE_HOOK(_wremove, int, (const wchar_t* p), (p), p)
MOSSGATE_HOOK(_wunlink, int, (const wchar_t* p), (p), p)
MOSSGATE_HOOK(_wrename, int, (const wchar_t* from, const wchar_t* to), (from, to), from, to)
MOSSGATE_HOOK(_wchmod, int, (const wchar_t* p, int m), (p, m), p)
MOSSGATE_HOOK(_wutime64, int, (const wchar_t* p, struct __utimbuf64* t), (p, t), p)
MOSSGATE_HOOK(_wfindfirst64, intptr_t, (const wchar_t* p, struct _wfinddata64_t* d), (p, d), p)
// Narrow names go through the ANSI code page; none should carry a path of the engine's.
MOSSGATE_HOOK(fopen, FILE*, (const char* p, const char* m), (p, m), p)
MOSSGATE_HOOK(_open, int, (const char* p, int f, int m), (p, f, m), p)
MOSSGATE_HOOK(_stat64, int, (const char* p, struct _stat64* b), (p, b), p)
MOSSGATE_HOOK(_mkdir, int, (const char* p), (p), p)
MOSSGATE_HOOK(_unlink, int, (const char* p), (p), p)
MOSSGATE_HOOK(remove, int, (const char* p), (p), p)
MOSSGATE_HOOK(rename, int, (const char* from, const char* to), (from, to), from, to)

#undef MOSSGATE_HOOK

struct Hook {
    // Compared exactly, including case, with the name in the import table.
    const char* name;
    void* stand_in;
    // Points at the `real_` variable of the hook, so that patching can fill it in.
    void** real;
};

// clang-format off
#define MOSSGATE_ENTRY(name) \
    Hook{#name, reinterpret_cast<void*>(&hook_##name), reinterpret_cast<void**>(&real_##name)}
// clang-format on

const Hook kHooks[] = {
    MOSSGATE_ENTRY(CreateFileW),
    MOSSGATE_ENTRY(FlushFileBuffers),
    MOSSGATE_ENTRY(CreateDirectoryW),
    MOSSGATE_ENTRY(RemoveDirectoryW),
    MOSSGATE_ENTRY(DeleteFileW),
    MOSSGATE_ENTRY(MoveFileExW),
    MOSSGATE_ENTRY(CreateHardLinkW),
    MOSSGATE_ENTRY(GetFileAttributesW),
    MOSSGATE_ENTRY(GetFileAttributesExW),
    MOSSGATE_ENTRY(SetFileAttributesW),
    MOSSGATE_ENTRY(FindFirstFileW),
    MOSSGATE_ENTRY(FindFirstFileExW),
    MOSSGATE_ENTRY(GetDiskFreeSpaceExW),
    MOSSGATE_ENTRY(_wfopen),
    MOSSGATE_ENTRY(_wfsopen),
    MOSSGATE_ENTRY(_wfreopen_s),
    MOSSGATE_ENTRY(_wopen),
    MOSSGATE_ENTRY(_wsopen_s),
    MOSSGATE_ENTRY(_wstat64),
    MOSSGATE_ENTRY(_wmkdir),
    MOSSGATE_ENTRY(_wrmdir),
    MOSSGATE_ENTRY(_wremove),
    MOSSGATE_ENTRY(_wunlink),
    MOSSGATE_ENTRY(_wrename),
    MOSSGATE_ENTRY(_wchmod),
    MOSSGATE_ENTRY(_wutime64),
    MOSSGATE_ENTRY(_wfindfirst64),
    MOSSGATE_ENTRY(fopen),
    MOSSGATE_ENTRY(_open),
    MOSSGATE_ENTRY(_stat64),
    MOSSGATE_ENTRY(_mkdir),
    MOSSGATE_ENTRY(_unlink),
    MOSSGATE_ENTRY(remove),
    MOSSGATE_ENTRY(rename),
};

#undef MOSSGATE_ENTRY

// The page that holds the import table may be read-only, so it is made writable for the one store
// and then gets its former protection back. If that fails, it throws before the slot is touched.
void set_slot(ULONG_PTR* slot, ULONG_PTR value) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
        throw std::runtime_error("cannot unprotect the import table");
    }
    *slot = value;
    // VirtualProtect fails without a place for the old protection, so `old` is passed although its
    // new value is not used.
    VirtualProtect(slot, sizeof *slot, old, &old);
}

// Every import of this program that names a hooked function; `install`: point it at the
// stand-in, otherwise back at the real function.
void patch_import_table(bool install) {
    // With null this is the base of the program itself, so imports made by other loaded DLLs are
    // left alone. The offsets in the headers are relative to this base.
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The array of libraries has no count; an entry with a zero name ends it.
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        // The loader has overwritten the FirstThunk array with addresses, so names are read from
        // OriginalFirstThunk where there is one. Both arrays run in step: entry n of `names` names
        // the function in entry n of `slots`.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base +
            (library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name that could be compared.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(by_name->Name);
            for (const Hook& hook : kHooks) {
                if (std::strcmp(name, hook.name) != 0) continue;
                if (install) {
                    *hook.real = reinterpret_cast<void*>(slots->u1.Function);
                    set_slot(&slots->u1.Function, reinterpret_cast<ULONG_PTR>(hook.stand_in));
                } else if (*hook.real != nullptr) {
                    set_slot(&slots->u1.Function, reinterpret_cast<ULONG_PTR>(*hook.real));
                }
            }
        }
    }
}

}  // namespace

FileCallRecorder::FileCallRecorder() {
    {
        const std::lock_guard lock(calls_mutex);
        // A second recorder throws before it changes anything, and since its destructor then never
        // runs, the first one goes on recording.
        if (recorded != nullptr) throw std::logic_error("one FileCallRecorder at a time");
        recorded = new std::vector<FileCall>();
    }
    // Patched only once the vector exists, so the first redirected call is already recorded.
    patch_import_table(true);
}

FileCallRecorder::~FileCallRecorder() {
    patch_import_table(false);
    const std::lock_guard lock(calls_mutex);
    delete recorded;
    recorded = nullptr;
    // Handle values recur, so an entry left here could give a wrong path to a flush in the next
    // recording.
    opened.clear();
}

std::vector<FileCall> FileCallRecorder::calls() const {
    const std::lock_guard lock(calls_mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads keep
    // adding calls.
    return *recorded;
}

}  // namespace mossgate::test

#else

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace mossgate::test {

namespace {

std::mutex calls_mutex;
std::vector<FileCall>* recorded = nullptr;

void note(const char* function, std::string path) {
    const std::lock_guard lock(calls_mutex);
    if (recorded != nullptr) recorded->push_back({function, std::move(path)});
}

// The path the system gives for the descriptor (the file or folder it was opened on).
std::string path_of(int fd) {
    // readlink writes no terminating zero, so the string is cut to the returned length. A failure
    // returns -1 and gives an empty path; a target longer than 4096 bytes is truncated.
    std::string path(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
    path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return path;
}

// RTLD_NEXT searches behind this program, so it finds the C library's function; a default lookup
// could return the definition below, which would then call itself without end.
template <typename Function>
Function* real(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Nothing is patched here: the functions below are in place from the start, and creating the
// vector is what turns recording on.
FileCallRecorder::FileCallRecorder() {
    const std::lock_guard lock(calls_mutex);
    if (recorded != nullptr) throw std::logic_error("one FileCallRecorder at a time");
    recorded = new std::vector<FileCall>();
}

FileCallRecorder::~FileCallRecorder() {
    const std::lock_guard lock(calls_mutex);
    delete recorded;
    recorded = nullptr;
}

std::vector<FileCall> FileCallRecorder::calls() const {
    const std::lock_guard lock(calls_mutex);
    return *recorded;
}

}  // namespace mossgate::test

// In place of the C library's: the program's own definitions win over a shared library's.
extern "C" int fsync(int fd) {
    // Looked up once, on the first call; the initialisation of a local static is thread-safe.
    static auto* const call = mossgate::test::real<int(int)>("fsync");
    // Noted before the real call, so errno on return is the one the real call left.
    mossgate::test::note("fsync", mossgate::test::path_of(fd));
    return call(fd);
}

extern "C" int syncfs(int fd) noexcept {
    static auto* const call = mossgate::test::real<int(int)>("syncfs");
    // The path is that of the descriptor handed in, not the root of the file system being synced.
    mossgate::test::note("syncfs", mossgate::test::path_of(fd));
    return call(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static auto* const call = mossgate::test::real<int(const char*, const char*)>("rename");
    // One rename leaves two records, the old path first and then the new one.
    mossgate::test::note("rename", from);
    mossgate::test::note("rename", to);
    return call(from, to);
}

#endif
