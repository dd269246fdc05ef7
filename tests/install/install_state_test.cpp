/*
 * Pins down how the install record is saved, read back and used to decide on an update. save_state
 * is compared with exact text and tried on awkward targets, while load_state has to turn a missing
 * or damaged file into an empty object without throwing. app_is_installed runs over small folder
 * layouts, and should_update over a table of stored records and server metadata, where the
 * installed check comes first. The tables share one pattern: a struct with a label for each row,
 * one test body, and a lambda that makes the label the name of the case.
 */
#include "bootstrap/install/install_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "bootstrap/shared/utf8_path.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

#ifdef _WIN32
// Saved files are expected to have the platform's own line end, so the exact comparisons are built
// with it.
constexpr std::string_view kEol = "\r\n";
#else
constexpr std::string_view kEol = "\n";
#endif

// Joins the parts with a line end between them and none after the last: "{" and "}" give a brace,
// a line end and a brace. The separator depends on the text so far being non-empty, so an empty
// first part would get no line of its own.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) {
        if (!text.empty()) text += kEol;
        text += part;
    }
    return text;
}

InstallState full_record() {
    InstallState state = InstallState::object();
    // The order of these assignments is part of the test, since the saved text is compared byte
    // for byte. The values are picked for the writer's special cases: quotes inside the etag, an
    // empty string, slashes in the address, a null and a number.
    state["remote_zip_meta"] = {
        {"etag", "\"5f3a-1b\""}, {"last_modified", ""}, {"content_length", "512"}};
    state["app_zip_url"] = "https://example.org/mossgate/mg-app.zip";
    state["app_version"] = nullptr;
    state["updated_at"] = std::int64_t{1700000000};
    return state;
}

// --- Writing -------------------------------------------------------------------------------

TEST(SaveState, WritesTheFullRecordByteForByte) {
    TempDir dir;
    const auto path = dir / "state.json";
    save_state(path, full_record());

    // Members in composition order, slash unescaped, quote escaped, no final line end.
    EXPECT_EQ(read_file(path), lines({
                                   R"({)",
                                   R"(  "remote_zip_meta": {)",
                                   R"(    "etag": "\"5f3a-1b\"",)",
                                   R"(    "last_modified": "",)",
                                   R"(    "content_length": "512")",
                                   R"(  },)",
                                   R"(  "app_zip_url": "https://example.org/mossgate/mg-app.zip",)",
                                   R"(  "app_version": null,)",
                                   R"(  "updated_at": 1700000000)",
                                   R"(})",
                               }));
}

TEST(SaveState, WritesTheEmptyStateAsTwoBraces) {
    TempDir dir;
    save_state(dir / "state.json", InstallState::object());
    // The empty object stays on one line, so the expected text is the same on every platform.
    EXPECT_EQ(read_file(dir / "state.json"), "{}");
}

TEST(SaveState, KeepsCyrillicUnescapedAndReadsItBack) {
    TempDir dir;
    const auto path = dir / "state.json";
    InstallState state = InstallState::object();
    state["app_version"] = "1.2 бета";
    save_state(path, state);

    EXPECT_EQ(read_file(path), lines({"{", R"(  "app_version": "1.2 бета")", "}"}));
    EXPECT_EQ(load_state(path), state);
}

TEST(SaveState, CreatesMissingParentsAndRewritesTheWholeFile) {
    TempDir dir;
    // Neither a nor b exists yet, so the first save has to create both.
    const auto path = dir / "a/b/state.json";
    InstallState longer = full_record();
    // Makes the first file much longer than the second, so that writing over it without cutting it
    // off would leave a visible tail.
    longer["extra"] = std::string(500, 'x');
    save_state(path, longer);

    InstallState shorter = InstallState::object();
    shorter["app_version"] = "2";
    save_state(path, shorter);

    // Nothing of the longer, older content may survive behind the new text.
    EXPECT_EQ(read_file(path), lines({"{", R"(  "app_version": "2")", "}"}));
}

TEST(SaveState, FailsOnAFolderWithTheSystemsText) {
    TempDir dir;
    const auto path = dir / "state.json";
    // A folder already holds the name of the state file, so the save cannot put a file there.
    std::filesystem::create_directory(path);

    try {
        save_state(path, full_record());
        FAIL() << "no failure";
    } catch (const std::filesystem::filesystem_error& error) {
        // An empty code would also have a message text, so the search below means something only
        // for a real error.
        ASSERT_TRUE(error.code());
        EXPECT_NE(std::string(error.what()).find(error.code().message()), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // The folder reads as no state at all.
    EXPECT_EQ(load_state(path), InstallState::object());
}

#ifndef _WIN32
TEST(SaveState, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    write_file(dir / "elsewhere.txt", "not the state");
    // The state file and the .tmp name beside it both point at the same outside file, so a write
    // through either link would change its text.
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "state.json");
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "state.json.tmp");

    save_state(dir / "state.json", InstallState::object());

    EXPECT_EQ(read_file(dir / "elsewhere.txt"), "not the state");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "state.json"));
    EXPECT_EQ(read_file(dir / "state.json"), "{}");
    // Looks at the name itself without following it, so a leftover link would count even if its
    // target were gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "state.json.tmp")));
}
#endif

TEST(SaveState, FailsWhenAFileStandsWhereTheParentFolderBelongs) {
    TempDir dir;
    // A file named root blocks the path: the parent folder can neither be found nor created, and
    // the save has to report that by throwing.
    write_file(dir / "root", "a file");
    EXPECT_THROW(save_state(dir / "root/state.json", full_record()),
                 std::filesystem::filesystem_error);
}

// --- Reading -------------------------------------------------------------------------------

struct DamagedFile {
    // The label is all that is printed for a row and also names its case. The bytes themselves may
    // be invalid UTF-8 or more than a mebibyte long.
    const char* label;
    std::string bytes;
};

void PrintTo(const DamagedFile& c, std::ostream* os) {
    *os << c.label;
}

class LoadStateDamaged : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(LoadStateDamaged, ReadsAsTheEmptyState) {
    TempDir dir;
    const auto path = dir / "state.json";
    write_file(path, GetParam().bytes);
    // An exception escaping from load_state would fail the case too, so damage has to be handled
    // inside it.
    EXPECT_EQ(load_state(path), InstallState::object());
}

// Not every row is broken JSON. The array, text, number, true and null rows parse well but are not
// objects, and the last row is refused for its size alone. Other rows are JSON in form but hold
// strings that are not valid UTF-8. For depth, the outer object counts as one level: 32 brackets
// inside it make 33 levels, one too many.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadStateDamaged,
    ::testing::Values(DamagedFile{"empty", ""}, DamagedFile{"white_space_only", " \n\t "},
                      DamagedFile{"cut_short", R"({"app_version": "1.)"},
                      DamagedFile{"cut_after_member", R"({"app_version": "1",)"},
                      DamagedFile{"byte_order_mark", "\xEF\xBB\xBF{\"app_version\": \"1\"}"},
                      DamagedFile{"invalid_byte", "{\"app_version\": \"\xFF\"}"},
                      DamagedFile{"overlong_slash", "{\"app_version\": \"\xC0\xAF\"}"},
                      DamagedFile{"surrogate", "{\"app_version\": \"\xED\xA0\x80\"}"},
                      DamagedFile{"above_unicode", "{\"app_version\": \"\xF4\x90\x80\x80\"}"},
                      DamagedFile{"truncated_sequence", "{\"app_version\": \"\xD0\"}"},
                      DamagedFile{"latin1_outside_strings", "{\"a\": 1}\xE9"},
                      DamagedFile{"array", R"([{"app_version": "1"}])"},
                      DamagedFile{"text", R"("state")"}, DamagedFile{"number", "42"},
                      DamagedFile{"true", "true"}, DamagedFile{"null", "null"},
                      DamagedFile{"two_values", "{}{}"}, DamagedFile{"comment", "{} // note"},
                      DamagedFile{"single_quotes", "{'app_version': '1'}"},
                      // Copying a value this deep would overflow the worker's stack.
                      DamagedFile{"nested_70000_levels_deep", "{\"a\": " + std::string(70000, '[') +
                                                                  std::string(70000, ']') +
                                                                  ", \"b\": 1}"},
                      DamagedFile{"nested_33_levels_deep",
                                  "{\"a\": " + std::string(32, '[') + std::string(32, ']') + "}"},
                      DamagedFile{"over_a_mebibyte", "{\"app_version\": \"1\", \"pad\": \"" +
                                                         std::string(1024 * 1024, ' ') + "\"}"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(LoadState, ThirtyTwoLevelsAreStillRead) {
    TempDir dir;
    // 31 brackets plus the outer object make exactly 32 levels, the deepest nesting that is
    // accepted.
    write_file(dir / "state.json",
               "{\"a\": " + std::string(31, '[') + std::string(31, ']') + ", \"b\": 1}");
    // The member after the nested value shows that the whole text was kept; an empty state would
    // give the default 0.
    EXPECT_EQ(load_state(dir / "state.json").value("b", 0), 1);
}

TEST(LoadState, MissingFileReadsAsTheEmptyState) {
    TempDir dir;
    EXPECT_EQ(load_state(dir / "state.json"), InstallState::object());
    // Here the parent folders are missing as well, which must make no difference.
    EXPECT_EQ(load_state(dir / "no/such/folder/state.json"), InstallState::object());
}

TEST(LoadState, KeepsMembersTheirOrderAndTheirTypes) {
    TempDir dir;
    const auto path = dir / "state.json";
    // Windows line ends and white space around the value are fine.
    write_file(path, "\r\n { \"z\": 1,\r\n \"a\": [true, null], \"m\": {\"k\": 2.5} } \r\n");
    const InstallState state = load_state(path);
    // dump() without arguments writes compact text, so only members, order and types are compared,
    // not the white space of the file.
    EXPECT_EQ(state.dump(), R"({"z":1,"a":[true,null],"m":{"k":2.5}})");
}

// --- Installed test ------------------------------------------------------------------------

struct AppFolder {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they get the
    // folder as their argument.
    void (*make)(const std::filesystem::path& app);
    bool installed;
};

void PrintTo(const AppFolder& c, std::ostream* os) {
    *os << c.label;
}

class AppIsInstalled : public ::testing::TestWithParam<AppFolder> {};

TEST_P(AppIsInstalled, LooksForEitherEntryAtTheTopLevel) {
    TempDir dir;
    const auto app = dir / "app";
    // The label decides this: rows with "link" in their name need symbolic links and are skipped
    // where these cannot be made.
    if (std::string_view(GetParam().label).find("link") != std::string_view::npos &&
        !test::symlinks_supported()) {
        GTEST_SKIP() << "this system cannot create symbolic links (Wine cannot)";
    }
    // The app folder does not exist at this point. Each row creates what it needs, and
    // missing_folder leaves it that way.
    GetParam().make(app);
    EXPECT_EQ(app_is_installed(app), GetParam().installed);
}

namespace fs = std::filesystem;

// An entry counts only if it has one of the two exact names, lies directly in the folder and is a
// file once links are followed. So a link to a real file installs the application, while a
// dangling one does not.
INSTANTIATE_TEST_SUITE_P(
    Folders, AppIsInstalled,
    ::testing::Values(
        AppFolder{"missing_folder", [](const fs::path&) {}, false},
        AppFolder{"empty_folder", [](const fs::path& app) { fs::create_directories(app); }, false},
        AppFolder{"exe", [](const fs::path& app) { write_file(app / "MossgateApp.exe", ""); },
                  true},
        AppFolder{"script", [](const fs::path& app) { write_file(app / "launcher.py", ""); }, true},
        // A folder starts nothing, so it installs nothing.
        AppFolder{"folder_named_like_the_script",
                  [](const fs::path& app) { fs::create_directories(app / "launcher.py"); }, false},
        AppFolder{"folder_named_like_the_exe_beside_the_script",
                  [](const fs::path& app) {
                      // The unusable first name must not end the search: the script beside it
                      // still counts.
                      fs::create_directories(app / "MossgateApp.exe");
                      write_file(app / "launcher.py", "");
                  },
                  true},
        AppFolder{"script_only_in_a_subfolder",
                  [](const fs::path& app) { write_file(app / "sub/launcher.py", ""); }, false},
        AppFolder{"other_files_only",
                  [](const fs::path& app) {
                      // Near misses that a comparison by prefix would wrongly accept.
                      write_file(app / "MossgateApp.exe.old", "");
                      write_file(app / "launcher.pyc", "");
                  },
                  false},
        AppFolder{"link_to_an_existing_file",
                  [](const fs::path& app) {
                      write_file(app / "real.exe", "");
                      // The relative target is resolved from the link's own folder, where real.exe
                      // lies.
                      fs::create_symlink("real.exe", app / "MossgateApp.exe");
                  },
                  true},
        AppFolder{"dangling_link",
                  [](const fs::path& app) {
                      // Needed first, because create_symlink does not create missing parent
                      // folders.
                      fs::create_directories(app);
                      fs::create_symlink("gone.py", app / "launcher.py");
                  },
                  false}),
    [](const auto& p) { return std::string(p.param.label); });

// --- Update decision -----------------------------------------------------------------------

struct Decision {
    const char* label;
    // When false, the app folder is not created at all.
    bool installed;
    const char* state;  // JSON text of the loaded state
    // What the server reports now, as etag, last_modified and content_length in that order; {}
    // leaves all three empty.
    RemoteFileMeta remote;
    bool expected;
};

void PrintTo(const Decision& c, std::ostream* os) {
    *os << c.label;
}

class ShouldUpdate : public ::testing::TestWithParam<Decision> {};

TEST_P(ShouldUpdate, FollowsTheRulesInOrder) {
    const Decision& c = GetParam();
    TempDir dir;
    const auto app = dir / "app";
    if (c.installed) write_file(app / "launcher.py", "");
    // Parsed straight from the text and not through load_state, so a row can give the stored
    // record any JSON type. For example, the state {} against a remote etag of "v1" has no stored
    // value to match it, so an update is due.
    EXPECT_EQ(should_update(InstallState::parse(c.state), c.remote, app), c.expected);
}

// The line break inside the raw string is only white space to JSON. The escaped quotes belong to
// the etag's value, so kSame has to carry them as well.
constexpr const char* kStored =
    R"({"remote_zip_meta": {"etag": "\"v1\"", "last_modified": "Mon, 01 Jan 2024 00:00:00 GMT",
        "content_length": "512"}, "app_version": "1.0"})";
const RemoteFileMeta kSame{"\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT", "512"};

// The order shows where rules compete: a stored null asks for an update even when the server sends
// nothing, because rule 2 comes before rule 3, while a record that is absent altogether falls
// through to rule 3. Blanks, Unicode ones included, count as empty in rule 3, but rule 4 trims
// nothing, so "a " differs from "a". There a missing key equals an empty string, and an integer
// equals its digits: 512 matches "512" and -3 matches "-3". A fraction such as 512.0, a null or an
// array does not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShouldUpdate,
    ::testing::Values(
        // Rule 1: nothing installed wins over everything else.
        Decision{"not_installed_and_no_metadata", false, "{}", {}, true},
        Decision{"not_installed_with_equal_metadata", false, kStored, kSame, true},
        // Rule 2: a stored record that is not an object, even when the server says nothing.
        Decision{"stored_meta_null", true, R"({"remote_zip_meta": null})", {}, true},
        Decision{"stored_meta_text", true, R"({"remote_zip_meta": "x"})", kSame, true},
        Decision{"stored_meta_array", true, R"({"remote_zip_meta": []})", kSame, true},
        // Rule 3: nothing to compare.
        Decision{"remote_all_empty", true, kStored, {}, false},
        Decision{"remote_all_empty_no_state", true, "{}", {}, false},
        Decision{"remote_etag_three_spaces", true, kStored, {"   ", "", ""}, false},
        Decision{
            "remote_unicode_blanks", true, kStored, {"\t\xC2\xA0", "\xE3\x80\x80", "\r\n"}, false},
        // Rule 4: exact comparison of all three keys.
        Decision{"all_equal", true, kStored, kSame, false},
        Decision{"no_state_remote_etag_only", true, "{}", {"\"v1\"", "", ""}, true},
        Decision{"no_meta_remote_length", true, R"({"app_version": "1"})", {"", "", "512"}, true},
        Decision{
            "stored_etag_trailing_space",
            true,
            R"({"remote_zip_meta": {"etag": "a ", "last_modified": "", "content_length": ""}})",
            {"a", "", ""},
            true},
        Decision{"etag_letter_case",
                 true,
                 kStored,
                 {"\"V1\"", kSame.last_modified, kSame.content_length},
                 true},
        Decision{"remote_lost_last_modified",
                 true,
                 kStored,
                 {kSame.etag, "", kSame.content_length},
                 true},
        Decision{"stored_keys_missing", true, R"({"remote_zip_meta": {}})", {"", "", "512"}, true},
        Decision{"equal_with_empty_keys",
                 true,
                 R"({"remote_zip_meta": {"etag": "", "last_modified": "", "content_length": "7"}})",
                 {"", "", "7"},
                 false},
        Decision{"extra_stored_keys_ignored",
                 true,
                 R"({"remote_zip_meta": {"etag": "e", "size": 3, "content_length": "7"}})",
                 {"e", "", "7"},
                 false},
        Decision{
            "stored_integer_equals_digits",
            true,
            R"({"remote_zip_meta": {"etag": "e", "last_modified": "", "content_length": 512}})",
            {"e", "", "512"},
            false},
        Decision{"stored_negative_integer_equals_digits",
                 true,
                 R"({"remote_zip_meta": {"etag": -3, "last_modified": "", "content_length": ""}})",
                 {"-3", "", ""},
                 false},
        Decision{
            "stored_fraction_differs_from_digits",
            true,
            R"({"remote_zip_meta": {"etag": "e", "last_modified": "", "content_length": 512.0}})",
            {"e", "", "512"},
            true},
        Decision{
            "stored_null_differs_from_empty",
            true,
            R"({"remote_zip_meta": {"etag": null, "last_modified": "", "content_length": "7"}})",
            {"", "", "7"},
            true},
        Decision{"stored_empty_array_differs_from_empty",
                 true,
                 R"({"remote_zip_meta": {"etag": [], "last_modified": "", "content_length": "7"}})",
                 {"", "", "7"},
                 true}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace mossgate
