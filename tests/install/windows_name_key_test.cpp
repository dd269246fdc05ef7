#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootstrap/install/windows_names.hpp"

namespace mossgate {
namespace {

struct KeyCase {
    const char* a;
    const char* b;
    bool same_file_on_windows;
};

// The publisher refuses two entries with one key, so a key must join what Windows joins and
// keep apart what it keeps apart, in the scripts a vendor is likely to use.
TEST(WindowsNameKey, JoinsExactlyTheNamesWindowsJoins) {
    const std::vector<KeyCase> cases = {
        {"Readme.txt", "readme.txt", true},
        {"LIB/Util.py", "lib/util.py", true},
        {"notes.", "notes", true},
        {"dir /a", "dir/a", true},
        {"a\\b", "a/b", true},
        {"./x/../y", "y", true},
        {"Данные/Отчёт.txt", "данные/отчёт.txt", true},
        {"Ёлка", "ёлка", true},
        {"ÀÉÎ", "àéî", true},
        {"a.txt", "b.txt", false},
        {"日本.txt", "中国.txt", false},
        {"한국", "데이터", false},
        {"data—1", "data–1", false},
        {"Straße", "strasse", false},
        {"a/b", "ab", false},
        {"данные", "даные", false},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(windows_name_key(c.a) == windows_name_key(c.b), c.same_file_on_windows)
            << c.a << " / " << c.b;
    }
}

}  // namespace
}  // namespace mossgate
