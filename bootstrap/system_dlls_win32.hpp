#pragma once
// The bootstrapper's DLLs come from System32 only, never from the folder it was downloaded to
// (docs/windows.md). A TLS callback in system_dlls_win32.cpp narrows every DLL search of the
// process to System32 before any of the program's code runs.

namespace mossgate {

// Loads from System32 the DLLs the update run needs (TLS, certificates, the proxy settings),
// so that a system DLL asking for one of them by name gets this copy whatever search it makes.
void load_system_dlls();

}  // namespace mossgate
