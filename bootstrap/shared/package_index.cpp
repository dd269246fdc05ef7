/*
 * Cuts a package file into pieces, hashes them, and turns the resulting index into bytes and back.
 * The ZIP's central directory gives the offsets where runs start; each run is then handed over
 * whole or split by a rolling hash, and a visitor receives the pieces in file order. Reading goes
 * through a forward-only window, so runs must be visited by ascending offset, and the threaded
 * variant gives each group of runs its own window. Decoding rebuilds the piece offsets by adding
 * up lengths, so it accepts only pieces that fill the package exactly. Any change that moves a cut
 * changes which pieces two indexes have in common.
 */
#include "bootstrap/shared/package_index.hpp"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace mossgate {

namespace {

constexpr std::string_view INDEX_MARK = "MGPKIDX1";
// Mark, package length, SHA-256 and piece count: 52 bytes, which is why decoding finds them at
// offsets 0, 8, 16 and 48.
constexpr std::size_t HEAD_BYTES = 8 + 8 + 32 + 4;
constexpr std::size_t PIECE_BYTES = 4 + 16;

// --- reading little-endian fields ---

std::uint64_t field(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    // Runs from the highest byte down, so the bytes 50 4B give 0x4B50. There is no bounds check:
    // at + width must lie within the bytes.
    for (std::size_t i = width; i-- > 0;) {
        // Without the cast a byte of 0x80 or more could be sign-extended and set all the higher
        // bits.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Lowest byte first, the mirror of field(): 0x0102 with width 4 becomes 02 01 00 00. Bits above
// the width are dropped.
void put(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// --- the ZIP's layout ---

constexpr std::uint64_t END_RECORD = 0x06054b50;
constexpr std::uint64_t ZIP64_LOCATOR = 0x07064b50;
constexpr std::uint64_t ZIP64_END_RECORD = 0x06064b50;
constexpr std::uint64_t CENTRAL_HEADER = 0x02014b50;
constexpr std::size_t END_RECORD_BYTES = 22;
// The comment's length is a 16-bit field, so the end record starts at most 22 + 65535 bytes before
// the end of the file.
constexpr std::size_t MAX_COMMENT = 65535;
// A central directory larger than this is not one the publisher wrote: cut by content.
constexpr std::uint64_t MAX_CENTRAL_BYTES = 256ull << 20;

struct CentralDirectory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Follows the 20-byte locator that sits directly before the end record to the ZIP64 end record,
// whose 64-bit fields replace the narrow ones. The offset and size come back unchecked;
// central_directory() tests them against the file.
std::optional<CentralDirectory> zip64_directory(std::uint64_t end_at, const ReadAt& read) {
    // Keeps end_at - 20 from wrapping round to a huge offset.
    if (end_at < 20) return std::nullopt;
    const std::string locator = read(end_at - 20, 20);
    if (locator.size() != 20 || field(locator, 0, 4) != ZIP64_LOCATOR) return std::nullopt;
    const std::string record = read(field(locator, 8, 8), 56);
    if (record.size() != 56 || field(record, 0, 4) != ZIP64_END_RECORD) return std::nullopt;
    return CentralDirectory{field(record, 48, 8), field(record, 40, 8)};
}

std::optional<CentralDirectory> central_directory(std::uint64_t length, const ReadAt& read) {
    if (length < END_RECORD_BYTES) return std::nullopt;
    const std::uint64_t tail_length =
        std::min<std::uint64_t>(length, END_RECORD_BYTES + MAX_COMMENT);
    const std::string tail = read(length - tail_length, static_cast<std::size_t>(tail_length));
    if (tail.size() != tail_length) return std::nullopt;
    // Searches backwards from the last place where a whole end record fits. The + 1 is there
    // because at-- lowers the index before the body runs: a 22-byte tail starts at 1 and tests
    // only position 0.
    for (std::size_t at = tail.size() - END_RECORD_BYTES + 1; at-- > 0;) {
        if (field(tail, at, 4) != END_RECORD) continue;
        const std::uint64_t end_at = length - tail_length + at;
        CentralDirectory found{field(tail, at + 16, 4), field(tail, at + 12, 4)};
        // A field filled with ones means that the real value is in the ZIP64 record.
        if (found.offset == 0xffffffff || found.size == 0xffffffff ||
            field(tail, at + 10, 2) == 0xffff) {
            const std::optional<CentralDirectory> wide = zip64_directory(end_at, read);
            if (!wide) return std::nullopt;
            found = *wide;
        }
        // The size limit matters because the directory is later read into memory in one go. The
        // offset is compared first, so that end_at - found.offset cannot wrap.
        if (found.size > MAX_CENTRAL_BYTES || found.offset > end_at ||
            found.size > end_at - found.offset) {
            return std::nullopt;
        }
        return found;
    }
    return std::nullopt;
}

// The local header's offset of a central header whose 32-bit field says it is in the ZIP64
// extra field.
std::optional<std::uint64_t> zip64_local_offset(std::string_view extra, bool wide_size,
                                                bool wide_compressed) {
    // The extra field is a chain of blocks, each with a 2-byte id, a 2-byte size and then its
    // data.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint64_t id = field(extra, at, 2);
        const std::size_t size = static_cast<std::size_t>(field(extra, at + 2, 2));
        if (at + 4 + size > extra.size()) return std::nullopt;
        if (id == 1) {
            // Block 1 holds only the values whose 32-bit fields are full, in the order size,
            // compressed size, offset. With both sizes wide, 16 bytes are skipped and the block
            // needs at least 24.
            const std::size_t skip = (wide_size ? 8u : 0u) + (wide_compressed ? 8u : 0u);
            if (skip + 8 > size) return std::nullopt;
            return field(extra, at + 4 + skip, 8);
        }
        at += 4 + size;
    }
    return std::nullopt;
}

// Steps from one central header to the next: 46 fixed bytes, then name, extra field and comment.
// An empty result means either no entries or a malformed directory; zip_piece_starts() tells them
// apart by the directory's size.
std::vector<std::uint64_t> local_header_offsets(std::string_view central) {
    std::vector<std::uint64_t> offsets;
    for (std::size_t at = 0; at + 46 <= central.size();) {
        if (field(central, at, 4) != CENTRAL_HEADER) return {};
        const std::size_t name = static_cast<std::size_t>(field(central, at + 28, 2));
        const std::size_t extra = static_cast<std::size_t>(field(central, at + 30, 2));
        const std::size_t comment = static_cast<std::size_t>(field(central, at + 32, 2));
        if (at + 46 + name + extra + comment > central.size()) return {};
        std::optional<std::uint64_t> offset = field(central, at + 42, 4);
        if (*offset == 0xffffffff) {
            offset = zip64_local_offset(central.substr(at + 46 + name, extra),
                                        field(central, at + 24, 4) == 0xffffffff,
                                        field(central, at + 20, 4) == 0xffffffff);
            if (!offset) return {};
        }
        offsets.push_back(*offset);
        at += 46 + name + extra + comment;
    }
    return offsets;
}

// --- the cut by content ---

constexpr std::array<std::uint64_t, 256> gear_table() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x4d6f737367617465ull;  // fixed: the cut is part of the format
    for (std::uint64_t& entry : table) {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so every compiler and processor
        // builds the same table.
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        entry = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> GEAR = gear_table();

// The length of the next chunk of `data` (at most max_chunk bytes long already). The gear
// hash's top bits depend on the last 64 bytes only, so the cut comes back in step after an
// insertion.
std::size_t chunk_length(std::string_view data, const CutRules& rules) {
    // A run's last chunk may therefore be shorter than min_chunk.
    if (data.size() <= rules.min_chunk) return data.size();
    // For an average of 32768 this gives 15 bits, and the mask selects the hash's top 15, so about
    // one position in 32768 matches. The average must be a power of two above 1, because 0 bits
    // would mean a shift by 64, which is undefined.
    const int bits = std::countr_zero(rules.average_chunk);
    const std::uint64_t mask = ((1ull << bits) - 1) << (64 - bits);
    std::uint64_t hash = 0;
    // Starts 64 bytes before the first allowed cut, since older bytes would have been shifted out
    // of the hash by then. With a minimum of 8192 it starts at 8128 and first tests at 8191, after
    // exactly 64 bytes, which gives the same cuts as hashing from 0 with less work.
    for (std::size_t i = rules.min_chunk > 64 ? rules.min_chunk - 64 : 0; i < data.size(); ++i) {
        hash = (hash << 1) + GEAR[static_cast<unsigned char>(data[i])];
        if (i + 1 >= rules.min_chunk && (hash & mask) == 0) return i + 1;
    }
    // No position matched: the chunk ends at max_chunk or at the end of the run, whichever the
    // caller's view stopped at.
    return data.size();
}

// A window over the file read in large blocks, kept from the piece being cut onwards.
class Window {
  public:
    explicit Window(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        if (!in_) throw std::runtime_error("cannot open the package");
    }

    // The view points into bytes_, so the next call invalidates it. Between calls the stream
    // stands at base_ + bytes_.size(), which lets fill() append without seeking.
    std::string_view span(std::uint64_t from, std::uint64_t to) {
        if (from < base_) throw std::logic_error("the package is read in order");
        if (from >= base_ + bytes_.size()) {
            bytes_.clear();
            // An earlier read may have reached the end of the file and left the stream in a failed
            // state, in which seekg() would do nothing.
            in_.clear();
            in_.seekg(static_cast<std::streamoff>(from));
        } else {
            // Bytes already read from `from` onwards are kept, so neighbouring small runs share
            // one block.
            bytes_.erase(0, static_cast<std::size_t>(from - base_));
        }
        base_ = from;
        while (base_ + bytes_.size() < to)
            fill(static_cast<std::size_t>(to - base_ - bytes_.size()));
        return std::string_view(bytes_).substr(static_cast<std::size_t>(from - base_),
                                               static_cast<std::size_t>(to - from));
    }

  private:
    static constexpr std::size_t BLOCK = 4u << 20;

    // Asks for at least a whole block but insists only on `wanted`: near the end of the file, a
    // request for 10 KiB that gets 12 KiB of the 4 MiB asked for is fine.
    void fill(std::size_t wanted) {
        const std::size_t old_size = bytes_.size();
        bytes_.resize(old_size + std::max(wanted, BLOCK));
        in_.read(bytes_.data() + old_size, static_cast<std::streamsize>(bytes_.size() - old_size));
        const auto got = static_cast<std::size_t>(in_.gcount());
        bytes_.resize(old_size + got);
        if (got < wanted) throw std::runtime_error("cannot read the package");
    }

    std::ifstream in_;
    std::uint64_t base_ = 0;
    std::string bytes_;
};

// Opens the file anew on each call, so the returned function holds only its own copy of the path.
// A failed open, seek or read shows as a string shorter than asked for, not as an exception, so
// callers compare sizes.
ReadAt file_reader(const std::filesystem::path& file) {
    return [file](std::uint64_t offset, std::size_t length) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes(length, '\0');
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(bytes.data(), static_cast<std::streamsize>(length));
        bytes.resize(in ? length
                        : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        return bytes;
    };
}

void cut_run(Window& window, std::uint64_t from, std::uint64_t to, const CutRules& rules,
             const PieceVisitor& visit) {
    // With the default rules a run of exactly 64 KiB stays whole, while one a byte longer is cut
    // by content.
    if (rules.by_entries && to - from <= rules.whole_below) {
        visit(from, window.span(from, to));
        return;
    }
    while (from < to) {
        // chunk_length() has no upper limit of its own; max_chunk is enforced by how far this view
        // reaches.
        const std::string_view ahead =
            window.span(from, std::min<std::uint64_t>(to, from + rules.max_chunk));
        const std::size_t length = chunk_length(ahead, rules);
        visit(from, ahead.substr(0, length));
        from += length;
    }
}

}  // namespace

std::vector<std::uint64_t> zip_piece_starts(std::uint64_t file_length, const ReadAt& read) {
    // Offset 0 is present from the beginning, so bytes in front of the first entry still belong to
    // a run.
    std::vector<std::uint64_t> starts{0};
    const std::optional<CentralDirectory> central = central_directory(file_length, read);
    if (!central) return starts;
    const std::string bytes = read(central->offset, static_cast<std::size_t>(central->size));
    if (bytes.size() != central->size) return starts;
    std::vector<std::uint64_t> offsets = local_header_offsets(bytes);
    // No offsets from a directory that has bytes means it could not be parsed; an empty directory
    // passes.
    if (offsets.empty() && central->size > 0) return starts;
    for (const std::uint64_t offset : offsets) {
        if (offset >= central->offset) return starts;
        starts.push_back(offset);
    }
    if (central->offset < file_length) starts.push_back(central->offset);
    // The directory need not list entries in file order, and the first entry usually starts at 0
    // as well. {0, 0, 500, 200} becomes {0, 200, 500}; a repeated start would make an empty run.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

namespace {

std::uint64_t file_length(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uint64_t length = std::filesystem::file_size(file, ec);
    if (ec) throw std::runtime_error("cannot read the package's size: " + ec.message());
    return length;
}

std::vector<std::uint64_t> run_starts(const std::filesystem::path& file, std::uint64_t length,
                                      const CutRules& rules) {
    if (!rules.by_entries) return {0};
    return zip_piece_starts(length, file_reader(file));
}

// The runs from starts[first] up to starts[last] (or the end), in order.
void cut_runs(const std::filesystem::path& file, const std::vector<std::uint64_t>& starts,
              std::uint64_t length, std::size_t first, std::size_t last, const CutRules& rules,
              const PieceVisitor& visit) {
    Window window(file);
    for (std::size_t i = first; i < last; ++i) {
        // A run lasts until the next start, so whatever follows an entry's data, such as a data
        // descriptor or padding, stays with that entry.
        const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1] : length;
        cut_run(window, starts[i], end, rules, visit);
    }
}

// Where each of up to `parts` groups of runs of about equal bytes begins, then starts.size().
std::vector<std::size_t> group_bounds(const std::vector<std::uint64_t>& starts,
                                      std::uint64_t length, unsigned parts) {
    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 1; i < starts.size(); ++i) {
        // A group begins at the first run at or past its share of the length, and each run opens
        // at most one group. For length 100, 4 parts and starts 0, 10, 30, 60, 80 the bounds are
        // 0, 2, 3, 4, 5. One long run can leave fewer groups than parts.
        if (bounds.size() < parts && starts[i] >= length / parts * bounds.size()) {
            bounds.push_back(i);
        }
    }
    bounds.push_back(starts.size());
    return bounds;
}

}  // namespace

void cut_package(const std::filesystem::path& file, const CutRules& rules,
                 const PieceVisitor& visit) {
    const std::uint64_t length = file_length(file);
    const std::vector<std::uint64_t> starts = run_starts(file, length, rules);
    cut_runs(file, starts, length, 0, starts.size(), rules, visit);
}

void cut_package_in_parts(const std::filesystem::path& file, const CutRules& rules, unsigned parts,
                          bool zip_only, const PartVisitor& visit) {
    const std::uint64_t length = file_length(file);
    const std::vector<std::uint64_t> starts = run_starts(file, length, rules);
    // A ZIP with an entry yields at least 0 and the central directory's offset, so a single start
    // means that no entry was found.
    if (zip_only && rules.by_entries && length > 0 && starts.size() < 2) {
        throw std::runtime_error("it is not a readable ZIP");
    }
    const std::vector<std::size_t> bounds = group_bounds(starts, length, std::max(parts, 1u));
    // One slot for each group, written only by that group's thread, so no lock is needed.
    std::vector<std::exception_ptr> failures(bounds.size() - 1);
    std::vector<std::thread> threads;
    for (std::size_t g = 0; g + 1 < bounds.size(); ++g) {
        // g is copied because the loop goes on changing it; the locals taken by reference stay
        // alive until the joins below.
        threads.emplace_back([&, g] {
            try {
                cut_runs(file, starts, length, bounds[g], bounds[g + 1], rules,
                         [&](std::uint64_t offset, std::string_view bytes) {
                             visit(static_cast<unsigned>(g), offset, bytes);
                         });
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is kept
                // here, including one thrown by `visit`.
                failures[g] = std::current_exception();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Rethrown only after every thread has finished with the shared locals. If several groups
    // failed, the lowest-numbered one is reported.
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

PieceHash piece_hash(std::string_view bytes) {
    // Picks the fastest BLAKE2b for this processor; the hashes are the same either way.
    static const bool ready = sodium_init() >= 0;
    static_cast<void>(ready);
    PieceHash hash{};
    // The null key selects plain, unkeyed hashing. The 16-byte output length is an input to
    // BLAKE2b, so this is not the start of a longer digest.
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    return hash;
}

PackageIndex make_package_index(const std::filesystem::path& file, const CutRules& rules) {
    PackageIndex index;
    PackageHasher whole;
    cut_package(file, rules, [&](std::uint64_t offset, std::string_view bytes) {
        // The pieces arrive in order and without gaps, so hashing them one after another gives the
        // SHA-256 of the whole file in the same pass.
        whole.update(bytes);
        index.pieces.push_back(
            {offset, static_cast<std::uint32_t>(bytes.size()), piece_hash(bytes)});
        // Ends up as the end of the last piece, so the length agrees with the sum of the pieces,
        // as decoding requires.
        index.package_length = offset + bytes.size();
    });
    index.package_sha256 = whole.finish();
    return index;
}

// Piece offsets are not written, since the lengths imply them. Three pieces take 52 + 60 = 112
// bytes.
std::string encode_package_index(const PackageIndex& index) {
    std::string out(INDEX_MARK);
    put(out, index.package_length, 8);
    out.append(reinterpret_cast<const char*>(index.package_sha256.data()),
               index.package_sha256.size());
    put(out, index.pieces.size(), 4);
    for (const IndexPiece& piece : index.pieces) {
        put(out, piece.length, 4);
        out.append(reinterpret_cast<const char*>(piece.hash.data()), piece.hash.size());
    }
    return out;
}

std::optional<PackageIndex> decode_package_index(std::string_view bytes) {
    // The minimum size must be settled before the fixed fields are read, as field() does not check
    // bounds.
    if (bytes.size() > MAX_INDEX_BYTES || bytes.size() < HEAD_BYTES ||
        bytes.substr(0, INDEX_MARK.size()) != INDEX_MARK) {
        return std::nullopt;
    }
    PackageIndex index;
    index.package_length = field(bytes, 8, 8);
    std::memcpy(index.package_sha256.data(), bytes.data() + 16, 32);
    const std::uint64_t count = field(bytes, 48, 4);
    // The count must match the bytes that follow the head: 112 bytes leave 60, so exactly 3
    // pieces.
    if (count != (bytes.size() - HEAD_BYTES) / PIECE_BYTES ||
        (bytes.size() - HEAD_BYTES) % PIECE_BYTES != 0) {
        return std::nullopt;
    }
    std::uint64_t offset = 0;
    for (std::size_t at = HEAD_BYTES; at < bytes.size(); at += PIECE_BYTES) {
        IndexPiece piece{offset, static_cast<std::uint32_t>(field(bytes, at, 4)), {}};
        std::memcpy(piece.hash.data(), bytes.data() + at + 4, piece.hash.size());
        // offset never exceeds package_length, so the subtraction cannot wrap. In a package of 100
        // bytes, a 40-byte piece at offset 70 is refused because only 30 remain.
        if (piece.length == 0 || piece.length > index.package_length - offset) return std::nullopt;
        offset += piece.length;
        index.pieces.push_back(piece);
    }
    // Pieces that stop short of the package's end are refused too.
    if (offset != index.package_length) return std::nullopt;
    return index;
}

// Defined here so that the header does not need libsodium's types.
struct PackageHasher::State {
    crypto_hash_sha256_state sha;
};

PackageHasher::PackageHasher() : state_(std::make_unique<State>()) {
    crypto_hash_sha256_init(&state_->sha);
}

// Must stay in this file: unique_ptr can delete State only where the type is complete.
PackageHasher::~PackageHasher() = default;

void PackageHasher::update(std::string_view bytes) {
    crypto_hash_sha256_update(&state_->sha, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
}

// Call it once, after the last update(). There is no reset, so another digest needs a new hasher.
PackageHash PackageHasher::finish() {
    PackageHash hash{};
    crypto_hash_sha256_final(&state_->sha, hash.data());
    return hash;
}

}  // namespace mossgate
