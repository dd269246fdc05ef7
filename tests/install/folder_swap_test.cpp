/*
 * Checks how swap_into_place puts a new application folder in the place of the old one, and how
 * remove_tree and rename_without_replacing behave on their own. Several cases hand the swap a
 * rename function that records its attempts and throws on chosen ones, so the order of the renames
 * can be checked as well as what is left on disk. A failed swap is expected as a BootstrapError
 * with the filesystem_error nested inside, which swap_failure_cause unwraps. On Windows, further
 * cases cover renames that are held up for a while, by simulated errors and by a real program
 * running inside the folder.
 */
#include "bootstrap/install/folder_swap.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/platform/platform.hpp"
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
        // Both copies use the same file name with different text, so reading launcher.py tells
        // which copy stands where. No backup exists at the start.
        write_file(dest / "launcher.py", "old");
        write_file(fresh / "launcher.py", "new");
    }

    RenameFunction rename_failing_when(std::function<bool(const Rename&)> fails) {
        return [this, fails](const fs::path& from, const fs::path& to) {
            // Recorded before the check, so refused attempts show up in the list too.
            renames.emplace_back(from, to);
            if (fails({from, to})) {
                throw fs::filesystem_error(
                    "Cannot rename", from, to,
                    std::make_error_code(std::errc::device_or_resource_busy));
            }
            rename_without_replacing(from, to);
        };
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in order of declaration.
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
    // Pins the order as well as the number: the old folder has to free its name before the new one
    // can take it.
    EXPECT_EQ(renames, (std::vector<Rename>{{dest, backup}, {fresh, dest}}));
}

TEST_F(FolderSwap, FirstInstallOnlyRenamesTheNewFolder) {
    // Without an old folder there is nothing to move aside, so that step has to be skipped, not
    // tried and failed.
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
        // Only the first step, dest to backup, has this destination, so the swap fails before
        // anything has moved.
        swap_into_place(fresh, dest, backup,
                        rename_failing_when([&](const Rename& r) { return r.second == backup; }));
        FAIL() << "no failure";
    } catch (const BootstrapError& error) {
        EXPECT_STREQ(error.what(),
                     "Не удалось обновить файлы лаунчера. Закройте Mossgate и попробуйте снова.");
        // The rename's own failure travels along as the cause.
        try {
            // Returns normally when nothing is nested, so reaching the next line means that the
            // cause is missing.
            std::rethrow_if_nested(error);
            ADD_FAILURE() << "no cause attached";
        } catch (const fs::filesystem_error& cause) {
            EXPECT_EQ(cause.code(), std::errc::device_or_resource_busy);
        }
    }
    EXPECT_EQ(read_file(dest / "launcher.py"), "old");
    EXPECT_EQ(read_file(fresh / "launcher.py"), "new") << "left for the caller's clean-up";
    // One attempt in all: this error is not retried, the new folder is not tried, and there is
    // nothing to move back.
    EXPECT_EQ(renames.size(), 1U);
}

// The cause of a swap's failure: the rename that failed, nested in the Russian message.
fs::filesystem_error swap_failure_cause(const std::function<void()>& swap) {
    // FAIL() cannot be used in a function that returns a value, so a missing failure or cause is
    // recorded with ADD_FAILURE and a placeholder with an empty code is returned. Exceptions of
    // other types pass through to the test.
    try {
        swap();
    } catch (const BootstrapError& error) {
        EXPECT_STREQ(error.what(),
                     "Не удалось обновить файлы лаунчера. Закройте Mossgate и попробуйте снова.");
        try {
            std::rethrow_if_nested(error);
        } catch (const fs::filesystem_error& cause) {
            return cause;
        }
        ADD_FAILURE() << "no cause attached";
        return fs::filesystem_error("none", std::error_code());
    }
    ADD_FAILURE() << "no failure";
    return fs::filesystem_error("none", std::error_code());
}

TEST_F(FolderSwap, FailedFinalRenameMovesTheOldApplicationBack) {
    const auto cause = swap_failure_cause([&] {
        // Chosen by source: dest to backup succeeds, fresh to dest fails, and backup to dest
        // succeeds again as the way back.
        swap_into_place(fresh, dest, backup,
                        rename_failing_when([&](const Rename& r) { return r.first == fresh; }));
    });
    EXPECT_EQ(cause.path1(), fresh);
    EXPECT_EQ(read_file(dest / "launcher.py"), "old");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(renames, (std::vector<Rename>{{dest, backup}, {fresh, dest}, {backup, dest}}));
}

TEST_F(FolderSwap, WhenMovingBackFailsTooTheFirstFailureIsReported) {
    const auto cause = swap_failure_cause([&] {
        // Chosen by destination, so both fresh to dest and the move back, backup to dest, are
        // refused.
        swap_into_place(fresh, dest, backup,
                        rename_failing_when([&](const Rename& r) { return r.second == dest; }));
    });
    // The failed move back would carry backup as its first path, so this tells the two failures
    // apart.
    EXPECT_EQ(cause.path1(), fresh);
    EXPECT_EQ(read_file(backup / "launcher.py"), "old") << "kept, not deleted";
}

// Marks read-only the way the system's tools do: the attribute on Windows, the permission
// bits elsewhere.
void make_read_only(const fs::path& path) {
#ifdef _WIN32
    // The flag is added to the attributes already set. A failed ASSERT here returns from this
    // helper only; the calling test goes on.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(),
                                   GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY));
#else
    // Replaces all the permission bits. The execute bit stays so that a folder can still be
    // entered, but without the write bit its entries cannot be deleted by an ordinary user.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
#endif
}

// A launcher that leaves a read-only file behind must not make app_old undeletable, or every
// later swap would fail.
TEST_F(FolderSwap, ReadOnlyFilesAndFoldersInTheOldCopyAreDeleted) {
    write_file(dest / "data/settings.ini", "kept by the launcher");
    write_file(dest / "locked/inner.txt", "x");
    make_read_only(dest / "data/settings.ini");
    make_read_only(dest / "locked/inner.txt");
    // Marked after its file is written, since on POSIX nothing can be created in a folder without
    // write permission.
    make_read_only(dest / "locked");
    // The leftover backup is read-only too, so both deletions are covered: the one that frees the
    // name and the one of the old copy at the end.
    write_file(backup / "stale.txt", "from an earlier swap");
    make_read_only(backup / "stale.txt");
    make_read_only(backup);

    swap_into_place(fresh, dest, backup);

    EXPECT_EQ(read_file(dest / "launcher.py"), "new");
    EXPECT_FALSE(fs::exists(backup));
}

TEST(RemoveTree, ClearsReadOnlyMarksAndLeavesLinkTargetsAlone) {
    TempDir dir;
    write_file(dir / "tree/a/b/file.txt", "x");
    write_file(dir / "tree/top.txt", "y");
    write_file(dir / "elsewhere/keep.txt", "keep");
    make_read_only(dir / "tree/a/b/file.txt");
    make_read_only(dir / "tree/a/b");
    make_read_only(dir / "tree/top.txt");
    make_read_only(dir / "elsewhere/keep.txt");
    if (test::symlinks_supported()) {
        // A deletion that followed this link would remove keep.txt, which lies outside the tree.
        fs::create_directory_symlink(dir / "elsewhere", dir / "tree/link");
    }

    EXPECT_TRUE(remove_tree(dir / "tree"));

    // symlink_status does not follow links, so even a dangling link left under this name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ(read_file(dir / "elsewhere/keep.txt"), "keep");
    EXPECT_TRUE(remove_tree(dir / "missing")) << "nothing to delete is no failure";
    // The temporary folder's own clean-up could not delete it either.
    EXPECT_TRUE(remove_tree(dir / "elsewhere"));
}

#ifdef _WIN32

// Another program holding a file in the folder: a sharing violation, or access denied.
class HeldRename : public FolderSwap, public ::testing::WithParamInterface<int> {};

TEST_P(HeldRename, IsTriedAgainUntilTheHolderLetsGo) {
    int held = GetParam();
    swap_into_place(fresh, dest, backup, [&](const fs::path& from, const fs::path& to) {
        renames.emplace_back(from, to);
        // The count drops before the error is chosen, so the codes alternate. Starting from 4,
        // held is 3, 2, 1, 0 inside the branch: access denied, sharing violation, access denied,
        // sharing violation.
        if (held-- > 0) {
            throw fs::filesystem_error(
                "Cannot rename", from, to,
                std::error_code(held % 2 == 0 ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED,
                                std::system_category()));
        }
        rename_without_replacing(from, to);
    });
    EXPECT_EQ(read_file(dest / "launcher.py"), "new");
    // The refusals all hit the first rename, which then succeeds, and the second rename adds one
    // more: 1 refusal gives 3 entries, 4 give 6.
    EXPECT_EQ(renames.size(), static_cast<std::size_t>(GetParam()) + 2);
}

INSTANTIATE_TEST_SUITE_P(Tries, HeldRename, ::testing::Values(1, 4));

TEST_F(FolderSwap, RenameHeldForLongerThanTheBudgetFailsAndKeepsTheOldCopy) {
    const auto cause = swap_failure_cause([&] {
        swap_into_place(
            fresh, dest, backup,
            [&](const fs::path& from, const fs::path& to) {
                renames.emplace_back(from, to);
                // Refused every time, so the retries end only with the 60 ms budget; the moves
                // aside and back are let through.
                if (from == fresh) {
                    throw fs::filesystem_error(
                        "Cannot rename", from, to,
                        std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
                }
                rename_without_replacing(from, to);
            },
            std::chrono::milliseconds(60));
    });
    EXPECT_EQ(cause.code().value(), ERROR_SHARING_VIOLATION);
    // A single try would leave exactly three entries: aside, refused, back.
    EXPECT_GT(renames.size(), 3U) << "tried more than once";
    EXPECT_EQ(read_file(dest / "launcher.py"), "old");
}

// A program running from inside the application folder, which Windows (and Wine) will not
// let the folder be renamed under.
class RunningProgram {
  public:
    explicit RunningProgram(const fs::path& where) : where_(where) {
        fs::copy_file(MOSSGATE_HOLD_EXE, where_);
        platform::start_process(where_, {}, where_.parent_path());
        // Polls every 20 ms until the marker file appears, so the program is known to be running
        // before the test goes on; gives up after about ten seconds.
        for (int waited = 0; !fs::exists(marker(".ready")); waited += 20) {
            if (waited > 10000) throw std::runtime_error("the holding program did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A copy would write the release marker from its own destructor and end the program too early.
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram() { release(); }

    // Lets it end; the folder can be renamed once the system has let go of it.
    void release() {
        // Written once only. The destructor calls this again, perhaps after the swap, when the
        // same path lies inside the new folder.
        if (!released_) write_file(marker(".release"), "");
        released_ = true;
    }

  private:
    // Appends to the file name without a separator, giving for instance MossgateApp.exe.ready.
    fs::path marker(const char* suffix) const { return fs::path(where_) += suffix; }

    fs::path where_;
    bool released_ = false;
};

TEST_F(FolderSwap, RunningProgramInTheFolderIsWaitedForThenSwapped) {
    RunningProgram running(dest / "MossgateApp.exe");
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        running.release();
    });
    try {
        // Generous, so a slow machine only waits longer; the program ends soon after release.
        swap_into_place(fresh, dest, backup, rename_without_replacing, std::chrono::seconds(20));
    } catch (...) {
        // Destroying a thread that is still joinable ends the process, so it is joined on the
        // failure path as well. The join also keeps release() from running in two threads at once,
        // as the destructor of running comes later.
        releaser.join();
        throw;
    }
    releaser.join();
    EXPECT_EQ(read_file(dest / "launcher.py"), "new");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(FolderSwap, RunningProgramThatStaysFailsWithTheSwapMessage) {
    // Not released until the end of the body, so the program outlasts the 100 ms budget, yet is
    // told to end before the fixture's folder is cleaned up.
    RunningProgram running(dest / "MossgateApp.exe");
    const auto cause = swap_failure_cause([&] {
        swap_into_place(fresh, dest, backup, rename_without_replacing,
                        std::chrono::milliseconds(100));
    });
    EXPECT_TRUE(is_held_by_another_program(cause.code())) << cause.what();
    EXPECT_EQ(read_file(dest / "launcher.py"), "old");
    EXPECT_TRUE(fs::exists(dest / "MossgateApp.exe"));
    EXPECT_EQ(read_file(fresh / "launcher.py"), "new") << "left for the caller's clean-up";
}

#endif  // _WIN32

struct Occupant {
    // Also the name of the test case, so only letters, digits and underscores. The word "link" in
    // it marks a case that is skipped where symbolic links cannot be made.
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
    // The refusal must leave the source where it was.
    EXPECT_EQ(read_file(dir / "from/file.txt"), "moving");
}

// The dangling link is the case that a check with fs::exists would miss: it follows the link and
// reports the name as free.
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
