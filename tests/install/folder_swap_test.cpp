#include "bootstrap/install/folder_swap.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bootstrap/bootstrap_error.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

using Rename = std::pair<fs::path, fs::path>;

// The swap with a rename that can be made to fail: the file system offers no reliable way to
// refuse one rename and allow the next, least of all to root.
class FolderSwap : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dest / "launcher.py", "old");
        write_file(fresh / "launcher.py", "new");
    }

    RenameFunction rename_failing_when(std::function<bool(const Rename&)> fails) {
        return [this, fails](const fs::path& from, const fs::path& to) {
            renames.emplace_back(from, to);
            if (fails({from, to})) {
                throw fs::filesystem_error(
                    "Cannot rename", from, to,
                    std::make_error_code(std::errc::device_or_resource_busy));
            }
            rename_without_replacing(from, to);
        };
    }

    TempDir dir;
    fs::path dest = dir / "app";
    fs::path backup = dir / "app_old";
    fs::path fresh = dir / "app_new/pkg";
    std::vector<Rename> renames;
};

TEST_F(FolderSwap, MovesTheOldFolderAsideAndDeletesIt) {
    swap_into_place(fresh, dest, backup, rename_failing_when([](const Rename&) { return false; }));

    EXPECT_EQ(read_file(dest / "launcher.py"), "new");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(renames, (std::vector<Rename>{{dest, backup}, {fresh, dest}}));
}

TEST_F(FolderSwap, FirstInstallOnlyRenamesTheNewFolder) {
    fs::remove_all(dest);
    swap_into_place(fresh, dest, backup, rename_failing_when([](const Rename&) { return false; }));

    EXPECT_EQ(read_file(dest / "launcher.py"), "new");
    EXPECT_EQ(renames, (std::vector<Rename>{{fresh, dest}}));
}

TEST_F(FolderSwap, StaleBackupIsDeletedBeforeTheOldFolderMovesThere) {
    write_file(backup / "stale/previous.txt", "older still");
    swap_into_place(fresh, dest, backup);

    EXPECT_EQ(read_file(dest / "launcher.py"), "new");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(FolderSwap, TargetInUseKeepsTheOldApplication) {
    try {
        swap_into_place(fresh, dest, backup,
                        rename_failing_when([&](const Rename& r) { return r.second == backup; }));
        FAIL() << "no failure";
    } catch (const BootstrapError& error) {
        EXPECT_STREQ(error.what(),
                     "Не удалось обновить файлы лаунчера. Закройте Mossgate и попробуйте снова.");
        // The rename's own failure travels along as the cause.
        try {
            std::rethrow_if_nested(error);
            ADD_FAILURE() << "no cause attached";
        } catch (const fs::filesystem_error& cause) {
            EXPECT_EQ(cause.code(), std::errc::device_or_resource_busy);
        }
    }
    EXPECT_EQ(read_file(dest / "launcher.py"), "old");
    EXPECT_EQ(read_file(fresh / "launcher.py"), "new") << "left for the caller's clean-up";
    EXPECT_EQ(renames.size(), 1U);
}

TEST_F(FolderSwap, FailedFinalRenameMovesTheOldApplicationBack) {
    try {
        swap_into_place(fresh, dest, backup,
                        rename_failing_when([&](const Rename& r) { return r.first == fresh; }));
        FAIL() << "no failure";
    } catch (const BootstrapError&) {
        FAIL() << "the file system's failure must pass unchanged";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), fresh);
    }
    EXPECT_EQ(read_file(dest / "launcher.py"), "old");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(renames, (std::vector<Rename>{{dest, backup}, {fresh, dest}, {backup, dest}}));
}

TEST_F(FolderSwap, WhenMovingBackFailsTooTheFirstFailureIsReported) {
    try {
        swap_into_place(fresh, dest, backup,
                        rename_failing_when([&](const Rename& r) { return r.second == dest; }));
        FAIL() << "no failure";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), fresh);
    }
    EXPECT_EQ(read_file(backup / "launcher.py"), "old") << "kept, not deleted";
}

struct Occupant {
    const char* label;
    std::function<void(const fs::path&)> make;
};

void PrintTo(const Occupant& c, std::ostream* os) {
    *os << c.label;
}

class RenameWithoutReplacing : public ::testing::TestWithParam<Occupant> {};

TEST_P(RenameWithoutReplacing, RefusesAnOccupiedName) {
    TempDir dir;
    write_file(dir / "from/file.txt", "moving");
    if (std::string_view(GetParam().label).find("link") != std::string_view::npos &&
        !test::symlinks_supported()) {
        GTEST_SKIP() << "this system cannot create symbolic links (Wine cannot)";
    }
    GetParam().make(dir / "to");

    try {
        rename_without_replacing(dir / "from", dir / "to");
        FAIL() << "renamed over an existing entry";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(read_file(dir / "from/file.txt"), "moving");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RenameWithoutReplacing,
    ::testing::Values(
        // A POSIX rename would silently replace an empty folder.
        Occupant{"empty_folder", [](const fs::path& p) { fs::create_directory(p); }},
        Occupant{"file", [](const fs::path& p) { write_file(p, "x"); }},
        Occupant{"dangling_link", [](const fs::path& p) { fs::create_symlink("gone", p); }}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace mossgate
