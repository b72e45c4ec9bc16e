#include "runner.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace minkpix::drivers {
namespace {

// What the workers and the calling thread share; owned jointly, so a worker that outlives its batch
// call still has it. Everything but the atomics is guarded by `lock`.
struct Shared {
    Shared(std::shared_ptr<BatchWork> w, std::size_t n, std::vector<std::size_t> o)
        : work(std::move(w)), count(n), order(std::move(o)) {
        completed.reserve(n);
    }
    std::shared_ptr<BatchWork> work;
    std::size_t count;
    std::vector<std::size_t> order;  // the file each start takes; empty: index order
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::size_t> completed;  // the files in the order they finished
    std::size_t running = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop_dispatch{false};
};

void worker_loop(std::shared_ptr<Shared> shared) {
    for (;;) {
        if (shared->work->cancel.load() || shared->stop_dispatch.load()) break;
        const std::size_t started = shared->next.fetch_add(1);
        if (started >= shared->count) break;
        const std::size_t k = shared->order.empty() ? started : shared->order[started];
        try {
            if (!shared->work->run(k)) shared->stop_dispatch.store(true);
        } catch (...) {
            // The work reports its own failures; a throw here has nothing left to say.
        }
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->completed.push_back(k);
        shared->changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        --shared->running;
        shared->changed.notify_all();
    }
    // The work goes here, on this thread: once every worker of the batch has let go of it, what is
    // left of each is the return through the thread's own start-up code.
    shared.reset();
}

// The threads that cancelled batches left to finish their trial, until they are joined: when the
// next batch leaves some behind (those already ended then), and all of them before the library is
// unloaded. Only a join proves that a thread has left the library's code, its return path included.
// Touched by the threads that start batches only, never by a worker.
class Lingering {
public:
    void adopt(std::weak_ptr<Shared> batch, std::vector<std::thread> threads) {
        std::lock_guard<std::mutex> guard(lock_);
        // A batch whose shared state is gone has no worker left inside its loop: the joins are short.
        std::erase_if(batches_, [](Batch& b) {
            if (!b.shared.expired()) return false;
            for (std::thread& t : b.threads) t.join();
            return true;
        });
        batches_.push_back({std::move(batch), std::move(threads)});
    }
    void join_all() {
        std::lock_guard<std::mutex> guard(lock_);
        for (Batch& b : batches_)
            for (std::thread& t : b.threads) t.join();
        batches_.clear();
    }
    // At the process's exit, whatever still runs ends with the process: joining there could wait a
    // whole trial, and on Windows would wait inside the loader's lock, which an ending thread needs.
    ~Lingering() {
        for (Batch& b : batches_)
            for (std::thread& t : b.threads) t.detach();
    }

private:
    struct Batch {
        std::weak_ptr<Shared> shared;
        std::vector<std::thread> threads;
    };
    std::mutex lock_;
    std::vector<Batch> batches_;
};

Lingering g_lingering;

// Owns the worker threads. However the calling thread leaves, the workers are told to stop; those
// that end within the grace period are joined, the others are handed to g_lingering.
class Pool {
public:
    explicit Pool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~Pool() {
        if (!finished_) cancel_and_wait();
        const bool all_ended = [&] {
            std::lock_guard<std::mutex> guard(shared_->lock);
            return shared_->running == 0;
        }();
        if (all_ended) {
            for (std::thread& t : threads_) t.join();
        } else {
            g_lingering.adopt(shared_, std::move(threads_));
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void start(int wanted) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 1)), shared_->count);
        for (std::size_t i = 0; i < n; ++i) {
            {
                std::lock_guard<std::mutex> guard(shared_->lock);
                ++shared_->running;
            }
            try {
                threads_.emplace_back(worker_loop, shared_);
            } catch (const std::system_error&) {
                std::lock_guard<std::mutex> guard(shared_->lock);
                --shared_->running;
                break;  // fewer workers than asked for; with none, the caller works alone
            }
        }
    }
    bool empty() const { return threads_.empty(); }
    // Tells the workers to stop and gives them the grace period (once) to end.
    void cancel_and_wait() {
        shared_->work->cancel.store(true);
        if (waited_) return;
        waited_ = true;
        std::unique_lock<std::mutex> guard(shared_->lock);
        shared_->changed.wait_for(guard, kCancelGrace, [&] { return shared_->running == 0; });
    }
    // Every worker has ended (or the batch finished without cancel): join them all.
    void mark_finished() { finished_ = true; }

private:
    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
    bool finished_ = false;
    bool waited_ = false;
};

}  // namespace

std::vector<std::size_t> largest_first(std::span<const std::uint64_t> sizes) {
    std::vector<std::size_t> order(sizes.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

bool run_workers(const std::shared_ptr<BatchWork>& work, std::size_t count, int threads, const RunnerEvents& events,
                 std::vector<std::size_t> order) {
    if (count == 0) return false;
    if (order.size() != count) order.clear();
    auto shared = std::make_shared<Shared>(work, count, std::move(order));
    Pool pool(shared);
    pool.start(threads);

    if (pool.empty()) {
        // No thread could be started: work here, in index order (the order only keeps workers busy),
        // without interrupt polls within a file.
        for (std::size_t k = 0; k < count; ++k) {
            if (work->cancel.load() || (events.interrupted && events.interrupted())) {
                work->cancel.store(true);
                break;
            }
            const bool go_on = work->run(k);
            if (events.finished) events.finished(k);
            if (!go_on) break;
        }
        pool.mark_finished();
        return work->cancel.load();
    }

    // Files are relayed in the order they finish: a batch that starts its largest files first would
    // otherwise show nothing until its first file in index order is done.
    std::size_t reported = 0;
    bool cancelled = false;
    auto relay_completed = [&] {
        for (;;) {
            std::size_t k = 0;
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                if (reported >= shared->completed.size()) return;
                k = shared->completed[reported];
            }
            ++reported;
            if (events.finished) events.finished(k);
        }
    };
    for (;;) {
        bool workers_gone = false;
        {
            std::unique_lock<std::mutex> guard(shared->lock);
            shared->changed.wait_for(guard, kPollInterval,
                                     [&] { return shared->completed.size() > reported || shared->running == 0; });
            workers_gone = shared->running == 0;
        }
        relay_completed();
        // Workers finish what they take, so once they have all ended no file is left under way.
        if (workers_gone || reported == count) break;
        if (events.interrupted && events.interrupted()) {
            cancelled = true;
            break;
        }
        if (events.waiting) events.waiting(reported);
    }
    if (cancelled) {
        // The files that end within the grace period are relayed too, so that the caller can account
        // for every file written; a file still under way after it writes nothing.
        pool.cancel_and_wait();
        relay_completed();
    } else {
        pool.mark_finished();  // every worker has ended by now
    }
    return cancelled;
}

void wait_for_all_workers() { g_lingering.join_all(); }

}  // namespace minkpix::drivers
