// Paths beyond Windows' 260 characters: the extended form handed to the system, and the
// engine's own file calls on a path far longer than that.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/shared/system_path.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace mossgate {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Twenty folders of 20 characters: more than 400 characters below any base.
fs::path deep_below(const fs::path& base) {
    fs::path path = base;
    for (int level = 0; level < 20; ++level) {
        path /= "folder-" + std::to_string(100 + level) + "-abcdefghijk";
    }
    return path;
}

TEST(LongPath, FoldersAndFilesFarBeyond260CharactersWork) {
    const TempDir dir;
    const fs::path deep = deep_below(dir.path());
    ASSERT_GT(deep.native().size(), 400u);
    ensure_dir(deep);
    EXPECT_EQ(entry_info(deep, false).kind, EntryKind::folder);

    test::write_file(deep / "file.txt", "content");
    const EntryInfo file = entry_info(deep / "file.txt", true);
    EXPECT_EQ(file.kind, EntryKind::file);
    EXPECT_EQ(file.size, 7u);
    EXPECT_EQ(read_file_up_to(deep / "file.txt", 100), "content");
    ASSERT_EQ(folder_entries(deep).size(), 1u);
    EXPECT_EQ(folder_entries(deep)[0].path, deep / "file.txt");

    rename_entry(deep / "file.txt", deep / "moved.txt", false);
    EXPECT_EQ(entry_info(deep / "file.txt", false).kind, EntryKind::missing);
    EXPECT_TRUE(remove_file(deep / "moved.txt"));
    EXPECT_EQ(entry_info(deep / "moved.txt", false).kind, EntryKind::missing);

    test::write_file(deep / "again.txt", "x");
    EXPECT_TRUE(remove_tree(dir / "folder-100-abcdefghijk"));
    EXPECT_EQ(entry_info(dir / "folder-100-abcdefghijk", false).kind, EntryKind::missing);
}

#ifdef _WIN32

// Sets the current folder for one test.
class CurrentFolder {
  public:
    explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CurrentFolder() { fs::current_path(saved_); }

  private:
    fs::path saved_;
};

TEST(SystemPath, IsTheAbsolutePathInTheExtendedForm) {
    const TempDir dir;
    const CurrentFolder current(dir.path());
    const std::wstring here = fs::current_path().native();
    const std::wstring long_tail = deep_below(L"C:\\base").native();
    struct Case {
        std::wstring given;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"C:\\Users\\Иван\\AppData", L"\\\\?\\C:\\Users\\Иван\\AppData"},
        {L"C:/Users/a/./b/../c", L"\\\\?\\C:\\Users\\a\\c"},
        {L"relative\\name.txt", L"\\\\?\\" + here + L"\\relative\\name.txt"},
        {L"\\\\server\\share\\folder\\..\\file", L"\\\\?\\UNC\\server\\share\\file"},
        // What every file call would do to such a name; the archive rule refuses them anyway.
        {L"C:\\a\\trailing. .", L"\\\\?\\C:\\a\\trailing"},
        {long_tail, L"\\\\?\\" + long_tail},
        // Already literal: the system takes them as they stand.
        {L"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\x\\..\\y"},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\.\\pipe\\mossgate", L"\\\\.\\pipe\\mossgate"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(system_path(fs::path(c.given)), c.expected) << path_to_utf8(fs::path(c.given));
    }
}

#endif

}  // namespace
}  // namespace mossgate
