#pragma once
// The rules of Windows' names, judged from the text alone: which entry names Windows would not
// store as written, and which names reach the same file. Pure text functions, so the publisher
// can apply them to a package on any system. UTF-8; "/" and "\" separate folders.

#include <string>
#include <string_view>

namespace mossgate {

// True when Windows would not store the entry name as written: rooted, drive-letter or UNC
// names, a ":" anywhere (a drive or an alternate data stream), a device name as a component
// (CON, NUL, COM1, COM¹, CONIN$, aux.txt...), a component shaped like a short 8.3 name
// (LONGLA~1.EXE, which may alias another entry), one longer than 255 UTF-16 units, a component
// ending in a dot or a space, or a character Windows forbids in names. The Windows build
// refuses such entries before any file-system call.
bool refused_on_windows(std::string_view name);

// The name reduced to what Windows tells apart: components folded in letter case and without
// trailing dots and spaces, "." dropped and ".." taken back. Two entries with equal keys land
// on one file on Windows, whatever the text says.
std::string windows_name_key(std::string_view name);

// One component's part of that key. It may join too many names, never too few.
std::string windows_component_key(std::string_view component);

}  // namespace mossgate
