// A batch's use of the cache: which files skip the work, what they get written, and what is never
// recorded. The work here is a stand-in that writes fixed bytes, so each test counts its calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "drivers/file_cache.h"
#include "support/scratch.h"

namespace minkpix::drivers {
namespace {

using testing::ScratchDir;

Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

void put(const std::string& path, const std::string& text) { ASSERT_TRUE(replace_file(path, bytes_of(text))); }

std::string content(const std::string& path) {
    auto bytes = read_file(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
}

BatchOptions cached_options(const ScratchDir& dir, int level = 2) {
    BatchOptions options;
    options.level = level;
    options.cache = {dir.path("cache"), 1 << 20, "1.0"};
    return options;
}

// Runs `cache` over one file with work that writes `result` (or fails) and counts its calls.
struct Runner {
    BatchCache& cache;
    int calls = 0;
    Status run(const std::string& in, const std::string& out, FileNote& note, const std::string& result,
               bool fail = false, bool left_alone = false) {
        return cache.run(in, out, false, note, [&]() -> Status {
            ++calls;
            if (fail) return Error(ErrorKind::InvalidData);
            note.text = "engine note";
            note.left_alone = left_alone;
            std::filesystem::create_directories(std::filesystem::path(out).parent_path());
            return replace_file(out, bytes_of(result));
        });
    }
};

TEST(BatchCache, SkipsTheWorkForKnownContentAndWritesWhatTheFirstRunWrote) {
    ScratchDir dir;
    BatchCache cache(cached_options(dir));
    ASSERT_EQ(cache.problem(), "");
    Runner runner{cache};
    put(dir.path("orig.png"), "original");

    FileNote first;
    ASSERT_TRUE(runner.run(dir.path("orig.png"), dir.path("out/a.png"), first, "small"));
    EXPECT_EQ(runner.calls, 1);

    // The output, in place: left as it is.
    FileNote again;
    ASSERT_TRUE(runner.run(dir.path("out/a.png"), dir.path("out/a.png"), again, "WRONG"));
    EXPECT_EQ(runner.calls, 1);
    EXPECT_EQ(again.text, kAlreadyOptimisedNote);
    EXPECT_EQ(content(dir.path("out/a.png")), "small");

    // The output to another path: copied as it is, into a folder that does not exist yet.
    FileNote copied;
    ASSERT_TRUE(runner.run(dir.path("out/a.png"), dir.path("new/sub/a.png"), copied, "WRONG"));
    EXPECT_EQ(runner.calls, 1);
    EXPECT_EQ(content(dir.path("new/sub/a.png")), "small");

    // A fresh copy of the original: the first run's bytes and note.
    put(dir.path("copy.png"), "original");
    FileNote fresh;
    ASSERT_TRUE(runner.run(dir.path("copy.png"), dir.path("copy.png"), fresh, "WRONG"));
    EXPECT_EQ(runner.calls, 1);
    EXPECT_EQ(content(dir.path("copy.png")), "small");
    EXPECT_EQ(fresh.text, "engine note");

    // One byte changed: the work again.
    put(dir.path("changed.png"), "originaL");
    FileNote changed;
    ASSERT_TRUE(runner.run(dir.path("changed.png"), dir.path("changed.png"), changed, "other"));
    EXPECT_EQ(runner.calls, 2);
}

TEST(BatchCache, OtherOptionsAFailureOrAFileLeftAloneAreNeverSkipped) {
    ScratchDir dir;
    put(dir.path("in.png"), "original");
    {
        BatchCache cache(cached_options(dir, 2));
        Runner runner{cache};
        FileNote note;
        ASSERT_TRUE(runner.run(dir.path("in.png"), dir.path("out.png"), note, "small"));
    }
    BatchCache higher(cached_options(dir, 6));
    Runner runner{higher};
    FileNote note;
    ASSERT_TRUE(runner.run(dir.path("in.png"), dir.path("out6.png"), note, "smaller"));
    EXPECT_EQ(runner.calls, 1);

    put(dir.path("bad.png"), "broken");
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileNote failed;
        EXPECT_FALSE(runner.run(dir.path("bad.png"), dir.path("bad-out.png"), failed, "", true));
    }
    EXPECT_EQ(runner.calls, 3);

    put(dir.path("anim.png"), "animation");
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileNote alone;
        ASSERT_TRUE(runner.run(dir.path("anim.png"), dir.path("anim.png"), alone, "animation", false, true));
    }
    EXPECT_EQ(runner.calls, 5);
}

TEST(BatchCache, AnUnusableStoreIsOneProblemAndTheWorkGoesOn) {
    ScratchDir dir;
    put(dir.path("in.png"), "original");
    put(dir.path("blocker"), "a file where the cache folder should be");
    BatchOptions options = cached_options(dir);
    options.cache.folder = dir.path("blocker/cache");
    BatchCache cache(options);
    EXPECT_NE(cache.problem().find("blocker/cache"), std::string::npos);
    Runner runner{cache};
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileNote note;
        ASSERT_TRUE(runner.run(dir.path("in.png"), dir.path("in.png"), note, "small"));
    }
    EXPECT_EQ(runner.calls, 2);
}

TEST(BatchCache, KeysDifferByEveryOptionThatDecidesTheBytes) {
    BatchOptions base;
    base.cache.version = "1.0";
    std::vector<BatchOptions> variants(8, base);
    variants[1].level = 3;
    variants[2].alpha = true;
    variants[3].lossy = 2.0;
    variants[4].strip = StripPolicy::Safe;
    variants[5].cache.version = "1.1";
    variants[6].kind = ImageKind::Jpeg;
    variants[7] = variants[6];
    variants[7].quality = 80;
    std::set<std::string> keys;
    for (const auto& options : variants) keys.insert(cache_key(options));
    EXPECT_EQ(keys.size(), variants.size());

    BatchOptions jpeg = variants[6];
    jpeg.lossless = true;
    EXPECT_NE(cache_key(jpeg), cache_key(variants[6]));
    // What does not change the bytes does not change the key.
    BatchOptions threads = base;
    threads.threads = 8;
    threads.preserve = !base.preserve;
    EXPECT_EQ(cache_key(threads), cache_key(base));
}

}  // namespace
}  // namespace minkpix::drivers
