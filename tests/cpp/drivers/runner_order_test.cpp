// The runner starts files in the order it is given (the batch gives the largest first) and relays
// each as it finishes, so that a report never waits for a file that started later.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/runner.h"

namespace minkpix::drivers {
namespace {

struct RecordingWork final : BatchWork {
    bool run(std::size_t index) override {
        std::lock_guard<std::mutex> guard(lock);
        started.push_back(index);
        return true;
    }
    std::mutex lock;
    std::vector<std::size_t> started;
};

TEST(RunnerOrder, LargestFirstKeepsInputOrderAmongEqualSizes) {
    const std::vector<std::uint64_t> sizes = {10, 300, 0, 300, 20, 10};
    EXPECT_EQ(largest_first(sizes), (std::vector<std::size_t>{1, 3, 4, 0, 5, 2}));
    EXPECT_TRUE(largest_first({}).empty());
}

TEST(RunnerOrder, FilesStartInTheGivenOrderAndAreRelayedAsTheyFinish) {
    const std::vector<std::size_t> order = {3, 0, 4, 1, 2};
    for (int threads : {1, 3}) {
        auto work = std::make_shared<RecordingWork>();
        std::vector<std::size_t> relayed;
        RunnerEvents events;
        events.finished = [&](std::size_t k) { relayed.push_back(k); };
        EXPECT_FALSE(run_workers(work, order.size(), threads, events, order));
        // One worker takes and finishes the files strictly in the order; several take them in that
        // order too, but may record them a little out of it.
        if (threads == 1) {
            EXPECT_EQ(work->started, order);
            EXPECT_EQ(relayed, order);
        }
        std::sort(relayed.begin(), relayed.end());
        EXPECT_EQ(relayed, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << threads;
        std::vector<std::size_t> sorted = work->started;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << threads;
    }
}

// A file that finishes first is relayed first, though it comes last in index order and every file
// before it is still under way.
struct HeldWork final : BatchWork {
    bool run(std::size_t index) override {
        if (index == 2) return true;
        // Released by the relay of file 2; a runner that waited for file 0 first would never relay
        // it, so the wait gives up rather than hang, and the order below shows the fault.
        std::unique_lock<std::mutex> guard(lock);
        released.wait_for(guard, std::chrono::seconds(10), [&] { return open; });
        return true;
    }
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
};

TEST(RunnerOrder, AFileDoneFirstIsRelayedBeforeEarlierOnesStillUnderWay) {
    auto work = std::make_shared<HeldWork>();
    std::vector<std::size_t> relayed;
    RunnerEvents events;
    events.finished = [&](std::size_t k) {
        relayed.push_back(k);
        std::lock_guard<std::mutex> guard(work->lock);
        work->open = true;
        work->released.notify_all();
    };
    EXPECT_FALSE(run_workers(work, 3, 3, events));
    ASSERT_EQ(relayed.size(), 3u);
    EXPECT_EQ(relayed.front(), 2u);
}

}  // namespace
}  // namespace minkpix::drivers
