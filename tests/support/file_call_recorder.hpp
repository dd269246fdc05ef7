#pragma once
// What this test program hands to the system's file calls.
//
// Windows: the engine, the C++ library, libzip and libcurl are linked in statically, so every
// file call any of them makes goes through this program's import table; the recorder points the
// table's file entries at its own functions, which note the path and call through.
//
// Elsewhere: a program that links the recorder defines fsync, syncfs and rename itself, in
// place of the C library's (the C++ library's calls reach them too); they note the call while a
// recorder lives and always call through.

#include <filesystem>
#include <string>
#include <vector>

namespace mossgate::test {

struct FileCall {
    // As imported: "CreateFileW", "FlushFileBuffers", "_wstat64", "fopen", ...; elsewhere
    // "fsync", "syncfs", "rename".
    std::string function;
    // Windows: a narrow path widened as it stands, byte by byte; for FlushFileBuffers, which
    // takes a handle, the path CreateFileW opened it with while recording (empty for any
    // other). Elsewhere: as given, or for a descriptor the path the system gives for it.
    std::filesystem::path::string_type path;
};

// Records while it lives; one at a time.
class FileCallRecorder {
  public:
    FileCallRecorder();
    ~FileCallRecorder();
    FileCallRecorder(const FileCallRecorder&) = delete;
    FileCallRecorder& operator=(const FileCallRecorder&) = delete;

    std::vector<FileCall> calls() const;
};

}  // namespace mossgate::test
