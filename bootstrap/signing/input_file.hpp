#pragma once
// A file opened for reading by the path the system itself reads: on Windows the extended-length
// form, so that a file deep in the cache opens too. One file per system (input_file_posix.cpp,
// input_file_win32.cpp).

#include <filesystem>
#include <fstream>

namespace mossgate {

// In binary mode; the stream has failed when the file cannot be opened.
std::ifstream open_input_file(const std::filesystem::path& path);

}  // namespace mossgate
