#pragma once
// Which bytes of a new package the last package on disk already holds: the old package cut as
// the index's was (bootstrap/shared/package_index.hpp) and its pieces matched by hash, then the
// new package laid out as runs copied from the old one and runs to fetch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "bootstrap/shared/package_index.hpp"

namespace mossgate {

// A run of the new package in order: copied from old_offset in the old package, or fetched.
struct RebuildRegion {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::optional<std::uint64_t> old_offset;  // nothing: fetched
    bool operator==(const RebuildRegion&) const = default;
};

struct RebuildPlan {
    std::vector<RebuildRegion> regions;  // cover the package from 0, in order
    std::uint64_t fetch_bytes = 0;
    std::uint64_t reuse_bytes = 0;
    std::size_t requests = 0;  // fetched regions
};

// A run copied between two fetched ones is fetched too when it is at most this long: a request
// costs more than that many bytes on any line (a round trip and, with no connection reused, a
// TLS handshake).
inline constexpr std::uint64_t REBUILD_MERGE_GAP = 64u << 10;

// Where each piece of the index lies in the old package: for every piece the old package has,
// its offset there. Only old pieces as long as some piece of the index are hashed. `rules`
// must be those the index was cut by; others are for measuring. Throws std::runtime_error when
// the old package cannot be read.
std::vector<std::optional<std::uint64_t>> find_old_pieces(const std::filesystem::path& old_package,
                                                          const PackageIndex& index,
                                                          const CutRules& rules = INDEX_CUT);

RebuildPlan plan_rebuild(const PackageIndex& index,
                         const std::vector<std::optional<std::uint64_t>>& found,
                         std::uint64_t merge_gap = REBUILD_MERGE_GAP);

}  // namespace mossgate
