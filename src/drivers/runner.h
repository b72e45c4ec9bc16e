// The worker pool under every batch. The work runs off the calling thread so that the caller (R's
// main thread) stays free to relay finished files and to notice an interrupt; the workers never
// call back into the caller's world. Each file's result goes into its own slot, so the order of
// reports and the results never depend on which worker finished first.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace minkpix {

struct RunnerCallbacks {
    // Runs on a worker thread; must not throw (the runner treats a throw as a finished file).
    // Returning false stops the dispatch: no file starts afterwards (files other workers have
    // already taken still finish).
    std::function<bool(std::size_t index)> work;
    // Runs on the calling thread, in index order, once the file and every file before it are done.
    std::function<void(std::size_t index)> finished;
    // Runs on the calling thread every `poll` while work is under way; true cancels the batch.
    std::function<bool()> interrupted;
};

// Interval at which the calling thread wakes to poll for an interrupt.
inline constexpr int kPollMilliseconds = 50;

// Runs work(0..count-1) on up to `threads` workers (at least one). Once `cancel` is set (by the
// interrupt poll, or by the caller's callbacks throwing) no file starts and `finished` is no longer
// called; the work is expected to poll `cancel` and give up early. Returns only after every worker
// has ended, also when a callback throws (the exception then passes on). True when cancelled.
bool run_workers(std::size_t count, int threads, const RunnerCallbacks& callbacks, std::atomic<bool>& cancel);

}  // namespace minkpix
