#include "bootstrap/update/rebuild_plan.hpp"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace mossgate {

namespace {

// The old package is read and hashed on this many threads: a few cores reach the disk's speed
// without taking the machine from the player.
constexpr unsigned SCAN_THREADS = 4;

struct HashKey {
    std::size_t operator()(const PieceHash& hash) const noexcept {
        std::size_t value = 0;
        std::memcpy(&value, hash.data(), sizeof value);  // the hash's bytes are uniform already
        return value;
    }
};

// Joins a region to the last one when it continues it (fetched after fetched, or copied from
// right after the last copy).
void append(std::vector<RebuildRegion>& regions, const RebuildRegion& next) {
    if (!regions.empty()) {
        RebuildRegion& last = regions.back();
        const bool continues =
            last.old_offset.has_value() == next.old_offset.has_value() &&
            (!next.old_offset || *last.old_offset + last.length == *next.old_offset);
        if (continues) {
            last.length += next.length;
            return;
        }
    }
    regions.push_back(next);
}

// A short copy between two fetches becomes part of one request.
std::vector<RebuildRegion> merge_small_gaps(const std::vector<RebuildRegion>& regions,
                                            std::uint64_t merge_gap) {
    std::vector<RebuildRegion> merged;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        RebuildRegion region = regions[i];
        const bool between_fetches = region.old_offset && i > 0 && i + 1 < regions.size() &&
                                     !regions[i - 1].old_offset && !regions[i + 1].old_offset;
        if (between_fetches && region.length <= merge_gap) region.old_offset.reset();
        append(merged, region);
    }
    return merged;
}

}  // namespace

std::vector<std::optional<std::uint64_t>> find_old_pieces(const std::filesystem::path& old_package,
                                                          const PackageIndex& index,
                                                          const CutRules& rules) {
    std::unordered_set<std::uint32_t> lengths;
    std::unordered_map<PieceHash, std::size_t, HashKey> wanted;
    for (std::size_t i = 0; i < index.pieces.size(); ++i) {
        lengths.insert(index.pieces[i].length);
        wanted.emplace(index.pieces[i].hash, i);
    }
    // One map per group of entries, so that the threads share nothing they write.
    std::vector<std::unordered_map<PieceHash, std::uint64_t, HashKey>> old_at(SCAN_THREADS);
    cut_package_in_parts(old_package, rules, SCAN_THREADS, /*zip_only=*/true,
                         [&](unsigned part, std::uint64_t offset, std::string_view bytes) {
                             if (!lengths.contains(static_cast<std::uint32_t>(bytes.size())))
                                 return;
                             const PieceHash hash = piece_hash(bytes);
                             if (wanted.contains(hash)) old_at[part].emplace(hash, offset);
                         });
    std::vector<std::optional<std::uint64_t>> found(index.pieces.size());
    for (std::size_t i = 0; i < index.pieces.size(); ++i) {
        for (const auto& group : old_at) {
            const auto at = group.find(index.pieces[i].hash);
            if (at != group.end()) found[i] = at->second;
        }
    }
    return found;
}

RebuildPlan plan_rebuild(const PackageIndex& index,
                         const std::vector<std::optional<std::uint64_t>>& found,
                         std::uint64_t merge_gap) {
    std::vector<RebuildRegion> regions;
    for (std::size_t i = 0; i < index.pieces.size(); ++i) {
        append(regions, {index.pieces[i].offset, index.pieces[i].length, found[i]});
    }
    RebuildPlan plan;
    plan.regions = merge_small_gaps(regions, merge_gap);
    for (const RebuildRegion& region : plan.regions) {
        if (region.old_offset) {
            plan.reuse_bytes += region.length;
        } else {
            plan.fetch_bytes += region.length;
            ++plan.requests;
        }
    }
    return plan;
}

}  // namespace mossgate
