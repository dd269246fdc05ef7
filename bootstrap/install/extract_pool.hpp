#pragma once
// A small pool for jobs that may run side by side but whose results are taken in order: the
// extraction's entries, written on several threads and reported one after the other.

#include <cstddef>
#include <functional>

namespace mossgate {

struct OrderedJobs {
    std::size_t count = 0;
    // Called once on each worker thread (and on the caller's when there is one thread); the
    // function it returns runs that thread's jobs, so a thread can own its handles and buffers.
    std::function<std::function<void(std::size_t index)>()> make_worker;
    // A job for which this says true starts only when every job before it has finished: jobs
    // that touch the same files keep their order.
    std::function<bool(std::size_t index)> waits_for_earlier;
    // Caller's thread, in increasing order of index, once the job and all before it are done.
    std::function<void(std::size_t index)> finished;
};

// The pool's size when the caller leaves it open: the hardware's threads, at least 1.
unsigned default_pool_threads();

// Runs jobs.count jobs on `threads` threads (1: on the caller's thread, one after the other).
// When jobs fail, the failure of the first in index order is rethrown, after finished() for
// every job before it and for none after; later jobs may have run or not. A failure of
// finished() passes on unchanged. Every worker thread has ended when this returns or throws.
void run_ordered(const OrderedJobs& jobs, unsigned threads);

// Asked inside a job that run_ordered runs on a worker thread: true once the job's result will
// not be taken, because an earlier job has failed or the call is ending. A long job may ask now
// and then and give up by throwing; what it throws then is never reported. Always false on the
// caller's thread.
bool current_job_abandoned();

}  // namespace mossgate
