// Players start the bootstrapper from Downloads, where a web page can drop a DLL named like a
// system one; Windows looks for a DLL in the program's folder first. The imports that are not
// KnownDLLs are delay-loaded (cmake/MossgateSystem32Imports.cmake), so none of them loads
// before the TLS callback below restricts the process's searches to System32.

#include "bootstrap/system_dlls_win32.hpp"

#include <windows.h>

#include <array>

namespace mossgate {
namespace {

// A TLS callback rather than a call in main: the C runtime's constructors run before main,
// and the stack protector's (libssp) already opens a cryptographic provider, whose DLLs are
// then searched for. Nothing is loaded here, under the loader's lock.
void NTAPI narrow_dll_search(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// System DLLs load these by name through their own delay-loading (Schannel's crypt32,
// WinHTTP's iphlpapi); a loaded module of the name is taken before any search. comctl32 is
// not among them: version 6 comes from WinSxS through the manifest, which a load restricted
// to System32 would bypass.
constexpr std::array<const wchar_t*, 5> kRunDlls{L"bcrypt.dll", L"crypt32.dll", L"iphlpapi.dll",
                                                 L"secur32.dll", L"winhttp.dll"};

}  // namespace

// The loader calls the callbacks listed between the C runtime's .CRT$XLA and .CRT$XLZ markers
// when the process starts, before the runtime's own (.CRT$XLC onwards).
#if defined(_MSC_VER)
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:mossgate_narrow_at_start")
#pragma const_seg(".CRT$XLB")
extern "C" const PIMAGE_TLS_CALLBACK mossgate_narrow_at_start = narrow_dll_search;
#pragma const_seg()
#else
extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK mossgate_narrow_at_start = narrow_dll_search;
#endif

void load_system_dlls() {
    // Kept loaded for the life of the process. A DLL that fails to load here is loaded again
    // where it is first used, and reported there.
    for (const wchar_t* name : kRunDlls)
        LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace mossgate
