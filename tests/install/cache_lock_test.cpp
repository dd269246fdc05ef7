#include "bootstrap/install/cache_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_holds) << "the lock was shared";

    first.reset();
    second.join();
    EXPECT_TRUE(second_holds);
}

TEST(CacheLock, UnusableLockPathFails) {
    const test::TempDir dir;
    EXPECT_THROW(CacheLock(dir / "missing-folder/.lock"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace mossgate
