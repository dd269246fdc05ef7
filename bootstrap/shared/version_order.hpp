#pragma once
// The order of versions written as dotted numbers, for the bootstrapper's own version as much
// as for a package's. Only for ordering: whether two versions are the same release is decided
// by their exact texts elsewhere.

#include <compare>
#include <optional>
#include <string_view>

namespace mossgate {

// How `a` stands to `b` when both are dotted numbers ("1", "0.10.0", "2025.01.7"): part by
// part as whole numbers of any length, leading zeros ignored, missing parts counted as 0 (so
// "1.0" equals "1.0.0"). Nothing when either is anything else ("1.0-beta", "", "1..2", " 1"):
// such a version is never older nor newer than another.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace mossgate
