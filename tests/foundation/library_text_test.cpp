// A C library's message in the player's language reaches the window as UTF-8, whatever the
// code page the library wrote it in.

#include "bootstrap/shared/library_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mossgate {
namespace {

struct LibraryTextCase {
    const char* what;
    unsigned code_page;
    std::string bytes;  // as the library wrote them
    std::string utf8;
};

TEST(LibraryText, AnsiTextsBecomeUtf8AndBrokenUtf8IsRepaired) {
    const std::vector<LibraryTextCase> cases = {
        {"Russian Windows before 1903 (1251)", 1251, "\xCE\xF8\xE8\xE1\xEA\xE0: 0x80090325",
         "Ошибка: 0x80090325"},
        {"French Windows before 1903 (1252)", 1252, "Acc\xE8s refus\xE9", "Accès refusé"},
        {"ASCII in any code page", 1251, "Could not resolve host: example.com",
         "Could not resolve host: example.com"},
        {"the manifest's UTF-8 code page", UTF8_CODE_PAGE, "Ошибка 漢字 😀", "Ошибка 漢字 😀"},
        {"a broken UTF-8 sequence", UTF8_CODE_PAGE, "\xD0\x9E\xD1 \xFF\xC0\xAF end",
         "О\uFFFD \uFFFD\uFFFD\uFFFD end"},
        {"a cut-off sequence at the end", UTF8_CODE_PAGE, "abc\xE2\x82", "abc\uFFFD\uFFFD"},
    };
    for (const LibraryTextCase& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        EXPECT_EQ(code_page_text(c.bytes, c.code_page), c.utf8);
#else
        // Only UTF-8 comes from the libraries here.
        if (c.code_page == UTF8_CODE_PAGE) {
            EXPECT_EQ(library_text(c.bytes), c.utf8);
        }
#endif
    }
}

}  // namespace
}  // namespace mossgate
