// The package a folder becomes: its entries, their order, methods, CRCs and attributes.
#include "tools/publish_fixture.hpp"

#include <zlib.h>

#include <chrono>

#include "tools/publish/package_writer.hpp"

namespace mossgate::publish {
namespace {

// Entries sort by the bytes of their UTF-8 names: 'Z' (0x5A) comes before 'a' (0x61), and the
// Cyrillic names, whose bytes lie above 0x7F, come last. A folder's entry stands just before what
// it holds, because its name with the slash is a prefix of theirs.
TEST_F(PublishTest, PackageHoldsTheAppFolderAtItsTopLevelInSortedOrder) {
    // The length 14 counts the 13 bytes written here and the literal's own terminator. Without it
    // the constructor would stop at the leading NUL and give an empty string.
    const std::string binary("\0\x01\xff\xfe payload\0", 14);
    const std::string compressible(200000, 'a');
    // Deliberately not in name order: the archive's order must not depend on creation order.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"lib/util.py", "def util(): pass\n"}, {"данные/отчёт.txt", "привет"},
        {"launcher.py", "print('started')\n"}, {"lib/deep/data.bin", binary},
        {"alpha.txt", compressible},           {"Zeta.txt", "upper case sorts first"},
    };
    for (const auto& [name, content] : files) write_file(app_ / path_from_utf8(name), content);
    // No file path implies this folder, so "empty/" appears only if folders get entries of their
    // own.
    fs::create_directories(app_ / "empty");

    const PublishSummary summary = publish(app_, "1.0", web_);

    const std::vector<std::string> expected_names = {
        "Zeta.txt",  "alpha.txt",         "empty/",      "launcher.py", "lib/",
        "lib/deep/", "lib/deep/data.bin", "lib/util.py", "данные/",     "данные/отчёт.txt",
    };
    const auto entries = read_package(package_);
    EXPECT_EQ(names_of(entries), expected_names);
    // Folders count as entries too: six files and four folders make 10.
    EXPECT_EQ(summary.entry_count, expected_names.size());
    EXPECT_EQ(summary.package, package_);
    EXPECT_EQ(summary.package_bytes, fs::file_size(package_));
    // The bound is 20000 bytes. The other files are a few dozen bytes each, so only compressing
    // alpha.txt gets below it.
    EXPECT_LT(fs::file_size(package_), compressible.size() / 10) << "files must be deflated";

    // Lookups go through at(), which throws for an entry that was never written to the folder.
    const std::map<std::string, std::string> expected_content(files.begin(), files.end());
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        if (entry.name.back() == '/') {
            EXPECT_EQ(entry.content, "");
        } else {
            EXPECT_EQ(entry.content, expected_content.at(entry.name));
            // Deflate does not shrink the short files: they are stored.
            EXPECT_EQ(entry.method, entry.name == "alpha.txt" ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
        }
    }
}

// A package over the bound every client downloads is refused where it is written, so that
// neither --pack nor a publish from a folder hands it on.
TEST_F(PublishTest, APackageOverTheClientsBoundIsNotWritten) {
    write_file(app_ / "launcher.py", text(50000, 1));
    const std::vector<PackageEntry> entries = entries_to_pack(app_, tmp_.path());
    // With 0 as the bound the write goes through, which yields the real size for the two bounded
    // writes below.
    write_package(entries, tmp_ / "sized.zip", 0);
    const std::uint64_t size = fs::file_size(tmp_ / "sized.zip");

    // The bound is inclusive: a package of exactly that many bytes is written, and the bound
    // leaves no trace in its bytes.
    write_package(entries, tmp_ / "exactly.zip", size);
    EXPECT_EQ(read_file(tmp_ / "exactly.zip"), read_file(tmp_ / "sized.zip"));
    try {
        // One byte less must throw. ADD_FAILURE is reached only when it does not, and the whole
        // message is compared, both numbers included.
        write_package(entries, tmp_ / "over.zip", size - 1);
        ADD_FAILURE() << "wrote a package over the bound";
    } catch (const PublishError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "the package is " + std::to_string(size) + " bytes, more than the " +
                      std::to_string(size - 1) +
                      " bytes bootstrappers download (MOSSGATE_MAX_PACKAGE_BYTES): every "
                      "player would refuse it");
    }
}

// One file to publish and the compression method its entry must come back with.
struct MethodCase {
    const char* name;
    std::string content;
    zip_uint16_t method;
};

TEST_F(PublishTest, DeflatesWhatShrinksAndStoresTheRestWithTheRightCrcs) {
    // The last case is 4 MiB with only its first MiB incompressible, so a choice made from that
    // beginning alone would store it and fail here.
    const std::vector<MethodCase> cases = {
        {"empty.txt", "", ZIP_CM_STORE},
        {"launcher.py", "print()", ZIP_CM_STORE},
        {"noise.bin", noise(1 << 20, 1), ZIP_CM_STORE},
        {"noise_large.bin", noise(12 << 20, 2), ZIP_CM_STORE},  // past the first judgement
        {"text.txt", text(1 << 20, 0), ZIP_CM_DEFLATE},
        {"text_large.txt", text(12 << 20, 1), ZIP_CM_DEFLATE},
        // Incompressible at first, then text: deflate still shrinks the whole.
        {"noise_then_text.bin", noise(1 << 20, 3) + text(3 << 20, 2), ZIP_CM_DEFLATE},
    };
    for (const MethodCase& c : cases) write_file(app_ / c.name, c.content);

    publish(app_, "1", web_);

    // The pointers refer into `cases`, which is const and outlives the map, so they stay valid.
    std::map<std::string, const MethodCase*> expected;
    for (const MethodCase& c : cases) expected[c.name] = &c;
    for (const ReadEntry& entry : read_package(package_)) {
        SCOPED_TRACE(entry.name);
        const MethodCase& c = *expected.at(entry.name);
        EXPECT_EQ(entry.method, c.method);
        // Comparing inside EXPECT_TRUE keeps megabytes of binary out of the failure message.
        EXPECT_TRUE(entry.content == c.content);
        // The expected CRC is computed from the original content, not from the archive. Zero is
        // the starting value and also the result for the empty file.
        EXPECT_EQ(entry.crc, crc32(0, reinterpret_cast<const Bytef*>(c.content.data()),
                                   static_cast<uInt>(c.content.size())));
    }
}

// Many entries, mixed, so that every thread compresses some: the archive keeps the sorted
// order and every entry its own content.
TEST_F(PublishTest, ManyEntriesKeepTheirOrderAndContentAcrossThreads) {
    std::map<std::string, std::string> files;
    // Since 7 and 3 share no factor, each folder gets both noise and text. For example, i = 10
    // gives "d3/f10" with 5000 + 10 * 4001 = 45010 bytes of text.
    for (int i = 0; i < 300; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        files[name] = i % 3 == 0 ? noise(static_cast<std::size_t>(1000 + i * 37),
                                         static_cast<std::uint32_t>(i))
                                 : text(static_cast<std::size_t>(5000 + i * 4001), i);
    }
    files["launcher.py"] = "print()";
    for (const auto& [name, content] : files) write_file(app_ / name, content);

    publish(app_, "1", web_);

    std::vector<std::string> expected_names;
    for (const auto& [name, content] : files) {
        // For "launcher.py" find() returns npos, and adding 1 wraps to 0, so the folder is empty
        // and no folder entry is expected.
        const std::string folder = name.substr(0, name.find('/') + 1);
        // The map iterates in name order, so a folder's files are adjacent and its entry is due
        // when the previous name lies outside it: after "d0/f98" comes "d1/f1", which first adds
        // "d1/".
        if (folder != "" &&
            (expected_names.empty() || expected_names.back().rfind(folder, 0) != 0)) {
            expected_names.push_back(folder);
        }
        expected_names.push_back(name);
    }
    const auto entries = read_package(package_);
    EXPECT_EQ(names_of(entries), expected_names);
    for (const ReadEntry& entry : entries) {
        // Folder entries are not keys of `files`, so at() would throw for them.
        if (entry.name.back() != '/') {
            EXPECT_TRUE(entry.content == files.at(entry.name)) << entry.name;
        }
    }
}

TEST_F(PublishTest, EitherEntryFileMakesAStartablePackage) {
    for (const std::string entry_file : {"MossgateApp.exe", "launcher.py"}) {
        SCOPED_TRACE(entry_file);
        // A fresh folder for each round leaves the entry file alone in the package, so neither
        // name can lean on the other.
        TempDir dir;
        write_file(dir / "app" / entry_file, "entry");
        publish(dir / "app", "1", dir / "www");
        EXPECT_EQ(names_of(read_package(dir / "www" / "mossgate" / "mg-app.zip")),
                  std::vector<std::string>{entry_file});
    }
}

// The same folder packed twice, at different moments, into different files.
TEST_F(PublishTest, APackageDependsOnlyOnTheFolder) {
    write_file(app_ / "launcher.py", "print()");
    write_file(app_ / "lib" / "big.txt", text(1 << 20, 3));  // deflated ahead of time
    write_file(app_ / "lib" / "small.bin", "xy");            // stored as it is
    fs::create_directories(app_ / "empty");
    // The executable bit is set so that the mode check below can show it does not reach the
    // archive.
    fs::permissions(app_ / "launcher.py", fs::perms::owner_exec, fs::perm_options::add);
    // An even second: what the archive's time fields hold exactly.
    const auto folder_time = fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000)));
    // The times are set after the files are written, because creating a file in a folder changes
    // that folder's time.
    for (const char* folder : {"lib", "empty"}) fs::last_write_time(app_ / folder, folder_time);

    pack(app_, tmp_ / "first.zip");
    pack(app_, tmp_ / "second.zip");
    EXPECT_EQ(read_file(tmp_ / "first.zip"), read_file(tmp_ / "second.zip"));

    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(path_to_utf8(tmp_ / "first.zip").c_str(), ZIP_RDONLY, &code));
    ASSERT_TRUE(archive);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive.get(), 0));
    for (zip_uint64_t i = 0; i < count; ++i) {
        const std::string name = zip_get_name(archive.get(), i, 0);
        SCOPED_TRACE(name);
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive.get(), i, 0, &stat), 0);
        const bool folder = name.back() == '/';
        if (folder) {
            // The file clock may count from another epoch than the system clock, so the time is
            // converted before it is compared with the archive's time_t.
            EXPECT_EQ(stat.mtime, std::chrono::system_clock::to_time_t(
                                      std::chrono::file_clock::to_sys(folder_time)));
        }
        // Every file alike, whether deflated ahead of time, stored or executable.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes), 0);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX);
        // For entries marked as Unix, the upper 16 bits hold the mode: 040755 is a directory with
        // rwxr-xr-x, 0100644 a regular file with rw-r--r--, which launcher.py gets as well.
        EXPECT_EQ(attributes >> 16, folder ? 040755u : 0100644u);
    }
}

}  // namespace
}  // namespace mossgate::publish
