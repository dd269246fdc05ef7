#pragma once
// Windows: what this test program hands to the system's file calls. The engine, the C++ library,
// libzip and libcurl are linked in statically, so every file call any of them makes goes
// through this program's import table; the recorder points the table's file entries at its
// own functions, which note the path and call through.

#ifdef _WIN32

#include <string>
#include <vector>

namespace mossgate::test {

struct FileCall {
    std::string function;  // as imported: "CreateFileW", "_wstat64", "fopen", ...
    // A narrow path widened as it stands, byte by byte; for FlushFileBuffers, which takes a
    // handle, the path CreateFileW opened it with while recording (empty for any other).
    std::wstring path;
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

#endif
