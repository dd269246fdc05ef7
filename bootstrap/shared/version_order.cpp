#include "bootstrap/shared/version_order.hpp"

#include <algorithm>
#include <vector>

namespace mossgate {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The parts of a dotted number with their leading zeros gone ("007" -> "7", "0" -> ""), or
// nothing when the text is not one.
std::optional<std::vector<std::string_view>> dotted_parts(std::string_view version) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = version.find('.');
        std::string_view part = version.substr(0, dot);
        if (part.empty()) return std::nullopt;
        for (char c : part) {
            if (!is_digit(c)) return std::nullopt;
        }
        part.remove_prefix(std::min(part.find_first_not_of('0'), part.size()));
        parts.push_back(part);
        if (dot == std::string_view::npos) return parts;
        version.remove_prefix(dot + 1);
    }
}

// Two numbers without leading zeros: the longer is larger, else the digits decide.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    const int order = a.compare(b);
    return order <=> 0;
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    const auto left = dotted_parts(a);
    const auto right = dotted_parts(b);
    if (!left || !right) return std::nullopt;
    const std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view x = i < left->size() ? (*left)[i] : std::string_view();
        const std::string_view y = i < right->size() ? (*right)[i] : std::string_view();
        const std::strong_ordering order = compare_numbers(x, y);
        if (order != 0) return order;
    }
    return std::strong_ordering::equal;
}

}  // namespace mossgate
