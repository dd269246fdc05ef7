/*
 * Checks that a CacheLock on a path keeps out a second one on the same path until the first is
 * destroyed, what its optional wait hook does, and which lock paths are refused. The contention
 * tests hold the first lock in a std::optional, so that reset() releases it at a chosen moment
 * while a second thread blocks in the constructor. An atomic flag set right after that constructor
 * shows whether the thread got through.
 */
#include "bootstrap/install/cache_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

TEST(CacheLock, SecondHolderWaitsUntilTheFirstLetsGo) {
    const test::TempDir dir;
    std::optional<CacheLock> first;
    first.emplace(dir / ".lock");

    std::atomic<bool> second_holds{false};
    std::thread second([&] {
        const CacheLock lock(dir / ".lock");
        second_holds = true;
    });
    // The pause gives the second thread time to get through if the lock is shared. A slow start of
    // that thread cannot fail a correct lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_holds) << "the lock was shared";

    // The release must come before the join, because the thread cannot end while this lock is
    // held.
    first.reset();
    second.join();
    EXPECT_TRUE(second_holds);
}

TEST(CacheLock, SaysOnceThatItMustWaitAndOnlyThen) {
    const test::TempDir dir;
    int calls_when_free = 0;
    {
        const CacheLock free_lock(dir / ".lock", [&] { ++calls_when_free; });
    }
    EXPECT_EQ(calls_when_free, 0);

    std::optional<CacheLock> first;
    first.emplace(dir / ".lock");
    std::atomic<int> calls_when_held{0};
    std::atomic<bool> second_holds{false};
    std::thread second([&] {
        const CacheLock lock(dir / ".lock", [&] { ++calls_when_held; });
        second_holds = true;
    });
    // Bounded, so that a lock that never calls back fails the test instead of hanging it.
    for (int i = 0; i < 1000 && calls_when_held == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(calls_when_held, 1);
    EXPECT_FALSE(second_holds) << "told it waits, but did not wait";

    first.reset();
    second.join();
    EXPECT_TRUE(second_holds);
    EXPECT_EQ(calls_when_held, 1);
}

TEST(CacheLock, FailingWaitHookEndsTheWaitWithItsError) {
    const test::TempDir dir;
    const CacheLock first(dir / ".lock");
    // Both locks are taken on one thread, so a hook whose error did not end the wait would hang
    // the test here.
    EXPECT_THROW(CacheLock(dir / ".lock", [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

TEST(CacheLock, UnusableLockPathFails) {
    const test::TempDir dir;
    EXPECT_THROW(CacheLock(dir / "missing-folder/.lock"), std::filesystem::filesystem_error);
}

#ifndef _WIN32
// Whoever can plant a link in the cache folder must not get a file created or opened
// elsewhere through it.
TEST(CacheLock, ALinkAtTheLocksNameIsRefusedNotFollowed) {
    const test::TempDir dir;
    std::filesystem::create_symlink(dir / "elsewhere", dir / ".lock");
    EXPECT_THROW(CacheLock(dir / ".lock"), std::filesystem::filesystem_error);
    // The link pointed at a missing file, so opening through it for creation would have left that
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}
#endif

}  // namespace
}  // namespace mossgate
