// The threads that run one file's independent trials side by side. The pool only runs tasks; what a
// task produces goes into a slot of its own, and the caller chooses among the slots afterwards by
// the engine's order rules, so that no result depends on which thread finished first. Each thread has
// a compression context of its own that lives as long as the pool, so one file's trials allocate
// libdeflate's state once per thread rather than once per trial.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "deflate/zlib_codec.h"

namespace pressling {

class TrialPool {
public:
    // `threads` counts the calling thread: a pool of one runs every task on the caller, in order.
    // Helper threads start on the first run that can use them.
    explicit TrialPool(unsigned threads);
    ~TrialPool();
    TrialPool(const TrialPool&) = delete;
    TrialPool& operator=(const TrialPool&) = delete;

    unsigned threads() const { return threads_; }

    // The compression context of thread `worker`, for the task that thread is running.
    CompressionContext& compression(unsigned worker) { return compression_[worker]; }

    // Runs task(index, worker) once for every index below `count` and returns when all have ended.
    // `worker` (below threads()) names the thread, for state that each thread owns. An exception
    // thrown by a task skips the tasks not yet started and is rethrown here once the others ended.
    using Task = std::function<void(std::size_t index, unsigned worker)>;
    void run(std::size_t count, const Task& task);
    // run() for tasks that each hold `bytes_per_task` of memory while they run: side by side only
    // while those together stay within kSideBySideBytes, else one after another on the caller. The
    // tasks' results are the same either way; only the peak memory and the time differ.
    void run_within_memory(std::size_t count, std::uint64_t bytes_per_task, const Task& task);
    static constexpr std::uint64_t kSideBySideBytes = std::uint64_t{256} << 20;

private:
    void start_helpers();
    void help(unsigned worker);
    // Takes and runs tasks of the current run until none is left; `lock` is held on entry and exit.
    void drain(std::unique_lock<std::mutex>& lock, unsigned worker);

    unsigned threads_;
    std::vector<CompressionContext> compression_;
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    const Task* task_ = nullptr;
    std::size_t count_ = 0, next_ = 0, finished_ = 0;
    std::exception_ptr failure_;
    bool stopping_ = false;
};

}  // namespace pressling
