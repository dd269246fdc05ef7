// A response head is whatever the server sends before the body. Each line is handed over as
// the HTTP client would (up to and including its line feed); every head that ends is checked:
// all its texts are valid UTF-8 (they reach the state file and the window), and lookup by name
// finds the first header of that name in any letter case; a Content-Length is taken as a
// number exactly when it is plain decimal digits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bootstrap/update/response_head.hpp"
#include "fuzz/entries.hpp"

namespace mossgate::fuzz {

namespace {

std::string with_case(std::string_view text, bool upper) {
    std::string changed(text);
    for (char& c : changed) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return changed;
}

void check(const ResponseHead& head) {
    require(is_valid_utf8(head.reason()), "reason phrase is not valid UTF-8");
    static_cast<void>(head.is_final());
    for (const auto& [name, value] : head.headers()) {
        require(is_valid_utf8(name) && is_valid_utf8(value), "header is not valid UTF-8");
        require(name.find(':') == std::string::npos, "header name holds a colon");
        std::string first;
        for (const auto& [other, other_value] : head.headers()) {
            if (with_case(other, false) == with_case(name, false)) {
                first = other_value;
                break;
            }
        }
        require(head.header(name) == first && head.header(with_case(name, true)) == first &&
                    head.header(with_case(name, false)) == first,
                "header lookup depends on letter case: " + name);
    }
    // The body's length is taken only from plain decimal digits, and then exactly.
    const std::string length = head.header("Content-Length");
    if (const auto declared = plain_content_length(length)) {
        const std::size_t digits = length.find_first_not_of('0');
        require(std::to_string(*declared) ==
                    (digits == std::string::npos ? "0" : length.substr(digits)),
                "Content-Length read as another number: " + length);
    } else {
        require(length.empty() || length.find_first_not_of("0123456789") != std::string::npos ||
                    length.size() > 19,
                "a plain Content-Length was not taken: " + length);
    }
    // A colon never belongs to a name, so this one is absent.
    require(head.header(":", "fallback") == "fallback",
            "an absent header does not give the fallback");
}

}  // namespace

void response_head(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    ResponseHead head;
    while (!input.empty()) {
        const std::size_t feed = input.find('\n');
        const std::size_t length = feed == std::string_view::npos ? input.size() : feed + 1;
        if (head.take_line(input.substr(0, length))) check(head);
        input.remove_prefix(length);
    }
    check(head);
}

}  // namespace mossgate::fuzz
