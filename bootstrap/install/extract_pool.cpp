#include "bootstrap/install/extract_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace mossgate {

namespace {

// Past this many threads the jobs wait on the disk, and each thread holds its own archive
// handle and buffers.
constexpr unsigned kMaxThreads = 8;

// The caller reports done jobs at the latest after this many, or after this long.
constexpr std::size_t kReportBatch = 64;
constexpr std::chrono::milliseconds kReportInterval{50};

enum class JobState : std::uint8_t { pending, done, failed };

class Pool;

// The job this worker thread runs now, for current_job_abandoned().
struct CurrentJob {
    const Pool* pool = nullptr;
    std::size_t index = 0;
};
thread_local CurrentJob current_job;

class Pool {
  public:
    Pool(const OrderedJobs& jobs, unsigned threads)
        : jobs_(jobs), state_(jobs.count, JobState::pending) {
        threads_.reserve(threads);
        try {
            for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
        } catch (...) {
            stop_and_join();  // no destructor runs for a half-built pool
            throw;
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // However the caller leaves, no worker may outlive the jobs it writes for.
    ~Pool() { stop_and_join(); }

    // The caller sleeps until a batch of jobs is done, a failure can be raised or a short while
    // has passed, and then reports what is done: waking it for every job of an archive of
    // small files cost as much as writing them.
    void take_results_in_order() {
        std::size_t index = 0;
        while (index < jobs_.count) {
            std::size_t ready = 0;
            std::exception_ptr failure;
            {
                std::unique_lock lock(mutex_);
                caller_wants_ = std::min(jobs_.count, index + kReportBatch);
                results_ready_.wait_for(lock, kReportInterval, [&] { return caller_may_go(); });
                ready = done_before_;
                if (ready == first_failed_) failure = failures_[ready];
            }
            for (; index < ready; ++index) jobs_.finished(index);
            if (failure) std::rethrow_exception(failure);
        }
    }

    // Read without the lock while jobs run; written under it.
    bool abandoned(std::size_t index) const noexcept {
        return stopping_.load(std::memory_order_relaxed) ||
               first_failed_.load(std::memory_order_relaxed) < index;
    }

  private:
    void stop_and_join() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    void work() {
        std::function<void(std::size_t)> run_job;
        std::exception_ptr setup_failure;
        try {
            run_job = jobs_.make_worker();
        } catch (...) {
            setup_failure = std::current_exception();  // reported as the failure of its jobs
        }
        std::size_t index = 0;
        while (claim(index)) {
            std::exception_ptr failure = setup_failure;
            if (!failure) {
                current_job = {this, index};
                try {
                    run_job(index);
                } catch (...) {
                    failure = std::current_exception();
                }
                current_job = {};
            }
            complete(index, failure);
        }
    }

    // False when nothing is left that the caller could still take.
    bool claim(std::size_t& index) {
        std::unique_lock lock(mutex_);
        if (stopping_ || next_ >= jobs_.count || next_ > first_failed_) return false;
        index = next_++;
        if (jobs_.waits_for_earlier && jobs_.waits_for_earlier(index)) {
            // Every earlier job is claimed already, so this wait always ends.
            changed_.wait(
                lock, [&] { return done_before_ >= index || stopping_ || first_failed_ < index; });
            return done_before_ >= index && !stopping_;
        }
        return true;
    }

    // Under the lock: every job before the one the caller waits for is done, or every job
    // before the first failed one is.
    bool caller_may_go() const {
        return done_before_ >= caller_wants_ || done_before_ == first_failed_;
    }

    void complete(std::size_t index, const std::exception_ptr& failure) {
        bool wake_caller = false;
        {
            const std::lock_guard lock(mutex_);
            state_[index] = failure ? JobState::failed : JobState::done;
            if (failure) {
                failures_[index] = failure;
                first_failed_ = std::min(first_failed_.load(), index);
            }
            while (done_before_ < jobs_.count && state_[done_before_] == JobState::done) {
                ++done_before_;
            }
            wake_caller = caller_may_go();
        }
        if (wake_caller) results_ready_.notify_one();
        changed_.notify_all();
    }

    const OrderedJobs& jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;        // for workers waiting on earlier jobs
    std::condition_variable results_ready_;  // for the caller
    std::size_t caller_wants_ = 0;           // the caller waits until done_before_ is this
    std::vector<JobState> state_;
    std::map<std::size_t, std::exception_ptr> failures_;
    std::size_t next_ = 0;         // the next job to claim
    std::size_t done_before_ = 0;  // every job before this one has finished well
    std::atomic<std::size_t> first_failed_ = std::numeric_limits<std::size_t>::max();
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

bool current_job_abandoned() {
    return current_job.pool != nullptr && current_job.pool->abandoned(current_job.index);
}

unsigned default_pool_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1U, kMaxThreads);
}

void run_ordered(const OrderedJobs& jobs, unsigned threads) {
    if (jobs.count == 0) return;
    if (threads <= 1 || jobs.count == 1) {
        const std::function<void(std::size_t)> run_job = jobs.make_worker();
        for (std::size_t index = 0; index < jobs.count; ++index) {
            run_job(index);
            jobs.finished(index);
        }
        return;
    }
    Pool pool(jobs, static_cast<unsigned>(std::min<std::size_t>(threads, jobs.count)));
    pool.take_results_in_order();
}

}  // namespace mossgate
