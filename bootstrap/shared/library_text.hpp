#pragma once
// The texts C libraries put into the engine's messages: libcurl's, with the Schannel and
// system messages it quotes, and libzip's. They are in the process's narrow character set,
// which on Windows is UTF-8 only where the manifest's code page takes effect (Windows 10 1903
// and later); on an older Windows it is the ANSI code page of the player's language. Each
// such text becomes UTF-8 where it enters the engine, through library_text.

#include <string>
#include <string_view>

namespace mossgate {

inline constexpr unsigned UTF8_CODE_PAGE = 65001;  // Windows' CP_UTF8

// A C library's narrow text as valid UTF-8: read in the active ANSI code page on Windows
// (GetACP()); already UTF-8 elsewhere. Any thread.
std::string library_text(std::string_view text);

// The text with each byte that does not belong to a valid UTF-8 sequence replaced by U+FFFD:
// a window would drop or replace it as its system pleases, and a log line stays readable.
std::string repaired_utf8(std::string_view text);

#ifdef _WIN32
// `text` read in Windows code page `code_page`, as UTF-8 (repaired when that code page is
// UTF-8 itself, or one Windows does not know).
std::string code_page_text(std::string_view text, unsigned code_page);
#endif

}  // namespace mossgate
