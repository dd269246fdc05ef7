/*
 * Checks how a package is unpacked into a staging folder and put in the place of the installed
 * application, which entry names are refused, and that written data is flushed before the rename
 * that makes it count. Most tests build a small archive with ZipBuilder, some patch its bytes
 * afterwards, and then call the extraction through the Extract fixture and compare folders as Tree
 * maps. The fixture collects the progress reports, and its failure helper also demands that the
 * whole temporary folder looks as it did before the call. The tables of cases derive from the same
 * fixture. The last part records system calls instead and compares their order.
 */
#include "bootstrap/install/extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/windows_names.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

#include "bootstrap/install/install_state.hpp"
#include "bootstrap/update/download.hpp"
#include "support/file_call_recorder.hpp"
#include "support/http_server.hpp"

#ifdef _WIN32
#include "bootstrap/shared/system_path.hpp"
#endif

namespace mossgate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::replace_bytes;
using test::TempDir;
using test::write_file;
using test::ZipBuilder;

// relative path -> content, "<dir>" or "<link>"
using Tree = std::map<std::string, std::string>;

// A missing root gives the same empty tree as an empty folder, and the root itself gets no entry.
Tree tree(const fs::path& root) {
    Tree result;
    if (!fs::exists(root)) return result;
    // By default the iterator does not enter linked folders, so files behind a link do not show up
    // as part of the tree.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // generic_u8string: a narrow string would pass through the ANSI code page on Windows.
        const std::u8string relative = entry.path().lexically_relative(root).generic_u8string();
        // A u8string does not convert to a string, so the bytes are copied one by one and stay
        // UTF-8.
        const std::string name(relative.begin(), relative.end());
        // The link test has to come first: is_directory() follows links, so a link to a folder
        // would otherwise be noted as a folder.
        if (entry.is_symlink()) {
            result[name] = "<link>";
        } else if (entry.is_directory()) {
            result[name] = "<dir>";
        } else {
            result[name] = read_file(entry.path());
        }
    }
    return result;
}

// One call of the progress callback. The comparison operator lets a test compare the whole
// sequence of reports at once.
struct Report {
    std::int64_t done;
    std::int64_t total;
    std::string detail;
    bool operator==(const Report&) const = default;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it in failure messages and
// parameter listings, where it would otherwise print raw bytes. The case tables below have one
// each for the same reason.
void PrintTo(const Report& r, std::ostream* os) {
    *os << "(" << r.done << ", " << r.total << ", " << r.detail << ")";
}

// False for a null pointer and for other types. The catch is by reference, so types derived from
// Error count as well.
template <typename Error>
bool is_a(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const Error&) {
        return true;
    } catch (...) {
    }
    return false;
}

// The failure's text when it is an Error; a test failure otherwise.
template <typename Error>
std::string text_of(const std::exception_ptr& failure) {
    try {
        // A null pointer throws nothing and ends in the empty text without a test failure of its
        // own; run_expecting_failure has already added one by then.
        if (failure) std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected kind of failure: " << error.what();
    }
    return {};
}

class Extract : public ::testing::Test {
  protected:
    // No archive built here contains old.txt, so finding it after a successful run would mean that
    // the new files were laid over the old folder instead of replacing it.
    void install_old_app() {
        write_file(app / "old.txt", "old");
        write_file(app / "launcher.py", "old launcher");
    }

    // The layouts below need no entry file; the entry rule has tests of its own.
    void run(const ContentCheck& check = [](const fs::path&) {}) {
        safe_extract_zip_with_progress(
            zip, app,
            [this](std::int64_t done, std::int64_t total, const std::string& detail) {
                // The report is stored before the hook runs, so a hook that throws still leaves
                // its own report on the list.
                reports.push_back({done, total, detail});
                if (on_report) on_report(done);
            },
            check, threads);
    }

    // A failed call leaves no trace: nothing outside staging, the target untouched, staging
    // gone, so the whole temporary folder looks as it did before.
    std::exception_ptr run_expecting_failure(const ContentCheck& check = [](const fs::path&) {}) {
        // The snapshot covers the archive, the old application and anything else the test
        // prepared, so a stray file beside the cache folder is noticed as well as a changed one
        // inside it.
        const Tree before = tree(dir.path());
        try {
            run(check);
        } catch (...) {
            EXPECT_EQ(tree(dir.path()), before);
            return std::current_exception();
        }
        ADD_FAILURE() << "no failure";
        return nullptr;
    }

    // Declared before the paths, because members are initialised in this order and the paths are
    // built from it.
    TempDir dir;
    fs::path cache = dir / "cache";
    fs::path app = dir / "cache/app";
    // The extraction is given only the archive and the target, so this name and the next must
    // match the ones it makes from the target's name.
    fs::path staging = dir / "cache/app_new";
    fs::path backup = dir / "cache/app_old";
    fs::path zip = dir / "package.zip";
    std::vector<Report> reports;
    // Empty unless a test sets it, either to look at the disk in the middle of a run or to throw
    // from the progress callback.
    std::function<void(std::int64_t)> on_report;
    // More than this machine may have, so that entries really are written side by side.
    unsigned threads = 4;
};

// --- What lands in the application folder --------------------------------------------------

struct Layout {
    const char* label;
    std::function<void(ZipBuilder&)> entries;
    // Paths are relative to the application folder and folders count too: lib/x.py needs an entry
    // for lib beside its own.
    Tree expected;
};

void PrintTo(const Layout& c, std::ostream* os) {
    *os << c.label;
}

// WithParamInterface adds GetParam() to a fixture that already derives from Test, so each row gets
// a fresh temporary folder and the helpers of Extract.
class ExtractLayout : public Extract, public ::testing::WithParamInterface<Layout> {};

TEST_P(ExtractLayout, ReplacesTheApplicationFolderWhole) {
    install_old_app();
    ZipBuilder builder;
    GetParam().entries(builder);
    builder.write(zip);

    run();

    EXPECT_EQ(tree(app), GetParam().expected);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(backup));
    // Builds the same tree as seen from the cache folder: lib/x.py becomes app/lib/x.py, and app
    // itself is added. An extra name in the cache folder makes the two maps differ.
    EXPECT_EQ(tree(cache), [&] {
        Tree all;
        for (const auto& [name, value] : GetParam().expected) all["app/" + name] = value;
        all["app"] = "<dir>";
        return all;
    }()) << "nothing beside the application folder";
}

// The product wraps at 32 bits, so the digits vary from one number to the next. The loop ends once
// the text has at least 1048579 bytes, three more than 1 MiB.
const std::string kBig = [] {
    std::string text;
    for (std::uint32_t i = 0; text.size() < 1024 * 1024 + 3; ++i) {
        text += std::to_string(i * 2654435761u);
    }
    return text;
}();

// Text that deflate shrinks, a few hundred KiB: big enough to keep a thread busy a while.
const std::string kBigText = [] {
    std::string text;
    for (std::uint32_t i = 0; text.size() < 300 * 1024; ++i)
        text += "word" + std::to_string(i % 977);
    return text;
}();

// A top folder is dropped only when the whole archive lies under it, and only one level goes:
// a/b/c.txt gives b/c.txt, while readme.txt beside pkg/ keeps pkg. Names are judged after their
// dots are resolved. Staging is cache/app_new, so ../app_new/c.txt leaves it, comes back and lands
// as c.txt, and sub/../a.txt lands as a.txt without a folder sub. A symlink entry becomes a plain
// file whose content is the link's target, so no link reaches the disk.
INSTANTIATE_TEST_SUITE_P(
    Archives, ExtractLayout,
    ::testing::Values(
        Layout{"no_entries", [](ZipBuilder&) {}, {}},
        Layout{"only_files",
               [](ZipBuilder& z) { z.file("launcher.py", "L").file("data.bin", "D"); },
               {{"launcher.py", "L"}, {"data.bin", "D"}}},
        Layout{"top_folder_with_its_entry",
               [](ZipBuilder& z) {
                   z.directory("pkg/").file("pkg/launcher.py", "L").file("pkg/lib/x.py", "X");
               },
               {{"launcher.py", "L"}, {"lib", "<dir>"}, {"lib/x.py", "X"}}},
        Layout{"top_folder_without_its_entry",
               [](ZipBuilder& z) { z.file("pkg/launcher.py", "L").file("pkg/lib/x.py", "X"); },
               {{"launcher.py", "L"}, {"lib", "<dir>"}, {"lib/x.py", "X"}}},
        Layout{"unwraps_one_level_only",
               [](ZipBuilder& z) { z.file("a/b/c.txt", "C"); },
               {{"b", "<dir>"}, {"b/c.txt", "C"}}},
        Layout{"empty_top_folder", [](ZipBuilder& z) { z.directory("pkg/"); }, {}},
        Layout{"top_folder_and_a_file_beside_it",
               [](ZipBuilder& z) { z.file("pkg/launcher.py", "L").file("readme.txt", "R"); },
               {{"pkg", "<dir>"}, {"pkg/launcher.py", "L"}, {"readme.txt", "R"}}},
        Layout{"two_top_folders",
               [](ZipBuilder& z) { z.file("a/x", "X").file("b/y", "Y"); },
               {{"a", "<dir>"}, {"a/x", "X"}, {"b", "<dir>"}, {"b/y", "Y"}}},
        Layout{"parent_component_inside",
               [](ZipBuilder& z) { z.file("sub/../a.txt", "A").file("b.txt", "B"); },
               {{"a.txt", "A"}, {"b.txt", "B"}}},
        Layout{"climbs_out_and_back_into_staging",
               [](ZipBuilder& z) { z.file("../app_new/c.txt", "C").file("d.txt", "D"); },
               {{"c.txt", "C"}, {"d.txt", "D"}}},
        Layout{"directory_entry_dot",
               [](ZipBuilder& z) { z.directory("./").file("f.txt", "F"); },
               {{"f.txt", "F"}}},
        Layout{"directory_entry_back_to_staging",
               [](ZipBuilder& z) { z.directory("sub/../").file("f.txt", "F"); },
               {{"f.txt", "F"}}},
        Layout{
            "symlink_entry_becomes_a_file",
            [](ZipBuilder& z) { z.symlink("link", "../../outside.txt").file("launcher.py", "L"); },
            {{"link", "../../outside.txt"}, {"launcher.py", "L"}}},
        Layout{"cyrillic_names",
               [](ZipBuilder& z) { z.file("данные/файл.txt", "Ф").file("запуск.py", "З"); },
               {{"данные", "<dir>"}, {"данные/файл.txt", "Ф"}, {"запуск.py", "З"}}},
        Layout{"deflated_content_over_many_chunks",
               [](ZipBuilder& z) { z.file("big.bin", kBig, true).file("small.txt", "s", true); },
               {{"big.bin", kBig}, {"small.txt", "s"}}}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(Extract, LaterEntryOfTheSameNameWins) {
    // libzip will not write two entries of one name, so the second name is patched in.
    ZipBuilder().file("dup1.txt", "first").file("dup2.txt", "second").write(zip);
    // Both names have eight characters, so the patch moves nothing and the archive's lengths and
    // offsets stay valid.
    replace_bytes(zip, "dup2.txt", "dup1.txt");

    run();

    EXPECT_EQ(tree(app), (Tree{{"dup1.txt", "second"}}));
}

// Repeated names, and files and folders on one path, spread over the pool's threads: each keeps
// the order of the archive. Names are written distinct and patched to their final spelling.
TEST_F(Extract, EntriesOnOnePathKeepTheirOrderAcrossThreads) {
    // Each path's earlier entries are large and its last one small, right behind the one before
    // it, so that without the order the small one would end first and be overwritten.
    std::string large;
    while (large.size() < 8 * 1024 * 1024) large += kBigText;
    ZipBuilder builder;
    // Entries 5, 40 and 41 end up as dupXX.txt, 50 and 51 as DirXX/f.txt, and the other 55 are
    // small files under pad. The repeats lie both far apart and side by side.
    for (int i = 0; i < 60; ++i) {
        // Two digits for each number keep a name as long as its final spelling: 5 gives dup05.txt,
        // which dupXX.txt can replace byte for byte.
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        if (i == 5 || i == 40 || i == 41) {
            builder.file("dup" + n + ".txt", i == 41 ? "content 41" : large + n, true);
        } else if (i == 50 || i == 51) {
            builder.file("Dir" + n + "/f.txt", i == 51 ? "in the folder 51" : large, true);
        } else {
            builder.file("pad/" + n + ".txt", n);
        }
    }
    builder.write(zip);
    for (const char* n : {"05", "40", "41"}) {
        replace_bytes(zip, std::string("dup") + n + ".txt", "dupXX.txt");
    }
    replace_bytes(zip, "Dir50/", "DirXX/");
    replace_bytes(zip, "Dir51/", "DirXX/");

    run();

    const Tree result = tree(app);
    EXPECT_EQ(result.at("dupXX.txt"), "content 41");
    EXPECT_EQ(result.at("DirXX/f.txt"), "in the folder 51");
    // One dup file, DirXX with its file, the folder pad and its 55 files make 59 paths.
    EXPECT_EQ(result.size(), 1 + 2 + 1 + 55U);
    // Progress counts the archive's entries, repeated ones included, so it ends at 60 although
    // fewer paths exist.
    EXPECT_EQ(reports.back(), (Report{60, 60, "Распаковка: 60/60"}));
}

// While entries after it are being written on other threads, an early damaged entry is the
// failure reported, with the reports before it and none after, and no trace is left.
TEST_F(Extract, EarlyFailureWinsOverLaterEntriesWrittenMeanwhile) {
    install_old_app();
    ZipBuilder builder;
    builder.file("a.txt", "first").file("b.txt", "GOOD-CONTENT");
    for (int i = 0; i < 40; ++i) builder.file("later/" + std::to_string(i), kBigText, true);
    builder.file("c.txt", "never reported");
    builder.write(zip);
    // The content is added without the deflate argument, so its text stands in the archive as it
    // is. The replacement has the same 12 bytes in length but no longer matches the checksum
    // stored for the entry.
    replace_bytes(zip, "GOOD-CONTENT", "BAD!-CONTENT");

    const auto failure = run_expecting_failure();

    EXPECT_EQ(text_of<std::runtime_error>(failure), "CRC error");
    // The total is 2 + 40 + 1 = 43 entries. The opening report and the one for a.txt remain; b.txt
    // is second in order, so nothing after it is reported even if it was written.
    EXPECT_EQ(reports, (std::vector<Report>{{0, 43, "Подготовка распаковки..."},
                                            {1, 43, "Распаковка: 1/43"}}));
}

TEST_F(Extract, ClearsStaleStagingAndBackupFolders) {
    install_old_app();
    write_file(staging / "junk/left.txt", "from an interrupted run");
    write_file(backup / "previous.txt", "older still");
    ZipBuilder().file("launcher.py", "new").write(zip);

    run();

    EXPECT_EQ(tree(cache), (Tree{{"app", "<dir>"}, {"app/launcher.py", "new"}}));
}

TEST_F(Extract, FirstInstallCreatesTheCacheFolder) {
    ZipBuilder().file("pkg/launcher.py", "new").write(zip);
    // This test skips install_old_app(), so the parent of the target does not exist and the
    // extraction has to create it.
    ASSERT_FALSE(fs::exists(cache));

    run();

    EXPECT_EQ(tree(cache), (Tree{{"app", "<dir>"}, {"app/launcher.py", "new"}}));
}

// --- Entry names ---------------------------------------------------------------------------

struct NameCase {
    const char* label;
    std::string stored;  // bytes in the archive
    // Whether the entry carries the zip flag that marks its name as UTF-8; an entry without it is
    // read as code page 437.
    bool utf8_flag;
    std::string expected;  // UTF-8 file name on disk
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class ExtractNames : public Extract, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ExtractNames, DecodesAsTheZipStandardSays) {
    const NameCase& c = GetParam();
    if (c.utf8_flag) {
        ZipBuilder().file(c.stored, "N").file("other.txt", "O").write(zip);
    } else {
        // An ASCII placeholder of the same length is written without the flag, then patched.
        const std::string placeholder(c.stored.size(), 'Q');
        ZipBuilder().file(placeholder, "N").file("other.txt", "O").write(zip);
        // The lengths agree in bytes, not in letters: the box drawing name has three bytes and
        // .txt, so seven letters Q make room for it.
        replace_bytes(zip, placeholder, c.stored);
    }

    run();

    EXPECT_EQ(tree(app), (Tree{{c.expected, "N"}, {"other.txt", "O"}}));
}

// The flag alone decides. Byte 8E is Ä in code page 437, while the bytes C3 84, which would be Ä
// in UTF-8, come out as ├ and ä when the flag is missing.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ExtractNames,
    ::testing::Values(NameCase{"flagged_utf8", "Äpfel.txt", true, "Äpfel.txt"},
                      NameCase{"cp437_umlaut",
                               "\x8E"
                               "pfel.txt",
                               false, "Äpfel.txt"},
                      NameCase{"cp437_box_drawing", "\xC9\xCD\xBB.txt", false, "╔═╗.txt"},
                      // Unflagged bytes that happen to form UTF-8 are still code page 437.
                      NameCase{"unflagged_utf8_bytes", "\xC3\x84.txt", false, "├ä.txt"}),
    [](const auto& p) { return std::string(p.param.label); });

// --- Progress reports ----------------------------------------------------------------------

struct ReportCase {
    int entries;
    // The done values expected after the opening report of 0, which each run gives.
    std::vector<std::int64_t> done;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.entries << " entries";
}

class ExtractReports : public Extract, public ::testing::WithParamInterface<ReportCase> {};

// A report is due after the first entry, after each tenth and after the last: 25 entries give 1,
// 10, 20 and 25. With 30 entries the last is also a tenth and is still reported once.
TEST_P(ExtractReports, FirstEveryTenthAndLast) {
    const ReportCase& c = GetParam();
    ZipBuilder builder;
    for (int i = 1; i <= c.entries; ++i) builder.file("f" + std::to_string(i), "x");
    builder.write(zip);
    // An empty archive is announced with a total of 1 instead of 0, and the opening report stays
    // the only one.
    const std::int64_t total = c.entries == 0 ? 1 : c.entries;
    std::vector<Report> expected{{0, total, "Подготовка распаковки..."}};
    for (const std::int64_t done : c.done) {
        expected.push_back(
            {done, total, "Распаковка: " + std::to_string(done) + "/" + std::to_string(total)});
    }

    // The sequence must not depend on the number of threads. Both runs share one fixture, so the
    // list is cleared in between, and the second run replaces the application folder made by the
    // first.
    for (const unsigned pool : {1U, 4U}) {
        threads = pool;
        reports.clear();
        run();
        EXPECT_EQ(reports, expected) << pool << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExtractReports,
                         ::testing::Values(ReportCase{0, {}}, ReportCase{1, {1}},
                                           ReportCase{9, {1, 9}}, ReportCase{25, {1, 10, 20, 25}},
                                           ReportCase{30, {1, 10, 20, 30}}),
                         [](const auto& p) {
                             return std::to_string(p.param.entries) + "_entries";
                         });

// --- Refused paths -------------------------------------------------------------------------

struct BadName {
    const char* label;
    // A function instead of a string, because one row needs a path inside the temporary folder,
    // which is known only once the test runs.
    std::function<std::string(const TempDir&)> name;
};

void PrintTo(const BadName& c, std::ostream* os) {
    *os << c.label;
}

class ExtractRejects : public Extract, public ::testing::WithParamInterface<BadName> {};

TEST_P(ExtractRejects, DangerousPathBeforeWritingIt) {
    install_old_app();
    const std::string name = GetParam().name(dir);
    // The good entry in front puts a file into staging, so the failure at the bad name also has
    // something to clean up.
    ZipBuilder().file("first.txt", "1").file(name, "evil").file("last.txt", "3").write(zip);

    const auto failure = run_expecting_failure();

    EXPECT_EQ(text_of<BootstrapError>(failure), "Опасный путь в архиве: " + name);
    // The two are the opening report and the one for first.txt.
    EXPECT_EQ(reports.size(), 2U) << "failed at the second entry";
}

// The names are resolved from staging, cache/app_new. So ../app_new2/x leads to cache/app_new2/x,
// whose text begins like the staging path although it lies outside, and a bare comparison of
// prefixes would let it pass. In sub/../../../outside.txt the first step back cancels sub and the
// other two climb to the temporary folder. The name ../ is the cache folder itself.
INSTANTIATE_TEST_SUITE_P(
    Names, ExtractRejects,
    ::testing::Values(
        BadName{"parent_folder", [](const TempDir&) { return "../outside.txt"; }},
        BadName{"into_the_target", [](const TempDir&) { return "../app/launcher.py"; }},
        BadName{"sibling_with_staging_prefix", [](const TempDir&) { return "../app_new2/x"; }},
        BadName{"deeper_climb", [](const TempDir&) { return "sub/../../../outside.txt"; }},
        BadName{"rooted", [](const TempDir&) { return "/x.txt"; }},
        // A rooted name that points somewhere writable, so a wrong answer would show up.
        BadName{"rooted_into_reach",
                [](const TempDir& d) { return path_to_utf8(d / "rooted.txt"); }},
        BadName{"parent_folder_itself", [](const TempDir&) { return "../"; }}),
    [](const auto& p) { return std::string(p.param.label); });

// The function takes nothing but the name, so these rows run on each system, unlike the extraction
// of such names further down. A device name counts in either letter case, in a subfolder and with
// an extension, but has to be the whole base name: console.txt and COM10 pass. A dot or space at
// the end is refused for a folder in the middle of the path too.
TEST(RefusedOnWindows, JudgesTheNameByItsTextAlone) {
    const std::pair<const char*, bool> cases[] = {
        {"launcher.py", false},
        {"data/a.txt", false},
        {"sub\\a.txt", false},
        {"dir\\", false},
        {"../outside.txt", false},  // the path rule's business
        {"Иван/данные.txt", false},
        {"console.txt", false},
        {"COM10", false},
        {"/x.txt", true},
        {"\\x.txt", true},
        {"\\\\host\\share\\x", true},
        {"//host/share/x", true},
        {"C:x.txt", true},
        {"C:\\x.txt", true},
        {"a.txt:stream", true},
        {"CON", true},
        {"sub/nul.txt", true},
        {"aux.txt", true},
        {"Com1.log", true},
        {"lpt9", true},
        {"dot.", true},
        {"folder./x", true},
        {"space ", true},
        {"a|b", true},
        {"what?", true},
        {"tab\tname", true},
    };
    for (const auto& [name, refused] : cases) {
        EXPECT_EQ(refused_on_windows(name), refused) << name;
    }
}

TEST(RefusedOnWindows, DevicesShortNamesAndOverlongComponents) {
    const std::string emoji = "\xF0\x9F\x99\x82";  // two UTF-16 units
    // Lengths count in UTF-16 units for each component, with 255 as the most allowed. These 127
    // emoji make 254 units and pass; one more makes 256 and is refused, although both strings hold
    // fewer than 255 characters. Two components of 255 units in one path pass, since each is
    // measured alone.
    std::string emoji_127;
    for (int i = 0; i < 127; ++i) emoji_127 += emoji;
    // A name is refused as a short name when it fits the 8.3 shape: a base of up to eight
    // characters ending in a tilde and digits, then at most one extension of up to three.
    // LONGLA~1.EXE and ab~12345.txt fit; longname~1.txt has a base of ten and passes. The
    // superscript digits ¹ and ³ make a port name just as plain digits do, but ⁴ does not.
    const std::pair<std::string, bool> cases[] = {
        {"CONIN$", true},
        {"sub/conout$.txt", true},
        {"CONIN", false},
        {"COM0", true},
        {"COM\xC2\xB9", true},       // COM¹
        {"lpt\xC2\xB3.txt", true},   // lpt³.txt
        {"COM\xE2\x81\xB4", false},  // COM⁴ names no device
        {"LPT\xC2\xB9\xC2\xB9", false},
        {"LONGLA~1.EXE", true},
        {"data/progra~1", true},
        {"ab~12345.txt", true},
        {"~1", true},
        {"a~b.txt", false},         // no digit after the tilde
        {"longname~1.txt", false},  // base of ten characters
        {"name~1.json", false},     // extension of four
        {"v~1.2.txt", false},       // two dots: no 8.3 shape
        {"имя~1.txt", true},
        {std::string(255, 'a'), false},
        {std::string(256, 'a'), true},
        {"top/" + std::string(256, 'a') + "/x", true},
        {std::string(255, 'a') + "/" + std::string(255, 'b'), false},
        {emoji_127, false},  // 254 units
        {emoji_127 + emoji, true},
        {std::string(127, 'a') + "\xD0\x96", false},  // a Cyrillic letter is one unit
    };
    for (const auto& [name, refused] : cases) {
        EXPECT_EQ(refused_on_windows(name), refused) << name;
    }
}

TEST_F(Extract, PathsLongerThanTheOldWindowsLimitInstall) {
    // Each round adds 33 characters. Nine rounds give 297, so a tenth is needed and the folders
    // come to 330.
    std::string name;
    while (name.size() < 300) name += "a_folder_with_a_rather_long_name/";
    name += "file.txt";
    ZipBuilder().file(name, "deep").write(zip);
    run();
    // The path measured here still has the top folder, which the installed one loses. Without it
    // 338 - 33 = 305 characters remain below the application folder, so the installed path is over
    // 260 as well.
    EXPECT_GT(path_to_utf8(app / name).size(), 260u);
    // The single top folder is unwrapped.
    EXPECT_EQ(read_file(app / name.substr(name.find('/') + 1)), "deep");
}

#ifdef _WIN32
// The archive has two top folders, so neither is unwrapped. tree() writes names with forward
// slashes, hence sub/a.txt for an entry stored with a backslash.
TEST_F(Extract, BackslashesSeparateFoldersAndATrailingOneMarksADirectory) {
    ZipBuilder().directory("empty\\").file("sub\\a.txt", "A").write(zip);
    run();
    EXPECT_EQ(tree(app), (Tree{{"empty", "<dir>"}, {"sub", "<dir>"}, {"sub/a.txt", "A"}}));
}

// More rows for the refusal test above. The text rule has its own tests; these show that the
// extraction applies it, gives the same error and leaves no trace.
INSTANTIATE_TEST_SUITE_P(
    WindowsNames, ExtractRejects,
    ::testing::Values(BadName{"unc", [](const TempDir&) { return "\\\\host\\share\\x"; }},
                      BadName{"rooted_backslash", [](const TempDir&) { return "\\x.txt"; }},
                      BadName{"drive_relative", [](const TempDir&) { return "C:x.txt"; }},
                      BadName{"drive_rooted", [](const TempDir&) { return "C:\\x.txt"; }},
                      BadName{"stream", [](const TempDir&) { return "a.txt:hidden"; }},
                      BadName{"device", [](const TempDir&) { return "CON"; }},
                      BadName{"device_with_extension",
                              [](const TempDir&) { return "sub/aux.txt"; }},
                      BadName{"trailing_dot", [](const TempDir&) { return "name."; }},
                      BadName{"trailing_space", [](const TempDir&) { return "name "; }},
                      BadName{"console_input", [](const TempDir&) { return "CONIN$"; }},
                      BadName{"superscript_port", [](const TempDir&) { return "sub/COM\xC2\xB2"; }},
                      // Would alias a long name such as LongLauncherName.exe in the same folder.
                      BadName{"short_name", [](const TempDir&) { return "LONGLA~1.EXE"; }},
                      BadName{"component_over_255_units",
                              [](const TempDir&) { return "sub/" + std::string(256, 'n'); }}),
    [](const auto& p) { return std::string(p.param.label); });
#endif

TEST_F(Extract, StaleLinkInStagingIsDeletedNotFollowed) {
    // A link left in the staging folder would let entries land elsewhere; it must go with the
    // stale folder, without touching what it points at.
    if (!test::symlinks_supported())
        GTEST_SKIP() << "this system cannot create symbolic links (Wine cannot)";
    write_file(dir / "elsewhere/keep.txt", "keep");
    fs::create_directories(staging);
    fs::create_directory_symlink(dir / "elsewhere", staging / "sub");
    // The entry's folder has the same name as the stale link, so writing into a staging folder
    // that was not cleared would put x.txt into elsewhere.
    ZipBuilder().file("sub/x.txt", "X").write(zip);

    run();

    EXPECT_EQ(tree(dir / "elsewhere"), (Tree{{"keep.txt", "keep"}}));
    // The folder sub is the only one at the top and is dropped, so the file lies directly in the
    // application folder.
    EXPECT_EQ(tree(app), (Tree{{"x.txt", "X"}}));
}

// --- Failures ------------------------------------------------------------------------------

struct BadArchive {
    const char* label;
    // Puts the unusable archive at the given path; the row for a missing file leaves the path
    // empty.
    std::function<void(const fs::path&)> make;
};

void PrintTo(const BadArchive& c, std::ostream* os) {
    *os << c.label;
}

class ExtractUnreadable : public Extract, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(ExtractUnreadable, FailsWithTheReadersTextBeforeAnyReport) {
    install_old_app();
    GetParam().make(zip);

    const auto failure = run_expecting_failure();

    // A catch for runtime_error would also take types derived from it, so BootstrapError is ruled
    // out separately.
    EXPECT_FALSE(is_a<BootstrapError>(failure));
    EXPECT_NE(text_of<std::runtime_error>(failure), "");
    // Not even the opening report of 0 may come, because the archive is refused before extraction
    // starts.
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExtractUnreadable,
    ::testing::Values(
        BadArchive{"missing", [](const fs::path&) {}},
        BadArchive{"empty_file", [](const fs::path& p) { write_file(p, ""); }},
        BadArchive{"text_file", [](const fs::path& p) { write_file(p, "not a zip at all"); }},
        BadArchive{"cut_short",
                   [](const fs::path& p) {
                       ZipBuilder().file("a.txt", "aaaa").file("b.txt", "bbbb").write(p);
                       const std::string bytes = read_file(p);
                       // The end record of an archive without a comment has 22 bytes, so a cut of
                       // 30 removes it and 8 bytes of the central directory before it. The
                       // contents of both entries stay whole.
                       write_file(p, bytes.substr(0, bytes.size() - 30));
                   }},
        BadArchive{"folder", [](const fs::path& p) { fs::create_directory(p); }}),
    [](const auto& p) { return std::string(p.param.label); });

// The table above asks only for some text; this fixes the exact words for a file that is no
// archive.
TEST_F(Extract, TextFileFailsAsNotAZipArchive) {
    install_old_app();
    write_file(zip, "not a zip at all");
    EXPECT_EQ(text_of<std::runtime_error>(run_expecting_failure()), "Not a zip archive");
}

TEST_F(Extract, DamagedEntryFailsWithTheCrcTextAfterEarlierEntries) {
    install_old_app();
    ZipBuilder()
        .file("a.txt", "written first")
        .file("b.txt", "GOOD-CONTENT")
        .file("c.txt", "never reached")
        .write(zip);
    replace_bytes(zip, "GOOD-CONTENT", "BAD!-CONTENT");
    bool first_on_disk = false;
    on_report = [&](std::int64_t done) {
        // The file can be looked at only from inside the callback: staging is gone once the call
        // has failed. When an entry is reported, its content must already be complete on the disk.
        if (done == 1) first_on_disk = read_file(staging / "a.txt") == "written first";
    };

    const auto failure = run_expecting_failure();

    EXPECT_EQ(text_of<std::runtime_error>(failure), "CRC error");
    EXPECT_TRUE(first_on_disk);
    // The opening report and the one for a.txt; neither the damaged entry nor the one after it is
    // counted.
    EXPECT_EQ(reports.size(), 2U);
}

TEST_F(Extract, EncryptedEntryIsRefused) {
    if (!test::encryption_supported()) {
        GTEST_SKIP() << "this libzip cannot write AES-256 entries";
    }
    install_old_app();
    // Only the builder knows the password. The extraction is given none, so it has to refuse the
    // entry with the reader's own text.
    ZipBuilder().file("a.txt", "A").encrypted_file("secret.txt", "S", "password").write(zip);

    const auto failure = run_expecting_failure();

    EXPECT_FALSE(is_a<BootstrapError>(failure));
    EXPECT_EQ(text_of<std::runtime_error>(failure), "Encryption method not supported");
}

TEST_F(Extract, CallbackFailurePassesUnchanged) {
    install_old_app();
    ZipBuilder().file("a.txt", "A").file("b.txt", "B").write(zip);
    // Throws from the report of the first entry, when the second may be in progress on another
    // thread. The error must come out with its type and text, and the old application must still
    // be there.
    on_report = [](std::int64_t done) {
        if (done == 1) throw std::logic_error("stop here");
    };

    EXPECT_EQ(text_of<std::logic_error>(run_expecting_failure()), "stop here");
}

// --- A package the application cannot start from ------------------------------------------

struct Unstartable {
    const char* label;
    std::function<void(ZipBuilder&)> entries;
};

void PrintTo(const Unstartable& c, std::ostream* os) {
    *os << c.label;
}

class ExtractWithoutEntry : public Extract, public ::testing::WithParamInterface<Unstartable> {};

TEST_P(ExtractWithoutEntry, LeavesTheInstalledCopyInPlace) {
    install_old_app();
    ZipBuilder builder;
    GetParam().entries(builder);
    builder.write(zip);

    // The content check replaces the default that accepts everything. That the old copy survives
    // is compared inside the helper, which is why no line here looks at the application folder.
    const auto failure = run_expecting_failure(require_entry_file);

    EXPECT_EQ(text_of<BootstrapError>(failure),
              "После обновления не найден файл запуска лаунчера.");
}

// In the row one level too deep, readme.txt keeps pkg from being unwrapped, so the script stays in
// a subfolder where it does not count; with pkg alone it would be accepted, as the next test
// shows. The entry pkg/MossgateApp.exe/x is unwrapped and leaves a folder with the program's name,
// which is no file to start.
const std::vector<Unstartable> kUnstartable = {
    {"empty_archive", [](ZipBuilder&) {}},
    {"other_files_only", [](ZipBuilder& z) { z.file("data.bin", "D"); }},
    {"entry_as_a_folder", [](ZipBuilder& z) { z.directory("launcher.py/").file("data.bin", "D"); }},
    {"entry_as_a_folder_under_the_top_folder",
     [](ZipBuilder& z) { z.file("pkg/MossgateApp.exe/x", "X"); }},
    {"entry_one_level_too_deep",
     [](ZipBuilder& z) { z.file("pkg/launcher.py", "L").file("readme.txt", "R"); }},
#ifndef _WIN32
    // Windows file names ignore letter case: there this package starts (see below).
    {"entry_name_in_another_case", [](ZipBuilder& z) { z.file("Launcher.PY", "L"); }},
#endif
};

INSTANTIATE_TEST_SUITE_P(Packages, ExtractWithoutEntry, ::testing::ValuesIn(kUnstartable),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(Extract, EitherEntryFileIsEnoughUnwrappedOrNot) {
    for (const auto& [label, entries] :
         std::vector<std::pair<std::string, std::function<void(ZipBuilder&)>>>{
             {"script", [](ZipBuilder& z) { z.file("launcher.py", "new"); }},
             {"exe", [](ZipBuilder& z) { z.file("MossgateApp.exe", "new"); }},
             {"script_in_a_top_folder", [](ZipBuilder& z) { z.file("pkg/launcher.py", "new"); }},
#ifdef _WIN32
             // The file system ignores letter case, and so does starting the script.
             {"script_in_another_case", [](ZipBuilder& z) { z.file("Launcher.PY", "new"); }},
#endif
         }) {
        SCOPED_TRACE(label);
        // Each round begins with the old copy alone; otherwise files from the package installed in
        // the round before would still lie beside it.
        fs::remove_all(app);
        install_old_app();
        ZipBuilder builder;
        entries(builder);
        builder.write(zip);

        run(require_entry_file);

        EXPECT_FALSE(fs::exists(app / "old.txt"));
        EXPECT_FALSE(fs::exists(staging));
    }
}

// --- An entry larger than its directory entry says ------------------------------------------

#ifndef _WIN32

// Sets the uncompressed size of the archive's only entry, in its local and central headers.
void claim_size(const fs::path& zip_path, std::uint32_t size) {
    std::string bytes = read_file(zip_path);
    const auto put = [&](std::size_t at) {
        // Zip stores numbers with the lowest byte first: 1000 is 0x3E8 and is written as E8 03 00
        // 00.
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    const std::size_t local = bytes.find("PK\x03\x04");
    const std::size_t central = bytes.find("PK\x01\x02");
    // ASSERT_NE returns from this function only, which it may do because the function returns
    // void. The archive is then left as it was.
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    // The uncompressed size lies 22 bytes into the local header and 24 bytes into the central one.
    // Both are changed, so that the two headers do not contradict each other.
    put(local + 22);
    put(central + 24);
    write_file(zip_path, bytes);
}

// Lowers the limit on file sizes while the object lives. The limit and the signal handler belong
// to the whole process, so the object should live only around the call under test.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. While it is
        // ignored the write fails with an error instead, and the test can report that.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit goes down. A process may raise it again up to the hard limit, which
        // is what the destructor relies on.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler, the reverse of the constructor's order, so there
        // is no moment when the low limit is in force and the signal could end the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // The destructor of a copy would restore the old limit while the original still needs the low
    // one.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// 16 MiB of zeros claiming 1000 bytes, under a 1 MiB limit on file sizes: stopping at the
// claimed size fails with the reader's damage text; inflating on would meet the limit first.
TEST_F(Extract, AnEntryPastItsClaimedSizeStopsThere) {
    for (const bool deflated : {true, false}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        install_old_app();
        ZipBuilder().file("zeros.bin", std::string(16 << 20, '\0'), deflated).write(zip);
        // Only the size changes. The stored checksum still belongs to all 16 MiB, so the first
        // 1000 bytes do not match it.
        claim_size(zip, 1000);

        std::exception_ptr failure;
        {
            // The limit starts after the archive is written, because the stored variant is itself
            // larger than 16 MiB and could not be created under it.
            const FileSizeLimit limit(1 << 20);
            failure = run_expecting_failure();
        }

        EXPECT_EQ(text_of<std::runtime_error>(failure), "CRC error");
    }
}
#endif

struct Refused {
    const char* label;
    std::function<void(ZipBuilder&)> entries;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.label;
}

class ExtractFileSystemRefuses : public Extract, public ::testing::WithParamInterface<Refused> {};

TEST_P(ExtractFileSystemRefuses, FailsWithTheFileSystemsError) {
    install_old_app();
    ZipBuilder builder;
    GetParam().entries(builder);
    builder.write(zip);

    // The type is what counts, and text_of() adds a test failure for another one. The wording
    // differs between systems, so it only has to be non-empty.
    EXPECT_NE(text_of<fs::filesystem_error>(run_expecting_failure()), "");
}

// The first two rows use one name both as a file and as a folder, in either order. The name "."
// resolves to the staging folder itself, so it passes the path rule and fails only when a file is
// to be written there.
INSTANTIATE_TEST_SUITE_P(
    Trees, ExtractFileSystemRefuses,
    ::testing::Values(Refused{"file_where_a_folder_is_needed",
                              [](ZipBuilder& z) { z.file("a", "A").file("a/b.txt", "B"); }},
                      Refused{"folder_where_a_file_is_needed",
                              [](ZipBuilder& z) { z.directory("a/").file("a", "A"); }},
                      Refused{"file_named_like_staging", [](ZipBuilder& z) { z.file(".", "A"); }}),
    [](const auto& p) { return std::string(p.param.label); });

// --- What a power cut may leave: every file on the disk before the rename that makes it count

struct DurableWrite {
    const char* label;
    void (*write)(const fs::path& dir);  // writes something that a rename puts into place
    const char* flush;                   // the system call that flushes it
    const char* flushed;                 // the file (or folder) flushed, below dir
    const char* renamed;                 // the name the rename gives, below dir
};

void PrintTo(const DurableWrite& c, std::ostream* os) {
    *os << c.label;
}

// A path as the recorder notes it: as the system is handed it on Windows; elsewhere as given
// for a rename and as the system names a flushed descriptor.
fs::path::string_type recorded(const fs::path& path, bool flushed) {
#ifdef _WIN32
    static_cast<void>(flushed);
    return system_path(path);
#else
    // A flushed descriptor is named with links resolved, so links in the temporary folder's path
    // have to be resolved here too. The weak form accepts a path whose end is missing, which it
    // needs to: by the time of this call the rename has taken the temporary name away.
    return flushed ? fs::weakly_canonical(path).native() : path.native();
#endif
}

#ifdef _WIN32
constexpr const char* kFlushFile = "FlushFileBuffers";
constexpr const char* kRename = "MoveFileExW";
#else
constexpr const char* kFlushFile = "fsync";
constexpr const char* kRename = "rename";
#endif

class FlushBeforeRename : public ::testing::TestWithParam<DurableWrite> {
  protected:
    TempDir dir;
};

TEST_P(FlushBeforeRename, TheContentIsFlushedBeforeTheNameCounts) {
    const DurableWrite& c = GetParam();
    std::vector<test::FileCall> calls;
    {
        // The recorder covers only the write, and the calls are copied out before it is destroyed,
        // so what the test does afterwards is not among them.
        const test::FileCallRecorder recorder;
        c.write(dir.path());
        calls = recorder.calls();
    }
    // Finds the earliest call with this function and path. The list is in the order of the calls,
    // so of two iterators the smaller one is the earlier call.
    const auto first = [&](const char* function, const fs::path::string_type& path) {
        return std::find_if(calls.begin(), calls.end(), [&](const test::FileCall& call) {
            return call.function == function && call.path == path;
        });
    };
    const fs::path flushed = dir / c.flushed;
    const auto flush = first(c.flush, recorded(flushed, true));
    const auto rename = first(kRename, recorded(dir / c.renamed, false));
    // Both calls must be found before they are compared: a missing rename would be calls.end(),
    // and then any flush would seem to come before it.
    ASSERT_NE(rename, calls.end()) << "no rename to " << c.renamed;
    ASSERT_NE(flush, calls.end()) << c.flushed << " was never flushed";
    EXPECT_LT(flush, rename) << c.flushed << " was flushed after the rename";
}

// This and the next two functions fit DurableWrite::write, a plain function pointer without
// captures, so each sets up what it needs itself and works below the given folder.
void download_package(const fs::path& dir) {
    test::TestServer server;
    server.answer("/mg-app.zip", {200, {{"ETag", "\"v1\""}}, "zip bytes"});
    download_with_progress(
        server.url("/mg-app.zip"), dir / "downloads" / "mg-app.zip",
        [](const std::string&, std::uint64_t, std::optional<std::uint64_t>, double) {});
}

void save_a_state(const fs::path& dir) {
    save_state(dir / "state.json", InstallState{{"app_version", "1.0.0"}});
}

void install_a_package(const fs::path& dir) {
    ZipBuilder().file("launcher.py", "new").file("data/a.txt", "a").write(dir / "mg-app.zip");
    // The target is dir/app, so staging is dir/app_new, the name kExtractedFile expects. The
    // package has launcher.py beside data, so nothing is unwrapped and data/a.txt keeps its
    // folder.
    safe_extract_zip_with_progress(dir / "mg-app.zip", dir / "app", {}, require_entry_file, 2);
}

#ifdef _WIN32
// Each file by the thread that wrote it.
constexpr DurableWrite kExtractedFile{"extracted_file", install_a_package, kFlushFile,
                                      "app_new/data/a.txt", "app"};
#else
// The whole volume once, after the last file.
constexpr DurableWrite kExtractedFile{"extracted_file", install_a_package, "syncfs", "app_new",
                                      "app"};
#endif

// For the package and the state, the flushed file is the temporary one that the rename turns into
// the final name. For the extraction, one rename of the whole folder puts all its files into
// place.
INSTANTIATE_TEST_SUITE_P(Writes, FlushBeforeRename,
                         ::testing::Values(DurableWrite{"package", download_package, kFlushFile,
                                                        "downloads/mg-app.zip.part",
                                                        "downloads/mg-app.zip"},
                                           DurableWrite{"state", save_a_state, kFlushFile,
                                                        "state.json.tmp", "state.json"},
                                           kExtractedFile),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace mossgate
