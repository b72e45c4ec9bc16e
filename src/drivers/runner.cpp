#include "runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace minkpix {
namespace {

// What the workers and the calling thread share. Everything but the two atomics is guarded by `lock`.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> done;  // char, not bool: one slot per file, written by its worker
    std::size_t running = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop_dispatch{false};
};

void worker_loop(Shared& shared, std::size_t count, const RunnerCallbacks& callbacks, const std::atomic<bool>& cancel) {
    for (;;) {
        if (cancel.load() || shared.stop_dispatch.load()) break;
        const std::size_t k = shared.next.fetch_add(1);
        if (k >= count) break;
        try {
            if (!callbacks.work(k)) shared.stop_dispatch.store(true);
        } catch (...) {
            // The work reports its own failures; a throw here has nothing left to say.
        }
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.done[k] = 1;
        shared.changed.notify_all();
    }
    std::lock_guard<std::mutex> guard(shared.lock);
    --shared.running;
    shared.changed.notify_all();
}

// Owns the worker threads: however the calling thread leaves, the workers are told to stop and are
// joined before anything they use goes away.
class Pool {
public:
    Pool(Shared& shared, std::atomic<bool>& cancel) : shared_(shared), cancel_(cancel) {}
    ~Pool() {
        if (!finished_) cancel_.store(true);
        for (std::thread& t : threads_) t.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void start(int wanted, std::size_t count, const RunnerCallbacks& callbacks) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 1)), count);
        for (std::size_t i = 0; i < n; ++i) {
            {
                std::lock_guard<std::mutex> guard(shared_.lock);
                ++shared_.running;
            }
            try {
                threads_.emplace_back(worker_loop, std::ref(shared_), count, std::cref(callbacks), std::cref(cancel_));
            } catch (const std::system_error&) {
                std::lock_guard<std::mutex> guard(shared_.lock);
                --shared_.running;
                break;  // fewer workers than asked for; with none, the caller works alone
            }
        }
    }
    bool empty() const { return threads_.empty(); }
    void mark_finished() { finished_ = true; }

private:
    Shared& shared_;
    std::atomic<bool>& cancel_;
    std::vector<std::thread> threads_;
    bool finished_ = false;
};

}  // namespace

bool run_workers(std::size_t count, int threads, const RunnerCallbacks& callbacks, std::atomic<bool>& cancel) {
    if (count == 0) return false;
    Shared shared;
    shared.done.assign(count, 0);
    Pool pool(shared, cancel);
    pool.start(threads, count, callbacks);

    if (pool.empty()) {
        // No thread could be started: work here, without interrupt polls between files' trials.
        for (std::size_t k = 0; k < count; ++k) {
            if (cancel.load() || callbacks.interrupted()) {
                cancel.store(true);
                break;
            }
            const bool go_on = callbacks.work(k);
            callbacks.finished(k);
            if (!go_on) break;
        }
        pool.mark_finished();
        return cancel.load();
    }

    std::size_t reported = 0;
    bool cancelled = false;
    for (;;) {
        std::size_t ready_end = reported;
        bool workers_gone = false;
        {
            std::unique_lock<std::mutex> guard(shared.lock);
            shared.changed.wait_for(guard, std::chrono::milliseconds(kPollMilliseconds),
                                    [&] { return shared.done[reported] != 0 || shared.running == 0; });
            while (ready_end < count && shared.done[ready_end] != 0) ++ready_end;
            workers_gone = shared.running == 0;
        }
        if (!cancelled) {
            for (; reported < ready_end; ++reported) callbacks.finished(reported);
        }
        // Workers take files in index order and finish what they take, so once they have all ended
        // the finished files are a prefix of the list: the rest were never started.
        if (reported == count || workers_gone) break;
        if (!cancelled && callbacks.interrupted()) {
            cancelled = true;
            cancel.store(true);
        }
    }
    pool.mark_finished();
    return cancelled;
}

}  // namespace minkpix
