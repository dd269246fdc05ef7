// What a rebuild of new.zip from old.zip would fetch under several cuts: for each, the index's
// size, the bytes and requests of the ranges, and the time to index and to scan. One JSON
// object per line.
//   bench_delta <old.zip> <new.zip>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "bootstrap/shared/package_index.hpp"
#include "bootstrap/update/rebuild_plan.hpp"

namespace {

// Runs two package files through the index, scan and plan steps once per row of a fixed table of
// cut rules. Each row's rules go both to make_package_index for the new package and to
// find_old_pieces for the old one; the index and the pieces found then go to plan_rebuild, whose
// totals are printed with two timings. Rows share no state but the two input files.
struct Candidate {
    const char* name;
    mossgate::CutRules rules;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_delta <old.zip> <new.zip>\n");
        return 2;
    }
    using mossgate::CutRules;
    // The INDEX_CUT row follows that constant, but its label is fixed text and keeps saying 32K if
    // the constant changes.
    const std::vector<Candidate> candidates = {
        {"entries", CutRules{8u << 10, 32u << 10, 128u << 10, UINT64_MAX, true}},
        {"content 32K", CutRules{8u << 10, 32u << 10, 128u << 10, 0, false}},
        {"entries + content 8K", CutRules{2u << 10, 8u << 10, 32u << 10, 32u << 10, true}},
        {"entries + content 32K (served)", mossgate::INDEX_CUT},
        {"entries + content 128K", CutRules{32u << 10, 128u << 10, 512u << 10, 256u << 10, true}},
    };
    for (const Candidate& candidate : candidates) {
        auto start = std::chrono::steady_clock::now();
        const mossgate::PackageIndex index = mossgate::make_package_index(argv[2], candidate.rules);
        const double index_seconds = seconds_since(start);
        start = std::chrono::steady_clock::now();
        const std::vector<std::optional<std::uint64_t>> found =
            mossgate::find_old_pieces(argv[1], index, candidate.rules);
        // Read before plan_rebuild, so neither planning nor the encoding done for the printout
        // counts in either time.
        const double scan_seconds = seconds_since(start);
        const mossgate::RebuildPlan plan = mossgate::plan_rebuild(index, found);
        // Names go into the JSON unescaped, so a label must hold no quote or backslash.
        std::printf(
            "{\"cut\": \"%s\", \"pieces\": %zu, \"index_bytes\": %zu, \"fetch_bytes\": %llu, "
            "\"requests\": %zu, \"package_bytes\": %llu, \"index_seconds\": %.3f, "
            "\"scan_seconds\": %.3f}\n",
            candidate.name, index.pieces.size(), mossgate::encode_package_index(index).size(),
            static_cast<unsigned long long>(plan.fetch_bytes), plan.requests,
            static_cast<unsigned long long>(index.package_length), index_seconds, scan_seconds);
    }
    return 0;
}
