#pragma once
// The places for details in a system's message text (Windows' FormatMessage inserts "%1",
// "%2!d!" and its escapes "%n", "%%"), filled or left out so that none reaches a player as it
// stands. Text only, so it is the same on every system. Any thread.

#include <string>
#include <string_view>

namespace mossgate {

// `text` as FormatMessageW gives it with FORMAT_MESSAGE_IGNORE_INSERTS, on one line: "%1"
// (with or without a "!format!") takes `first` when that is not empty; every other place is
// left out, and so are the doubled blank, the blank before a stop and the empty quotes it
// leaves; "%n", "%r" and "%t" become blanks; "%0" ends the text; "%%", "%.", "%!" are the
// sign itself. A text without "%" comes back unchanged.
std::wstring filled_places(std::wstring_view text, std::wstring_view first);

}  // namespace mossgate
