/*
 * Runs run_ordered with 1, 2, 4 and 8 threads and checks that jobs may overlap while their ends
 * are reported in index order on the caller's thread, and that a failure leaves the call only
 * after the workers stopped. PoolRun builds the OrderedJobs whose callbacks write into its own
 * counters and vectors, and its marks let one job wait until another has reached a point. The
 * tests hand such jobs to run_ordered, some after replacing a callback, and then compare what was
 * recorded. The callbacks hold the address of the PoolRun, so it has to outlive the call.
 */
#include "bootstrap/install/extract_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mossgate {
namespace {

// Records what the pool did; every job may block until another job has reached a point.
class PoolRun {
  public:
    explicit PoolRun(std::size_t count) : finished_jobs(count, false), started(count) {
        // A std::atomic cannot be copied, so the vector's constructor cannot be given a value to
        // fill the flags with.
        for (auto& flag : started) flag = false;
    }

    // The body is captured by value in both lambdas, so a worker can still call it after jobs()
    // has returned; the PoolRun itself is captured by address.
    OrderedJobs jobs(std::function<void(std::size_t)> body) {
        OrderedJobs result;
        result.count = finished_jobs.size();
        result.make_worker = [this, body] {
            ++workers;
            return [this, body](std::size_t index) {
                started[index] = true;
                ++running;
                // The destructor lowers the count also when the body throws, so a test can demand
                // 0 after a failed call. The finished flag further down is set only when the body
                // returns, so a job that threw never counts as finished.
                const struct Leave {
                    std::atomic<int>& count;
                    ~Leave() { --count; }
                } leave{running};
                body(index);
                // Elements of a vector<bool> may share a byte, so even jobs with different indices
                // must not write their flags at the same time.
                const std::lock_guard lock(mutex);
                finished_jobs[index] = true;
            };
        };
        result.finished = [this](std::size_t index) {
            const std::lock_guard lock(mutex);
            EXPECT_TRUE(finished_jobs[index]) << "job " << index << " reported before its end";
            reported.push_back(index);
        };
        return result;
    }

    // Lets a job wait, without a time limit, until another has set a mark.
    void mark(std::size_t index) {
        {
            const std::lock_guard lock(mutex);
            marks.push_back(index);
        }
        marked.notify_all();
    }
    void wait_for_mark(std::size_t index) {
        std::unique_lock lock(mutex);
        // The mark stays in the list, so a job that begins to wait after the notification finds it
        // at once and does not sleep.
        marked.wait(lock,
                    [&] { return std::find(marks.begin(), marks.end(), index) != marks.end(); });
    }

    // Looks at jobs 0 to index - 1, so it holds trivially for index 0.
    bool all_finished_before(std::size_t index) {
        const std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < index; ++i) {
            if (!finished_jobs[i]) return false;
        }
        return true;
    }

    std::mutex mutex;
    std::condition_variable marked;
    std::vector<std::size_t> marks;
    std::vector<bool> finished_jobs;
    std::vector<std::atomic<bool>> started;
    // Filled under the mutex by the finished callback, but read by the tests without it, which is
    // only right once run_ordered has returned or thrown.
    std::vector<std::size_t> reported;
    std::atomic<int> workers{0};
    std::atomic<int> running{0};
};

// The reports expected when the first count jobs succeed: first(3) is 0, 1, 2.
std::vector<std::size_t> first(std::size_t count) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < count; ++i) indices.push_back(i);
    return indices;
}

class ExtractPool : public ::testing::TestWithParam<unsigned> {};

TEST_P(ExtractPool, ReportsEveryJobInOrderOnTheCallersThread) {
    PoolRun run(100);
    const auto caller = std::this_thread::get_id();
    OrderedJobs jobs = run.jobs([](std::size_t) {});
    // Keeps the recording callback, so that the replacement can add the thread check and still
    // fill the list of reports.
    const auto record = jobs.finished;
    jobs.finished = [&](std::size_t index) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        record(index);
    };

    run_ordered(jobs, GetParam());

    EXPECT_EQ(run.reported, first(100));
    EXPECT_EQ(run.workers, static_cast<int>(GetParam()));
}

TEST_P(ExtractPool, FirstFailureInIndexOrderWinsOverOneThatCameFirst) {
    PoolRun run(40);
    const OrderedJobs jobs = run.jobs([&](std::size_t index) {
        // A single thread reaches job 3 before job 20, so waiting for the mark there would never
        // end. With more threads the wait puts the later index's failure first in time.
        if (index == 3 && GetParam() > 1) run.wait_for_mark(20);  // fails after job 20 did
        if (index == 20) {
            run.mark(20);
            throw std::runtime_error("job 20");
        }
        if (index == 3) throw std::runtime_error("job 3");
    });

    try {
        run_ordered(jobs, GetParam());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "job 3");
    }
    // Jobs after 3 may have finished by now, yet only 0, 1 and 2 come before the failure that
    // wins.
    EXPECT_EQ(run.reported, first(3));
    EXPECT_EQ(run.running, 0) << "a job still ran after the call";
}

// A long job on another thread learns that an earlier one failed and can stop at once,
// instead of the failure waiting for it. Without that, job 1 spins until its deadline.
TEST_P(ExtractPool, LongJobLearnsThatAnEarlierOneFailed) {
    if (GetParam() < 2) GTEST_SKIP() << "one thread runs job 1 only after job 0";
    PoolRun run(3);
    std::atomic<bool> saw_abandoned{false};
    const OrderedJobs jobs = run.jobs([&](std::size_t index) {
        if (index == 0) {
            run.wait_for_mark(1);
            throw std::runtime_error("job 0");
        }
        if (index == 1) {
            // This check comes before the mark that job 0 waits for, so job 0 cannot have failed
            // yet.
            EXPECT_FALSE(current_job_abandoned());
            run.mark(1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                if (current_job_abandoned()) {
                    saw_abandoned = true;
                    throw std::runtime_error("job 1 gave up");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });

    try {
        run_ordered(jobs, GetParam());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "job 0");
    }
    EXPECT_TRUE(saw_abandoned);
    EXPECT_TRUE(run.reported.empty());
    EXPECT_FALSE(current_job_abandoned()) << "the caller's thread runs no job";
}

TEST_P(ExtractPool, JobThatWaitsStartsAfterAllEarlierOnesFinished) {
    PoolRun run(60);
    OrderedJobs jobs = run.jobs([&](std::size_t index) {
        if (index % 7 == 3) {
            EXPECT_TRUE(run.all_finished_before(index)) << "job " << index;
        }
    });
    // The same rule as in the body: 3, 10, 17 and so on up to 59. The pool is told which jobs must
    // wait, and the body checks that it did so.
    jobs.waits_for_earlier = [](std::size_t index) { return index % 7 == 3; };

    run_ordered(jobs, GetParam());

    EXPECT_EQ(run.reported, first(60));
}

TEST_P(ExtractPool, FailingReportEndsTheCallWithItsErrorAfterTheWorkersStopped) {
    PoolRun run(50);
    OrderedJobs jobs = run.jobs([](std::size_t) {});
    const auto record = jobs.finished;
    jobs.finished = [&](std::size_t index) {
        // The report is recorded before the throw, so 0 to 4 are on the list, which is first(5).
        record(index);
        if (index == 4) throw std::logic_error("report 4");
    };

    EXPECT_THROW(run_ordered(jobs, GetParam()), std::logic_error);
    EXPECT_EQ(run.reported, first(5));
    EXPECT_EQ(run.running, 0);
}

TEST_P(ExtractPool, WorkerThatCannotStartFailsItsJobs) {
    PoolRun run(10);
    OrderedJobs jobs = run.jobs([](std::size_t) {});
    // The error arises while the worker is being made, before a job body can run, and still has to
    // come out of run_ordered with nothing reported.
    jobs.make_worker = []() -> std::function<void(std::size_t)> {
        throw std::runtime_error("no handle");
    };

    EXPECT_THROW(run_ordered(jobs, GetParam()), std::runtime_error);
    EXPECT_TRUE(run.reported.empty());
}

TEST_P(ExtractPool, NoJobsNoWorkers) {
    PoolRun run(0);
    run_ordered(run.jobs([](std::size_t) {}), GetParam());
    EXPECT_EQ(run.workers, 0);
    EXPECT_TRUE(run.reported.empty());
}

INSTANTIATE_TEST_SUITE_P(Threads, ExtractPool, ::testing::Values(1U, 2U, 4U, 8U),
                         [](const auto& p) { return std::to_string(p.param) + "_threads"; });

}  // namespace
}  // namespace mossgate
