// The runner starts files in the order it is given (the batch gives the largest first) and still
// relays them in index order.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(RunnerOrder, FilesStartInTheGivenOrderAndAreRelayedInIndexOrder) {
    const std::vector<std::size_t> order = {3, 0, 4, 1, 2};
    for (int threads : {1, 3}) {
        auto work = std::make_shared<RecordingWork>();
        std::vector<std::size_t> relayed;
        RunnerEvents events;
        events.finished = [&](std::size_t k) { relayed.push_back(k); };
        EXPECT_FALSE(run_workers(work, order.size(), threads, events, order));
        EXPECT_EQ(relayed, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << threads;
        // One worker takes the files strictly in the order; several take them in that order too, but
        // may record them a little out of it.
        if (threads == 1) EXPECT_EQ(work->started, order);
        std::vector<std::size_t> sorted = work->started;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << threads;
    }
}

}  // namespace
}  // namespace minkpix::drivers
