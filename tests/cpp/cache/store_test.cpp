// The record of work already done, without R: what it finds again, what it evicts, how it fails,
// and several connections (as several processes) writing at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache.h"
#include "support/scratch.h"

namespace minkpix::cache {
namespace {

// A private temporary folder, removed afterwards.
class CacheFolder {
public:
    std::string path() const { return dir_.root().string(); }

private:
    testing::ScratchDir dir_;
};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::unique_ptr<Store> open_store(const std::string& folder, std::uint64_t bound = 1 << 20) {
    auto store = Store::open(folder, bound);
    if (!store) throw std::runtime_error(store.error().message());
    return std::move(*store);
}

TEST(CacheHash, IsXxh3Of128BitsInCanonicalOrder) {
    // XXH3-128 of no bytes, as the reference implementation prints it.
    const Digest empty = hash_bytes({});
    const Digest expected = {0x99, 0xaa, 0x06, 0xd3, 0x01, 0x47, 0x98, 0xd8,
                             0x60, 0x01, 0xc3, 0x24, 0x46, 0x8d, 0x49, 0x7f};
    EXPECT_EQ(empty, expected);
    EXPECT_NE(hash_bytes(bytes_of("a")), hash_bytes(bytes_of("b")));
}

TEST(CacheStore, FindsWhatItRecordedUnderTheSameOptionsOnly) {
    CacheFolder folder;
    const auto original = bytes_of("original image bytes");
    const auto output = bytes_of("smaller");
    {
        auto store = open_store(folder.path());
        ASSERT_TRUE(store->record(hash_bytes(original), output, "a note", "level=2"));
    }
    // A new connection: what was recorded is on disk, not in the first one's memory.
    auto store = open_store(folder.path());
    EXPECT_TRUE(*store->is_optimised(hash_bytes(output), "level=2"));
    EXPECT_FALSE(*store->is_optimised(hash_bytes(output), "level=6"));
    EXPECT_FALSE(*store->is_optimised(hash_bytes(original), "level=2"));

    auto found = store->output_of(hash_bytes(original), "level=2");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->bytes, output);
    EXPECT_EQ((*found)->note, "a note");

    auto changed = original;
    changed.back() ^= 1;
    EXPECT_FALSE(*store->output_of(hash_bytes(changed), "level=2"));
    EXPECT_FALSE(*store->output_of(hash_bytes(original), "level=6"));
}

TEST(CacheStore, AnInputAlreadyAtItsBestIsMarkedWithoutStoringBytes) {
    CacheFolder folder;
    auto store = open_store(folder.path());
    const auto same = bytes_of("nothing smaller found");
    ASSERT_TRUE(store->record(hash_bytes(same), same, "", "k"));
    EXPECT_TRUE(*store->is_optimised(hash_bytes(same), "k"));
    EXPECT_FALSE(*store->output_of(hash_bytes(same), "k"));
    EXPECT_EQ(*store->stored_bytes(), 0u);
}

TEST(CacheStore, EvictsTheLeastRecentlyUsedOutputsBeyondItsBound) {
    CacheFolder folder;
    auto store = open_store(folder.path(), 100);
    const auto a = bytes_of("a"), b = bytes_of("b"), c = bytes_of("c"), huge = bytes_of("huge");
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    ASSERT_TRUE(store->record(hash_bytes(a), std::vector<std::uint8_t>(60, 1), "", "k"));
    pause();
    ASSERT_TRUE(store->record(hash_bytes(b), std::vector<std::uint8_t>(30, 2), "", "k"));
    pause();
    ASSERT_TRUE(*store->output_of(hash_bytes(a), "k"));  // a is now the more recent of the two
    pause();
    ASSERT_TRUE(store->record(hash_bytes(c), std::vector<std::uint8_t>(30, 3), "", "k"));

    EXPECT_TRUE(*store->output_of(hash_bytes(a), "k"));
    EXPECT_FALSE(*store->output_of(hash_bytes(b), "k"));
    EXPECT_TRUE(*store->output_of(hash_bytes(c), "k"));
    EXPECT_EQ(*store->stored_bytes(), 90u);

    // Beyond the bound on its own: not kept, and nothing evicted for it, but still known as optimised.
    const std::vector<std::uint8_t> big(101, 4);
    ASSERT_TRUE(store->record(hash_bytes(huge), big, "", "k"));
    EXPECT_FALSE(*store->output_of(hash_bytes(huge), "k"));
    EXPECT_TRUE(*store->is_optimised(hash_bytes(big), "k"));
    EXPECT_EQ(*store->stored_bytes(), 90u);
}

TEST(CacheStore, RefusesToOpenWhatItCannotUse) {
    CacheFolder folder;
    // A damaged database file.
    {
        std::ofstream junk(std::filesystem::path(folder.path()) / kDatabaseName, std::ios::binary);
        junk << std::string(4096, 'x');
    }
    auto damaged = Store::open(folder.path(), 1000);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), ErrorKind::CacheUnavailable);
    EXPECT_NE(damaged.error().message().find(folder.path()), std::string::npos);

    // A folder that cannot be made: its parent is a file.
    const std::string below_file = (std::filesystem::path(folder.path()) / kDatabaseName / "sub").string();
    auto unmakeable = Store::open(below_file, 1000);
    ASSERT_FALSE(unmakeable);
    EXPECT_EQ(unmakeable.error().kind(), ErrorKind::CacheUnavailable);
}

TEST(CacheStore, SeveralConnectionsWritingAtOnceLoseNothing) {
    CacheFolder folder;
    constexpr int kWriters = 4;
    constexpr int kEach = 150;
    std::vector<std::thread> writers;
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // A connection of its own, as another R process has.
            auto store = Store::open(folder.path(), 1 << 24);
            if (!store) {
                failures[w] = kEach;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                const auto original = bytes_of("in " + std::to_string(w) + " " + std::to_string(i));
                const auto output = bytes_of("out " + std::to_string(w) + " " + std::to_string(i));
                if (!(*store)->record(hash_bytes(original), output, "", "k")) ++failures[w];
            }
        });
    }
    for (auto& writer : writers) writer.join();
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;

    auto store = open_store(folder.path());
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kEach; ++i) {
            const auto original = bytes_of("in " + std::to_string(w) + " " + std::to_string(i));
            const auto output = bytes_of("out " + std::to_string(w) + " " + std::to_string(i));
            auto found = store->output_of(hash_bytes(original), "k");
            ASSERT_TRUE(found && *found) << w << " " << i;
            EXPECT_EQ((*found)->bytes, output);
        }
    }
}

}  // namespace
}  // namespace minkpix::cache
