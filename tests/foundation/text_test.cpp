#include <gtest/gtest.h>

#include <tuple>

#include "bootstrap/platform/message_places.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/format_bytes.hpp"

namespace mossgate {
namespace {

TEST(FormatBytes, WorkedValues) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 B"},
        {999.9, "999 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25 rounds to the even digit
        {1536, "1.5 KB"},
        {524288, "512.0 KB"},
        {1048575, "1024.0 KB"},  // just under 1 MB stays in KB
        {1048576, "1.0 MB"},
        {123456789, "117.7 MB"},
        {5368709120.0, "5.0 GB"},
        {2199023255552.0, "2048.0 GB"},  // GB is the largest unit
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(format_bytes(bytes), text) << bytes;
    }
}

// Real texts of Windows' table, and the escapes its message compiler writes.
TEST(FilledPlaces, TheFirstTakesTheNameTheOthersGoWithWhatTheyLeave) {
    const std::tuple<const wchar_t*, const wchar_t*, const wchar_t*> cases[] = {
        {L"%1 is not a valid Win32 application.\r\n", L"MossgateApp.exe",
         L"MossgateApp.exe is not a valid Win32 application.\r\n"},
        {L"Bad EXE format for %1.", L"", L"Bad EXE format for."},
        {L"The process cannot access the file '%1'.", L"", L"The process cannot access the file."},
        {L"Message 0x%1 not found in file %2.", L"a.dll", L"Message 0xa.dll not found in file."},
        {L"The file %1!s! is %2!d! bytes long.", L"x.txt", L"The file x.txt is bytes long."},
        {L"%10 and %1", L"a", L"and a"},
        {L"Line one%nline two%0 never shown", L"", L"Line one line two"},
        {L"100%% done%.", L"", L"100% done."},
        {L"File not found.\r\n", L"x", L"File not found.\r\n"},
    };
    for (const auto& [text, first, filled] : cases) {
        EXPECT_EQ(filled_places(text, first), filled);
    }
}

TEST(FixedDecimals, RoundsExactHalvesToEven) {
    EXPECT_EQ(fixed_decimals(12.5, 0), "12");
    EXPECT_EQ(fixed_decimals(37.5, 0), "38");
    EXPECT_EQ(fixed_decimals(10.0 / 23.0 * 100.0, 0), "43");
    EXPECT_EQ(fixed_decimals(25.0, 1), "25.0");
}

TEST(TrimWhiteSpace, RemovesAsciiAndUnicodeSpacesAtBothEndsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {" 1.4.2 ", "1.4.2"},
        {"\t\r\n1.4.2\n", "1.4.2"},
        {"\u00A01.4\u2003beta\u3000", "1.4\u2003beta"},
        {"   ", ""},
        {"", ""},
        {"версия 2", "версия 2"},
        {"\xFF 1 \xFF", "\xFF 1 \xFF"},  // invalid bytes are not white space
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(trim_white_space(input), expected) << input;
    }
}

TEST(RedactUrlPassword, HidesOnlyThePassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:secret@host/mossgate/mg-app.zip",
         "https://user:***@host/mossgate/mg-app.zip"},
        {"https://user:p%40ss@host:8443/a?b=c@d", "https://user:***@host:8443/a?b=c@d"},
        {"https://user@host/x.zip", "https://user@host/x.zip"},
        {"https://host/x.zip?mail=a@b", "https://host/x.zip?mail=a@b"},
        {"https://host/x.zip", "https://host/x.zip"},
        {"", ""},
        {"not a url", "not a url"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(redact_url_password(input), expected) << input;
    }
}

// Only A-Z fold: a byte of a UTF-8 sequence or a letter beyond ASCII stays as it is.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"Content-Length", "content-length", true},
        {"HTTPS", "https", true},
        {"Location", "Locatio", false},
        {"Ärger", "ärger", false},
        {"Прокси", "прокси", false},
        {"", "", true},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(equals_ignoring_ascii_case(a, b), same) << a << " / " << b;
        EXPECT_EQ(ascii_lower(a) == ascii_lower(b), same) << a << " / " << b;
    }
    EXPECT_EQ(ascii_lower(u'Q'), u'q');
    EXPECT_EQ(ascii_lower(u'Ж'), u'Ж');
}

}  // namespace
}  // namespace mossgate
