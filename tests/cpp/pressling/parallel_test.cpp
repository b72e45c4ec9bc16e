// One file's trials on several threads: the pool runs every task once and passes failures back, and
// the engine's output is byte for byte the same whatever the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pressling/evaluate.h"
#include "pressling/pressling.h"
#include "pressling/trial_pool.h"
#include "support/corpus.h"

namespace pressling {
namespace {

using testing_support::corpus_files;
using testing_support::read_file;

TEST(TrialPool, RunsEveryTaskOnceOnTheThreadsItHas) {
    for (unsigned threads : {1u, 2u, 5u}) {
        TrialPool pool(threads);
        for (std::size_t count : {0u, 1u, 3u, 40u}) {
            std::vector<std::atomic<int>> runs(count);
            std::atomic<unsigned> highest_worker{0};
            pool.run(count, [&](std::size_t index, unsigned worker) {
                ++runs[index];
                unsigned seen = highest_worker.load();
                while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {}
            });
            for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k], 1) << threads << " threads, task " << k;
            EXPECT_LT(highest_worker, threads);
        }
    }
}

TEST(TrialPool, TasksTooLargeToHoldSideBySideRunInOrderOnTheCaller) {
    // Each task waits a little, so that a helper that could take tasks does.
    struct Case {
        unsigned threads;
        std::uint64_t bytes_per_task;
    };
    for (const Case& c : {Case{2, TrialPool::kSideBySideBytes / 2 + 1}, Case{3, TrialPool::kSideBySideBytes / 3 + 1},
                          Case{2, TrialPool::kSideBySideBytes}}) {
        TrialPool pool(c.threads);
        std::vector<std::size_t> order;
        std::atomic<unsigned> highest_worker{0};
        pool.run_within_memory(12, c.bytes_per_task, [&](std::size_t index, unsigned worker) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (worker == 0) order.push_back(index);
            unsigned seen = highest_worker.load();
            while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {}
        });
        EXPECT_EQ(highest_worker, 0u) << c.threads << " threads";
        ASSERT_EQ(order.size(), 12u);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
}

TEST(TrialPool, AFailingTaskSurfacesOnTheCallerAndThePoolGoesOn) {
    TrialPool pool(3);
    EXPECT_THROW(pool.run(20,
                          [](std::size_t index, unsigned) {
                              if (index == 7) throw std::bad_alloc();
                          }),
                 std::bad_alloc);
    std::atomic<int> runs{0};
    pool.run(10, [&](std::size_t, unsigned) { ++runs; });
    EXPECT_EQ(runs, 10);
}

TEST(ParallelTrials, ALargeImageMeasuredInPiecesRanksAlikeOnAnyThreadCount) {
    // Past the size at which trials filter and compress pieces: measuring trials then run side by
    // side on one image, each on its own thread's context.
    const ImageHeader header{4000, 3000, ColorType::rgb(), BitDepth::Eight, false};
    ASSERT_GT(header.raw_data_size(), kWholeFilteredBytes);
    Bytes data(static_cast<std::size_t>(header.unfiltered_size()));
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < data.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t x = i % 12000, y = i / 12000;
        data[i] = static_cast<std::uint8_t>((x / 3 + y) / 8 + (seed >> 30));
    }
    const ImagePtr image = make_image(header, std::move(data));
    const auto ranking = [&](unsigned threads) {
        TrialPool pool(threads);
        TrialEvaluator evaluator(
            {.filters = {LineFilter::None, LineFilter::Sub, LineFilter::Up, LineFilter::Paeth}, .level = 1, .keep = 4},
            &pool);
        evaluator.try_image(image);
        std::vector<std::pair<LineFilter, std::uint64_t>> out;
        for (const TrialCandidate& candidate : std::move(evaluator).ranked_candidates())
            out.emplace_back(candidate.filter, candidate.estimated_size);
        return out;
    };
    const auto one = ranking(1);
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(ranking(3), one);
}

// The outputs of one level over a set of files, with the given number of threads.
std::vector<Bytes> outputs(const std::vector<std::filesystem::path>& files, unsigned level, unsigned threads) {
    OptimizeOptions options = level_options(level);
    options.threads = threads;
    std::vector<Bytes> out;
    for (const auto& path : files) {
        auto result = optimize_in_memory(read_file(path), options);
        out.push_back(result ? std::move(result->bytes) : Bytes{});
    }
    return out;
}

// The pixel count from a PNG's header.
std::uint64_t pixels(const std::filesystem::path& path) {
    const Bytes png = read_file(path);
    if (png.size() <= 24) return 0;
    const auto be32 = [&png](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | png[at + 2] << 8 | png[at + 3];
    };
    return std::uint64_t{be32(16)} * be32(20);
}

TEST(ParallelTrials, OutputsAreTheSameBytesWhateverTheThreadCount) {
    // Files whose reductions propose several images (palettes, grey, alpha), a 16-bit one, an
    // interlaced one, and files the suite calls broken; 16 threads is more than any stage has trials.
    std::vector<std::filesystem::path> files, icons;
    for (const char* subdir : {"png/real", "png/suite"}) {
        const auto all = corpus_files(subdir, ".png");
        for (std::size_t k = 0; k < all.size(); k += 5)
            if (std::filesystem::file_size(all[k]) <= 40000) files.push_back(all[k]);
    }
    // zopfli takes tens of milliseconds even on icons.
    for (const auto& path : corpus_files("png/real", ".png"))
        if (pixels(path) > 0 && pixels(path) <= 1024) icons.push_back(path);
    ASSERT_GE(files.size(), 30u) << "no corpus at " << testing_support::corpus_dir();
    ASSERT_GE(icons.size(), 4u);

    struct Run {
        unsigned level;
        const std::vector<std::filesystem::path>& files;
    };
    for (const Run& run : {Run{0, files}, Run{2, files}, Run{3, files}, Run{4, files}, Run{6, files}, Run{6, icons},
                           Run{kDensestLevel, icons}}) {
        const auto one = outputs(run.files, run.level, 1);
        for (unsigned threads : {2u, 3u, 16u}) {
            const auto many = outputs(run.files, run.level, threads);
            for (std::size_t k = 0; k < run.files.size(); ++k)
                EXPECT_EQ(many[k], one[k])
                    << run.files[k].filename() << " level " << run.level << ", " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace pressling
