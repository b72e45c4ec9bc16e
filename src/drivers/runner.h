// The worker pool under every batch. The work runs off the calling thread so that the caller (R's
// main thread) stays free to relay finished files and to notice an interrupt; the workers never
// call back into the caller's world. Each file's result goes into its own slot, so the
// results never depend on which worker finished first (only the order of the reports does).
//
// A cancelled batch must give control back within a fraction of a second, but one compression
// trial of a large image can take seconds and cannot be stopped half way. So the work is owned
// jointly by the caller and the workers: the caller waits a short grace period for the workers to
// see the cancel flag, and a worker still inside a trial after that finishes it on its own, writes
// nothing (the flag is checked before every write) and then ends, releasing the work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace minkpix::drivers {

class BatchWork {
public:
    virtual ~BatchWork() = default;
    // Runs on a worker thread; must not throw (the runner treats a throw as a finished file).
    // Returning false stops the dispatch: no file starts afterwards (files other workers have
    // already taken still finish).
    virtual bool run(std::size_t index) = 0;

    // Set once the batch is cancelled; the work polls it and gives up early, writing nothing.
    std::atomic<bool> cancel{false};
};

struct RunnerEvents {
    // Runs on the calling thread once per file, in the order the files finish.
    std::function<void(std::size_t index)> finished;
    // Runs on the calling thread every kPollInterval while work is under way; true cancels the batch.
    std::function<bool()> interrupted;
    // Runs on the calling thread after each poll that found the batch still under way, with the
    // number of files relayed so far: a heartbeat for progress shown by time rather than by file.
    std::function<void(std::size_t relayed)> waiting;
};

inline constexpr std::chrono::milliseconds kPollInterval{50};
// How long a cancelled batch waits for its workers before leaving them to end on their own.
inline constexpr std::chrono::milliseconds kCancelGrace{300};

// The order in which a batch starts its files: the largest first, so that no large file starts late
// and leaves the other workers idle at the end; equal sizes keep their input order.
std::vector<std::size_t> largest_first(std::span<const std::uint64_t> sizes);

// Runs work->run(0..count-1) on up to `threads` workers (at least one), started in `order` (a
// permutation of 0..count-1; empty means index order). Once the work's cancel flag
// is set (by the interrupt poll, or because an event callback threw, whose exception then passes on)
// no file starts; after an interrupt, the files that end within the grace period are still relayed
// to `finished`. Returns true when cancelled. When it returns without cancel, every worker has
// ended; after a cancel, workers may still be ending, and the caller must not read what they write
// for files not relayed.
bool run_workers(const std::shared_ptr<BatchWork>& work, std::size_t count, int threads, const RunnerEvents& events,
                 std::vector<std::size_t> order = {});

}  // namespace minkpix::drivers
