#pragma once
// The index served beside a package (mg-app.zip.index): the package cut into pieces, each with
// a strong hash, so that a client holding an earlier package fetches only the pieces it lacks.
// The publisher writes it and the client reads it; both cut a package the same way, so the cut
// is part of the format.
//
// The cut: each ZIP entry (its local header with its data) and the central directory are
// pieces of their own, so an added, removed or edited file shifts no other piece; a run longer
// than CUT_WHOLE_BELOW is cut further by its content (a rolling gear hash), so that a large
// stored file partly changed costs only its changed chunks. Bytes that are not a readable ZIP
// are cut by content alone.
//
// The file: "MGPKIDX1", the package's length (8 bytes) and SHA-256 (32), the number of pieces
// (4), then each piece's length (4) and BLAKE2b-128 (16); integers little-endian. The pieces
// follow each other from offset 0 and cover the package exactly.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgate {

// Served beside the package: <package URL> + this.
inline constexpr std::string_view PACKAGE_INDEX_SUFFIX = ".index";
// The largest index a client reads: 20 bytes a piece, so a package of 4 GiB in 32 KiB chunks
// stays well within it.
inline constexpr std::uint64_t MAX_INDEX_BYTES = 8ull << 20;

using PieceHash = std::array<unsigned char, 16>;
using PackageHash = std::array<unsigned char, 32>;

struct CutRules {
    std::uint32_t min_chunk = 8u << 10;
    std::uint32_t average_chunk = 32u << 10;  // a power of two
    std::uint32_t max_chunk = 128u << 10;
    // A ZIP entry up to this long is one piece. 0: entries are not cut apart (content alone).
    std::uint64_t whole_below = 64u << 10;
    // Cut at the ZIP's entries and central directory at all.
    bool by_entries = true;
};

// The rules of the served index; other rules are for measuring.
inline constexpr CutRules INDEX_CUT{};

struct IndexPiece {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    PieceHash hash{};
    bool operator==(const IndexPiece&) const = default;
};

struct PackageIndex {
    std::uint64_t package_length = 0;
    PackageHash package_sha256{};
    std::vector<IndexPiece> pieces;
    bool operator==(const PackageIndex&) const = default;
};

// Where the ZIP's entries and its central directory start, ascending, 0 first; just {0} for
// bytes that are not a readable ZIP. `read(offset, length)` returns up to that many bytes.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t length)>;
std::vector<std::uint64_t> zip_piece_starts(std::uint64_t file_length, const ReadAt& read);

// Each piece of the file in order, with its bytes (valid during the call). Throws
// std::runtime_error when the file cannot be read.
using PieceVisitor = std::function<void(std::uint64_t offset, std::string_view bytes)>;
void cut_package(const std::filesystem::path& file, const CutRules& rules,
                 const PieceVisitor& visit);

// The same, the runs split into up to `parts` groups of about equal bytes, each read and cut on
// a thread of its own: `visit` gets the group's number (pieces in order within a group) and is
// called from several threads at once. Throws std::runtime_error when the file cannot be read
// or, with `zip_only` and rules cutting by entries, is not a readable ZIP.
using PartVisitor =
    std::function<void(unsigned part, std::uint64_t offset, std::string_view bytes)>;
void cut_package_in_parts(const std::filesystem::path& file, const CutRules& rules, unsigned parts,
                          bool zip_only, const PartVisitor& visit);

// BLAKE2b-128 of a piece's bytes.
PieceHash piece_hash(std::string_view bytes);

// The index of the package file: one read. Throws std::runtime_error.
PackageIndex make_package_index(const std::filesystem::path& file,
                                const CutRules& rules = INDEX_CUT);

std::string encode_package_index(const PackageIndex& index);
// Nothing for bytes that are not a whole, consistent index (wrong mark, count or lengths,
// pieces that do not cover the package, over MAX_INDEX_BYTES).
std::optional<PackageIndex> decode_package_index(std::string_view bytes);

// Incremental SHA-256, for checking a package assembled in order.
class PackageHasher {
  public:
    PackageHasher();
    ~PackageHasher();
    PackageHasher(const PackageHasher&) = delete;
    PackageHasher& operator=(const PackageHasher&) = delete;
    void update(std::string_view bytes);
    PackageHash finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mossgate
