#include "bootstrap/platform/message_places.hpp"

#include <array>
#include <utility>

namespace mossgate {

namespace {

bool is_digit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// A place left out leaves its surroundings behind: "The file '%1' is in use." would read
// "The file '' is in use.", and is made "The file is in use.".
std::wstring tidied(std::wstring text) {
    constexpr std::array<std::wstring_view, 5> kEmptyQuotes = {L"''", L"\"\"", L"()",
                                                               L"\u201C\u201D", L"\u00AB\u00BB"};
    for (const std::wstring_view empty : kEmptyQuotes) {
        for (std::size_t at = text.find(empty); at != std::wstring::npos; at = text.find(empty)) {
            text.erase(at, empty.size());
        }
    }
    std::wstring out;
    for (const wchar_t c : text) {
        const bool stop = c == L'.' || c == L',' || c == L':' || c == L';';
        if ((c == L' ' || stop) && !out.empty() && out.back() == L' ') out.pop_back();
        if (c == L' ' && out.empty()) continue;
        out += c;
    }
    return out;
}

// The place whose number starts at text[at]: one or two digits, then perhaps "!format!".
// Returns the index of its last character; `is_first`: it is "%1".
std::size_t place_end(std::wstring_view text, std::size_t at, bool& is_first) {
    const bool two_digits = at + 1 < text.size() && is_digit(text[at + 1]);
    is_first = text[at] == L'1' && !two_digits;
    std::size_t end = two_digits ? at + 1 : at;
    if (end + 1 < text.size() && text[end + 1] == L'!') {
        const std::size_t closing = text.find(L'!', end + 2);
        if (closing != std::wstring_view::npos) end = closing;
    }
    return end;
}

}  // namespace

std::wstring filled_places(std::wstring_view text, std::wstring_view first) {
    std::wstring out;
    bool left_out = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const wchar_t next = text[++i];
        if (next == L'0') break;
        if (is_digit(next)) {
            bool is_first = false;
            i = place_end(text, i, is_first);
            if (is_first && !first.empty()) {
                out += first;
            } else {
                left_out = true;
            }
        } else {
            out += next == L'n' || next == L'r' || next == L't' ? L' ' : next;
        }
    }
    return left_out ? tidied(std::move(out)) : out;
}

}  // namespace mossgate
