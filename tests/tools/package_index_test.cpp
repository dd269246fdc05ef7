// The index served beside a package: the pieces it cuts a package into, its file form, and the
// publisher serving it beside the package it names.

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bootstrap/shared/package_index.hpp"
#include "tools/publish/package_index_file.hpp"
#include "tools/publish_fixture.hpp"

namespace mossgate::publish {
namespace {

PackageHash sha256_of(const std::string& bytes) {
    PackageHash hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    return hash;
}

constexpr std::string_view LOCAL_HEADER = "PK\3\4";
constexpr std::string_view CENTRAL_HEADER = "PK\1\2";

struct PackageCase {
    const char* what;
    ZipBuilder zip;
    std::size_t entries;
};

// Every entry starts a piece of its own, so that a changed file leaves the others' pieces as
// they were; a large one is cut further, and the pieces cover the package exactly.
TEST(PackageIndex, CutsEachEntryApartAndCoversThePackage) {
    const std::string large = noise(1 << 20, 7);
    std::vector<PackageCase> cases;
    cases.push_back({"empty files", ZipBuilder().file("a.txt", "").file("b.txt", ""), 2});
    cases.push_back({"a single entry", ZipBuilder().file("launcher.py", "print(1)\n"), 1});
    cases.push_back(
        {"stored and deflated entries",
         ZipBuilder().file("stored.bin", noise(5000, 1)).file("deflated.txt", text(20000, 2), true),
         2});
    cases.push_back({"a wrapped top folder",
                     ZipBuilder()
                         .directory("Game/")
                         .file("Game/launcher.py", "print(2)\n")
                         .file("Game/data/x.txt", text(3000, 3), true),
                     3});
    cases.push_back({"a large stored entry", ZipBuilder().file("big.bin", large), 1});
    TempDir tmp;
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path package = tmp / "p.zip";
        c.zip.write(package);
        const std::string bytes = read_file(package);
        const PackageIndex index = make_package_index(package);
        EXPECT_EQ(index.package_length, bytes.size());
        EXPECT_EQ(index.package_sha256, sha256_of(bytes));
        std::uint64_t offset = 0;
        std::size_t entry_starts = 0;
        std::size_t central_starts = 0;
        for (const IndexPiece& piece : index.pieces) {
            ASSERT_EQ(piece.offset, offset);
            ASSERT_LE(piece.length, INDEX_CUT.max_chunk > INDEX_CUT.whole_below
                                        ? INDEX_CUT.max_chunk
                                        : INDEX_CUT.whole_below);
            const std::string_view at = std::string_view(bytes).substr(piece.offset, 4);
            entry_starts += at == LOCAL_HEADER;
            central_starts += at == CENTRAL_HEADER;
            EXPECT_EQ(piece.hash, piece_hash(std::string_view(bytes).substr(offset, piece.length)));
            offset += piece.length;
        }
        EXPECT_EQ(offset, bytes.size());
        EXPECT_EQ(entry_starts, c.entries);
        EXPECT_EQ(central_starts, 1u);
        if (bytes.size() > 2 * INDEX_CUT.max_chunk) {
            EXPECT_GT(index.pieces.size(), c.entries + 1);
        }
        EXPECT_EQ(decode_package_index(encode_package_index(index)), index);
    }
}

// Bytes of the new package in pieces that the old package's index does not have.
std::uint64_t new_bytes(const PackageIndex& old_index, const PackageIndex& new_index) {
    std::set<PieceHash> old_hashes;
    for (const IndexPiece& piece : old_index.pieces) old_hashes.insert(piece.hash);
    std::uint64_t bytes = 0;
    for (const IndexPiece& piece : new_index.pieces) {
        if (!old_hashes.contains(piece.hash)) bytes += piece.length;
    }
    return bytes;
}

// A release that edits a small file, adds and removes one, and changes a few bytes inside a
// large stored file costs about those files and the central directory, not the package.
TEST_F(PublishTest, AReleaseCostsOnlyItsChangedPieces) {
    const auto same_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto write = [&](const std::string& name, const std::string& content) {
        write_file(app_ / name, content);
        fs::last_write_time(app_ / name, same_time);
    };
    std::string large = noise(4 << 20, 11);
    write("launcher.py", "print('v1')\n");
    write("readme.txt", text(3000, 1));
    write("old.txt", text(2000, 2));
    write("big.bin", large);
    for (int i = 0; i < 50; ++i) write("lib/f" + std::to_string(i) + ".txt", text(4000, 10 + i));
    const auto settle_folders = [&] {
        for (const char* folder : {"", "lib"}) fs::last_write_time(app_ / folder, same_time);
    };
    settle_folders();
    pack(app_, tmp_ / "v1.zip");

    write("readme.txt", text(3000, 99));
    fs::remove(app_ / "old.txt");
    write("new.txt", text(2500, 3));
    large.replace(2 << 20, 1000, noise(1000, 12));
    write("big.bin", large);
    settle_folders();
    pack(app_, tmp_ / "v2.zip");

    const std::uint64_t changed =
        new_bytes(make_package_index(tmp_ / "v1.zip"), make_package_index(tmp_ / "v2.zip"));
    const std::uint64_t package = fs::file_size(tmp_ / "v2.zip");
    // The two texts deflated, the large file's changed chunks, the central directory.
    EXPECT_LT(changed, 2 * INDEX_CUT.max_chunk + 20000) << "of " << package;
    EXPECT_GT(changed, 0u);
}

// An index is taken only whole and consistent.
TEST(PackageIndex, RefusesAnyIndexThatIsNotWholeAndConsistent) {
    const PackageIndex index{100, sha256_of("x"), {{0, 60, {}}, {60, 40, {}}}};
    const std::string good = encode_package_index(index);
    ASSERT_EQ(decode_package_index(good), index);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string zero_piece = good;
    zero_piece[52] = zero_piece[53] = 0;  // the first piece's length
    std::string longer_count = good;
    longer_count[48] = 3;
    std::string short_length = good;
    short_length[8] = 99;
    std::string other_mark = good;
    other_mark[7] = '2';
    const std::vector<Case> cases = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a byte too many", good + "x"},
        {"another mark", other_mark},
        {"more pieces counted than given", longer_count},
        {"a piece of no bytes", zero_piece},
        {"pieces longer than the package", short_length},
        {"larger than a client reads", good + std::string(MAX_INDEX_BYTES, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode_package_index(c.bytes));
    }
}

// The index is served beside the package and names it; the package itself is what pack()
// writes, byte for byte, so a bootstrapper that knows nothing of the index installs it as ever.
TEST_F(PublishTest, ServesAnIndexNamingThePackageWhichStaysAsItWas) {
    write_file(app_ / "launcher.py", "print('indexed')\n");
    write_file(app_ / "data.txt", text(100000, 5));
    publish(app_, "1", web_);
    pack(app_, tmp_ / "packed.zip");
    EXPECT_EQ(read_file(package_), read_file(tmp_ / "packed.zip"));
    const std::optional<PackageIndex> index =
        decode_package_index(read_file(package_index_path(package_)));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->package_length, fs::file_size(package_));
    EXPECT_EQ(index->package_sha256, sha256_of(read_file(package_)));
}

}  // namespace
}  // namespace mossgate::publish
