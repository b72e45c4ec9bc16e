// The record of work already done, without R: what it finds again, what it evicts, how it fails,
// and several connections (as several processes) writing at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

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

// The bytes are the characters alone, without a terminating zero, so "a" gives a single byte.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The default bound is 1,048,576 bytes, far more than the tests relying on it record, so nothing
// is evicted there by accident. A failed open throws with the store's own message, which ends the
// test before a null store can be used.
std::unique_ptr<Store> open_store(const std::string& folder, std::uint64_t bound = 1 << 20,
                                  const std::string& build = "build-1") {
    auto store = Store::open(folder, bound, build);
    if (!store) throw std::runtime_error(store.error().message());
    return std::move(*store);
}

TEST(CacheHash, IsXxh3Of128BitsInCanonicalOrder) {
    // XXH3-128 of no bytes, as the reference implementation prints it.
    const Digest empty = hash_bytes({});
    // The canonical form puts the high 64-bit half first and each half in big-endian order, so a
    // digest has the same bytes on every machine.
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
    EXPECT_TRUE(*store->is_optimized(hash_bytes(output), "level=2"));
    EXPECT_FALSE(*store->is_optimized(hash_bytes(output), "level=6"));
    EXPECT_FALSE(*store->is_optimized(hash_bytes(original), "level=2"));

    auto found = store->output_of(hash_bytes(original), "level=2");
    ASSERT_TRUE(found && found->output);
    EXPECT_EQ(found->output->bytes, output);
    EXPECT_EQ(found->output->note, "a note");

    auto changed = original;
    changed.back() ^= 1;
    EXPECT_FALSE(store->output_of(hash_bytes(changed), "level=2")->output);
    EXPECT_FALSE(store->output_of(hash_bytes(original), "level=6")->output);
}

TEST(CacheStore, AnInputAlreadyAtItsBestIsMarkedWithoutStoringBytes) {
    CacheFolder folder;
    auto store = open_store(folder.path());
    const auto same = bytes_of("nothing smaller found");
    ASSERT_TRUE(store->record(hash_bytes(same), same, "", "k"));
    EXPECT_TRUE(*store->is_optimized(hash_bytes(same), "k"));
    EXPECT_FALSE(store->output_of(hash_bytes(same), "k")->output);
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
    ASSERT_TRUE(store->output_of(hash_bytes(a), "k")->output);  // a is now the more recent of the two
    pause();
    ASSERT_TRUE(store->record(hash_bytes(c), std::vector<std::uint8_t>(30, 3), "", "k"));

    EXPECT_TRUE(store->output_of(hash_bytes(a), "k")->output);
    EXPECT_FALSE(store->output_of(hash_bytes(b), "k")->output);
    EXPECT_TRUE(store->output_of(hash_bytes(c), "k")->output);
    EXPECT_EQ(*store->stored_bytes(), 90u);

    // Beyond the bound on its own: not kept, and nothing evicted for it, but still known as optimised.
    const std::vector<std::uint8_t> big(101, 4);
    ASSERT_TRUE(store->record(hash_bytes(huge), big, "", "k"));
    EXPECT_FALSE(store->output_of(hash_bytes(huge), "k")->output);
    EXPECT_TRUE(*store->is_optimized(hash_bytes(big), "k"));
    EXPECT_EQ(*store->stored_bytes(), 90u);
}

std::vector<char> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A batch served from the cache only reads it: opening, finding and closing must write nothing (a
// write transaction costs the syncs of a commit, as much as serving a dozen small files).
TEST(CacheStore, OpeningAndReadingWriteNothing) {
    CacheFolder folder;
    const auto database = std::filesystem::path(folder.path()) / kDatabaseName;
    const Digest known = hash_bytes(bytes_of("known"));
    ASSERT_TRUE(open_store(folder.path())->record(hash_bytes(bytes_of("at its best")), bytes_of("at its best"), "",
                                                  "level=2"));
    const std::vector<char> before = file_bytes(database);
    ASSERT_FALSE(before.empty());
    {
        auto store = open_store(folder.path());
        auto marked = store->is_optimized(known, "level=2");
        ASSERT_TRUE(marked);
        EXPECT_FALSE(*marked);
    }
    EXPECT_EQ(file_bytes(database), before);
}

TEST(CacheStore, RefusesToOpenWhatItCannotUse) {
    CacheFolder folder;
    // A damaged database file.
    {
        std::ofstream junk(std::filesystem::path(folder.path()) / kDatabaseName, std::ios::binary);
        // 4096 bytes of 'x' lack the header that SQLite expects at the start of a database file.
        junk << std::string(4096, 'x');
    }
    auto damaged = Store::open(folder.path(), 1000, "b");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), ErrorKind::CacheUnavailable);
    // The message has to name the folder, so that a user can tell which cache is unusable.
    EXPECT_NE(damaged.error().message().find(folder.path()), std::string::npos);

    // A folder that cannot be made: its parent is a file.
    const std::string below_file = (std::filesystem::path(folder.path()) / kDatabaseName / "sub").string();
    auto unmakeable = Store::open(below_file, 1000, "b");
    ASSERT_FALSE(unmakeable);
    EXPECT_EQ(unmakeable.error().kind(), ErrorKind::CacheUnavailable);
}

TEST(CacheStore, SeveralConnectionsWritingAtOnceLoseNothing) {
    CacheFolder folder;
    constexpr int kWriters = 4;
    constexpr int kEach = 150;
    std::vector<std::thread> writers;
    // Sized before the threads start, and each thread touches only its own element, so no lock is
    // needed. Failures are gathered here and checked on the main thread after the join.
    std::vector<int> failures(kWriters, 0);
    std::vector<std::string> first_failure(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop goes on changing it; the rest can be captured by
        // reference because every thread is joined before those objects go away.
        writers.emplace_back([&, w] {
            // A connection of its own, as another R process has.
            auto store = Store::open(folder.path(), 1 << 24, "build-1");
            if (!store) {
                // A writer that never opened its store counts all 150 of its records as failed.
                failures[w] = kEach;
                first_failure[w] = store.error().message();
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                const auto original = bytes_of("in " + std::to_string(w) + " " + std::to_string(i));
                const auto output = bytes_of("out " + std::to_string(w) + " " + std::to_string(i));
                auto recorded = (*store)->record(hash_bytes(original), output, "", "k");
                // The counter rises only on a failure, and only the first one, seen while the
                // count is still 0, keeps its message.
                if (!recorded && failures[w]++ == 0) first_failure[w] = recorded.error().message();
            }
        });
    }
    for (auto& writer : writers) writer.join();
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w << ": " << first_failure[w];

    // The default build name must match the writers' "build-1", or every lookup would miss. The
    // smaller default bound does no harm: 600 outputs of at most 9 bytes come to under 5,400
    // bytes.
    auto store = open_store(folder.path());
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kEach; ++i) {
            const auto original = bytes_of("in " + std::to_string(w) + " " + std::to_string(i));
            const auto output = bytes_of("out " + std::to_string(w) + " " + std::to_string(i));
            auto found = (*store).output_of(hash_bytes(original), "k");
            ASSERT_TRUE(found && found->output) << w << " " << i;
            EXPECT_EQ(found->output->bytes, output);
        }
    }
}

TEST(CacheStore, AnotherBuildFindsNothingAndItsRowsAreEvictedFirst) {
    CacheFolder folder;
    const auto a = bytes_of("a"), b = bytes_of("b"), c = bytes_of("c");
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    {
        auto old_build = open_store(folder.path(), 100, "old");
        ASSERT_TRUE(old_build->record(hash_bytes(b), std::vector<std::uint8_t>(30, 2), "", "k"));
    }
    pause();
    auto store = open_store(folder.path(), 100, "new");
    EXPECT_FALSE(store->output_of(hash_bytes(b), "k")->output);
    EXPECT_FALSE(*store->is_optimized(hash_bytes(std::vector<std::uint8_t>(30, 2)), "k"));
    ASSERT_TRUE(store->record(hash_bytes(a), std::vector<std::uint8_t>(40, 1), "", "k"));
    pause();
    // Over the bound: the other build's row goes, although it is the oldest use only by a little.
    ASSERT_TRUE(store->record(hash_bytes(c), std::vector<std::uint8_t>(40, 3), "", "k"));
    EXPECT_EQ(*store->stored_bytes(), 80u);
    EXPECT_TRUE(store->output_of(hash_bytes(a), "k")->output);
    EXPECT_FALSE(open_store(folder.path(), 100, "old")->output_of(hash_bytes(b), "k")->output);
}

TEST(CacheStore, AHitTakesNoLockWhileAnotherProcessWrites) {
    CacheFolder folder;
    auto store = open_store(folder.path());
    const auto original = bytes_of("original");
    ASSERT_TRUE(store->record(hash_bytes(original), bytes_of("out"), "", "k"));
    auto other = open_store(folder.path());
    ASSERT_TRUE(other->record(hash_bytes(bytes_of("x")), bytes_of("y"), "", "k"));

    // Another connection holds the write lock for as long as this test wants.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path() + "/" + kDatabaseName).c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(writer, 0);
    for (int i = 0; i < 3; ++i) {
        auto found = store->output_of(hash_bytes(original), "k");
        ASSERT_TRUE(found && found->output);
        EXPECT_TRUE(*store->is_optimized(hash_bytes(bytes_of("out")), "k"));
    }
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

// The size of the cache's files, the log and shared memory included.
std::uint64_t files_size(const std::string& folder) {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) total += entry.file_size();
    return total;
}

TEST(CacheStore, ItsFilesStayWithinTwiceTheBoundPlusOneMegabyteAndShrinkWithIt) {
    CacheFolder folder;
    constexpr std::uint64_t kLarge = 4 << 20, kSmall = 256 << 10;
    auto output = [](int i) {
        // Sizes run from 20,000 bytes to 34,763 for i = 399, about 10.9 million bytes over the 400
        // records, so the 4 MiB bound is exceeded more than twice over.
        std::vector<std::uint8_t> bytes(20000 + 37 * i);
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 31 + i);
        return bytes;
    };
    {
        auto store = open_store(folder.path(), kLarge);
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE(store->record(hash_bytes(bytes_of("in " + std::to_string(i))), output(i), "", "k"));
        EXPECT_LE(*store->stored_bytes(), kLarge);
        // The limit is 9,437,184 bytes, less than the total recorded, so files that kept
        // everything would fail. The store is still open here, so its side files are counted too.
        EXPECT_LE(files_size(folder.path()), 2 * kLarge + (1 << 20));
    }
    // The bound lowered: what is evicted goes back to the file system.
    auto store = open_store(folder.path(), kSmall);
    // This output is 57,000 bytes, which fits the small bound of 262,144 by itself.
    ASSERT_TRUE(store->record(hash_bytes(bytes_of("one more")), output(1000), "", "k"));
    EXPECT_LE(*store->stored_bytes(), kSmall);
    // The limit is now 1,572,864 bytes. SQLite normally keeps the pages of deleted rows in the
    // file for reuse, so deleting rows alone would not shrink it.
    EXPECT_LE(files_size(folder.path()), 2 * kSmall + (1 << 20));
}

TEST(CacheStore, ClearingWhileAnotherConnectionHoldsItOpenLeavesAnEmptyWorkingRecord) {
    CacheFolder folder;
    auto holder = open_store(folder.path());
    const auto original = bytes_of("original");
    ASSERT_TRUE(holder->record(hash_bytes(original), bytes_of("out"), "", "k"));

    auto cleared = Store::clear(folder.path());
    ASSERT_TRUE(cleared);
    // The inner value tells whether the record was cleared; the outer one only that the call met
    // no error.
    EXPECT_TRUE(*cleared);
    // The open connection sees the empty record, and goes on using it.
    EXPECT_FALSE(holder->output_of(hash_bytes(original), "k")->output);
    ASSERT_TRUE(holder->record(hash_bytes(original), bytes_of("again"), "", "k"));
    // A fresh connection reads "again", so the holder's write after the clearing reached the
    // database that others open, and the earlier "out" is gone.
    EXPECT_EQ(open_store(folder.path())->output_of(hash_bytes(original), "k")->output->bytes, bytes_of("again"));

    // Not a database of ours: left for the caller to delete.
    CacheFolder junk;
    {
        std::ofstream file(std::filesystem::path(junk.path()) / kDatabaseName, std::ios::binary);
        file << std::string(4096, 'x');
    }
    auto refused = Store::clear(junk.path());
    ASSERT_TRUE(refused);
    // False without an error is the sign that the file was not recognised and has not been
    // cleared.
    EXPECT_FALSE(*refused);
}

}  // namespace
}  // namespace minkpix::cache
