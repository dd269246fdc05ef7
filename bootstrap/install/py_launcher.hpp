#pragma once

#include <string_view>

namespace mossgate {

// True when the program found on the search path is the Windows Python launcher (file name
// "py.exe" or its windowless "pyw.exe", any letter case), which needs "-3" to pick a version 3
// interpreter. Both "/" and
// "\" separate folders, as on Windows. UTF-8.
bool is_py_launcher(std::string_view program);

}  // namespace mossgate
