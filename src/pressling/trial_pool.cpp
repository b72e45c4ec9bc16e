/*
 * Shares the indexes of one run between the calling thread, which is worker 0, and helpers that
 * sleep between runs. One mutex guards the run's state and is released around each task.
 * Publishing a task wakes the helpers, the caller drains beside them, and whoever finishes the
 * last index signals completion.
 */
#include "trial_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pressling {

// Initialisation follows declaration order, so compression_ is sized from the already clamped
// threads_.
TrialPool::TrialPool(unsigned threads) : threads_(threads == 0 ? 1 : threads), compression_(threads_) {}

TrialPool::~TrialPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

void TrialPool::start_helpers() {
    while (helpers_.size() + 1 < threads_) {
        const auto worker = static_cast<unsigned>(helpers_.size() + 1);
        try {
            helpers_.emplace_back([this, worker] { help(worker); });
        } catch (const std::system_error&) {
            // The system refused another thread: the ones running share the work.
            threads_ = worker;
            // If the third helper fails to start, threads_ becomes 3: two helpers plus the caller.
            break;
        }
    }
}

void TrialPool::run(std::size_t count, const Task& task) {
    if (threads_ == 1 || count <= 1) {
        for (std::size_t index = 0; index < count; ++index) task(index, 0);
        return;
    }
    if (helpers_.empty()) start_helpers();

    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = finished_ = 0;
    failure_ = nullptr;
    work_ready_.notify_all();
    drain(lock, 0);
    // An empty queue is not enough to return: helpers may still be running their last index
    // through the caller's task.
    work_done_.wait(lock, [this] { return finished_ == count_; });
    task_ = nullptr;
    count_ = 0;
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

void TrialPool::run_within_memory(std::size_t count, std::uint64_t bytes_per_task, const Task& task) {
    const std::uint64_t side_by_side = std::min<std::uint64_t>(threads_, count);
    // Dividing the limit avoids overflow in the product. With 4 threads and 10 tasks, each may
    // hold 64 MiB.
    if (side_by_side > 1 && bytes_per_task > kSideBySideBytes / side_by_side) {
        for (std::size_t index = 0; index < count; ++index) task(index, 0);
        return;
    }
    run(count, task);
}

void TrialPool::help(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || (task_ && next_ < count_); });
        if (stopping_) return;
        drain(lock, worker);
    }
}

void TrialPool::drain(std::unique_lock<std::mutex>& lock, unsigned worker) {
    while (task_ && next_ < count_) {
        const std::size_t index = next_++;
        const Task& task = *task_;
        // After a failure the remaining indexes are still taken and counted, otherwise finished_
        // would never reach count_.
        const bool skip = failure_ != nullptr;
        lock.unlock();
        std::exception_ptr failure;
        if (!skip) {
            try {
                task(index, worker);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        lock.lock();
        if (failure && !failure_) failure_ = failure;
        if (++finished_ == count_) work_done_.notify_all();
    }
}

}  // namespace pressling
