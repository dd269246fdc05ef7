// Archives at the edge of what a package holds: tens of thousands of entries. The extraction
// must finish, report its progress at the usual places and keep its memory bounded: what it
// holds per entry is the reader's directory, never the entries' content or a list of reports.

#include <gtest/gtest.h>
#include <zip.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/install/extract.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace mossgate {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::read_file;
using test::TempDir;
using test::ZipBuilder;

// A value from /proc/self/status in KiB ("VmRSS", "VmHWM").
std::optional<std::int64_t> status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stoll(line.substr(key.size() + 1));
        }
    }
    return std::nullopt;
}

// Starts the peak resident size afresh at the current size (Linux 4.0 and later), after
// handing the memory that building the fixture freed back to the system, so that the
// extraction cannot hide its own growth in it.
bool reset_peak() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    clear_refs.flush();
    return static_cast<bool>(clear_refs);
}

struct Report {
    std::int64_t done;
    std::int64_t total;
    std::string detail;
    bool operator==(const Report&) const = default;
};

std::vector<Report> expected_reports(std::int64_t total) {
    std::vector<Report> reports{{0, total, "Подготовка распаковки..."}};
    for (std::int64_t index = 1; index <= total; ++index) {
        if (index == 1 || index % 10 == 0 || index == total) {
            reports.push_back(
                {index, total,
                 "Распаковка: " + std::to_string(index) + "/" + std::to_string(total)});
        }
    }
    return reports;
}

struct ArchiveShape {
    const char* name;
    int entries;
    int per_folder;  // entries in each folder of the archive
};

class ArchiveLimitsTest : public ::testing::TestWithParam<ArchiveShape> {};

// Tens of thousands of files cost the disk's journal far more than the extraction itself; a
// memory-backed folder, where there is one, keeps the case quick without changing what runs.
std::optional<std::string> memory_backed_temp() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
    if (const char* current = std::getenv("TMPDIR")) return current;
    return std::nullopt;
}

std::string entry_name(const ArchiveShape& shape, int index) {
    return "many/" + std::to_string(index / shape.per_folder) + "/" + std::to_string(index) +
           ".txt";
}

TEST_P(ArchiveLimitsTest, InstallsEveryEntryReportsProgressAndKeepsMemoryBounded) {
    if (test::running_under_wine()) {
        GTEST_SKIP() << "Wine creates files too slowly for 70,000 of them in the test's time; the "
                        "smaller extractions run the same code under Wine";
    }
    const ArchiveShape shape = GetParam();
    const EnvGuard temp("TMPDIR", memory_backed_temp());
    const TempDir dir;
    const fs::path zip = dir / "many.zip";
    {
        // A launcher beside the folder, as in a real package, so no top folder is unwrapped.
        ZipBuilder builder;
        builder.file("launcher.py", "print()");
        for (int index = 1; index < shape.entries; ++index) {
            builder.file(entry_name(shape, index), std::to_string(index));
        }
        builder.write(zip);
    }

    // Only the reports' count and a few samples are kept here, so that the test's own memory
    // does not grow with the archive either.
    const std::vector<Report> expected = expected_reports(shape.entries);
    std::size_t reports = 0;
    std::vector<std::string> mismatches;
    const bool measured = reset_peak();
    const std::optional<std::int64_t> before = status_kib("VmRSS");
    safe_extract_zip_with_progress(
        zip, dir / "app", [&](std::int64_t done, std::int64_t total, const std::string& detail) {
            const Report report{done, total, detail};
            if (reports >= expected.size() || !(report == expected[reports])) {
                if (mismatches.size() < 5) {
                    mismatches.push_back("report " + std::to_string(reports) + ": (" +
                                         std::to_string(done) + ", " + std::to_string(total) +
                                         ", " + detail + ")");
                }
            }
            ++reports;
        });
    const std::optional<std::int64_t> peak = status_kib("VmHWM");

    EXPECT_EQ(reports, expected.size());
    EXPECT_TRUE(mismatches.empty()) << mismatches.front();

    std::int64_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "app")) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, shape.entries);
    EXPECT_EQ(read_file(dir / "app" / "launcher.py"), "print()");
    for (const int index : {1, shape.entries / 2, shape.entries - 1}) {
        EXPECT_EQ(read_file(dir / "app" / entry_name(shape, index)), std::to_string(index));
    }
    EXPECT_FALSE(fs::exists(dir / "app_new"));

    if (!measured || !before || !peak) {
        GTEST_SKIP() << "the peak resident size cannot be measured here";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in its quarantine (up to 256 MiB), "
                    "which the allocations of this many entries fill; the other builds check "
                    "the bound";
#endif
    // The reader's directory costs a few hundred bytes an entry; a kibibyte an entry leaves
    // room for the allocator and nothing for content or reports kept per entry.
    const std::int64_t growth_kib = *peak - *before;
    EXPECT_LT(growth_kib, shape.entries) << "peak grew by " << growth_kib << " KiB";
    RecordProperty("peak_growth_kib", std::to_string(growth_kib));
}

// One entry larger than any buffer by three orders of magnitude: its content streams through
// a pool thread's bounded chunks and arrives whole. The source is a sparse file of
// zeros with marks at both ends, deflated at level 1, so the archive is made in moments.
TEST(ArchiveLimitsHugeEntry, StreamsThroughBoundedMemory) {
    const EnvGuard temp("TMPDIR", memory_backed_temp());
    const TempDir dir;
    constexpr std::uintmax_t kSize = (256U << 20) + 3;
    const fs::path source = dir / "huge.bin";
    {
        std::ofstream out(source, std::ios::binary);
        out << "HEAD";
    }
    fs::resize_file(source, kSize);
    {
        std::fstream out(source, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(kSize - 4));
        out << "TAIL";
    }
    const fs::path zip = dir / "huge.zip";
    {
        int code = 0;
        zip_t* archive = zip_open(path_to_utf8(zip).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(archive, nullptr);
        zip_source_t* data = zip_source_file(archive, path_to_utf8(source).c_str(), 0, -1);
        const zip_int64_t index = zip_file_add(archive, "huge.bin", data, 0);
        ASSERT_GE(index, 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        // An entry file beside it, as a package has; the huge entry then goes to a pool thread.
        static const char kLauncher[] = "print()";
        ASSERT_GE(zip_file_add(archive, "launcher.py",
                               zip_source_buffer(archive, kLauncher, sizeof kLauncher - 1, 0), 0),
                  0);
        ASSERT_EQ(zip_close(archive), 0);
    }
    fs::remove(source);

    std::vector<std::int64_t> done;
    const bool measured = reset_peak();
    const std::optional<std::int64_t> before = status_kib("VmRSS");
    safe_extract_zip_with_progress(
        zip, dir / "app",
        [&](std::int64_t d, std::int64_t, const std::string&) { done.push_back(d); });
    const std::optional<std::int64_t> peak = status_kib("VmHWM");

    EXPECT_EQ(done, (std::vector<std::int64_t>{0, 1, 2}));
    const fs::path result = dir / "app" / "huge.bin";
    ASSERT_EQ(fs::file_size(result), kSize);
    std::ifstream in(result, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    std::uintmax_t offset = 0;
    std::uintmax_t wrong = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i, ++offset) {
            const bool mark = offset < 4 || offset >= kSize - 4;
            const char expected = !mark        ? '\0'
                                  : offset < 4 ? "HEAD"[offset]
                                               : "TAIL"[offset - (kSize - 4)];
            wrong += chunk[static_cast<std::size_t>(i)] != expected ? 1 : 0;
        }
    }
    EXPECT_EQ(offset, kSize);
    EXPECT_EQ(wrong, 0U);

    if (!measured || !before || !peak) {
        GTEST_SKIP() << "the peak resident size cannot be measured here";
    }
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own bookkeeping grows by some 44 MiB while the gigabyte "
                    "passes; the other builds check the bound";
#endif
    // Buffers and zlib's state for each thread of the pool come to about a MiB; the address
    // sanitizer's shadow memory multiplies that. Holding even a sixteenth of the content would
    // show.
    EXPECT_LT(*peak - *before, 16 * 1024) << "peak grew by " << *peak - *before << " KiB";
}

INSTANTIATE_TEST_SUITE_P(ManyEntries, ArchiveLimitsTest,
                         ::testing::Values(ArchiveShape{"SeventyThousandInFolders", 70000, 1000}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace mossgate
