// A batch's use of the cache through the one per-file step, on a real image at a fast level: what a
// hit writes, what is recorded, and the ways an entry must never be served (damaged bytes, another
// engine build, another writer of the same output).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cache/cache.h"
#include "common/files.h"
#include "drivers/batch_cache.h"
#include "drivers/step.h"
#include "drivers/testing.h"
#include "support/corpus.h"
#include "support/scratch.h"

namespace minkpix::drivers {
namespace {

using testing::ScratchDir;

Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

Bytes content(const std::string& path) {
    auto bytes = read_file(path);
    return bytes ? *bytes : bytes_of("<unreadable>");
}

// A small PNG the engine makes smaller at level 1.
Bytes sample_png() { return testing_support::read_file(testing_support::corpus_dir() / "png/suite/basn4a16.png"); }

BatchOptions cached_options(const ScratchDir& dir, const std::string& build = "build-A") {
    BatchOptions options;
    options.png.level = 1;
    options.run.cache = {dir.path("cache"), 1 << 20, "1.0", build};
    return options;
}

// The sample PNG at a.png, with `output` filed in the cache as its result under `options`, as an
// earlier batch would have left them.
void place_recorded(const ScratchDir& dir, const BatchOptions& options, const Bytes& output, const std::string& note) {
    const Bytes original = sample_png();
    {
        auto store = cache::Store::open(options.run.cache.folder, 1 << 20, cache_build(options.run.cache));
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->record(cache::hash_bytes(original), output, note, cache_key(options)));
    }
    ASSERT_TRUE(replace_file(dir.path("a.png"), original));
}

// One file through the step with a cache of its own, as one batch.
FileResult step(const BatchOptions& options, const std::string& in, const std::string& out) {
    BatchCache cache(options);
    FileResult result;
    process_file_step({.options = options, .input_name = in, .output_name = out}, cache, result);
    return result;
}

// What the engine itself makes of `input` under `options`, with no cache and no disk.
Bytes engine_output(const BatchOptions& options, const Bytes& input) {
    auto made = optimize_bytes(input, {.options = options, .input_name = "in", .output_name = "out"});
    if (!made) return {};
    return made->bytes ? *made->bytes : input;
}

TEST(FileCache, AHitWritesTheStoredBytesAndAnOutputInPlaceIsAlreadyOptimized) {
    ScratchDir dir;
    const BatchOptions options = cached_options(dir);
    // A record no engine would make, so that writing it shows the hit.
    ASSERT_NO_FATAL_FAILURE(place_recorded(dir, options, bytes_of("stored"), "stored note"));
    FileResult hit = step(options, dir.path("a.png"), dir.path("out/a.png"));
    ASSERT_FALSE(hit.failure) << hit.failure->message();
    EXPECT_EQ(content(dir.path("out/a.png")), bytes_of("stored"));
    EXPECT_EQ(hit.note, "stored note");
    EXPECT_EQ(hit.size_after, 6u);

    FileResult again = step(options, dir.path("out/a.png"), dir.path("out/a.png"));
    EXPECT_EQ(again.note, kAlreadyOptimizedNote);
    EXPECT_EQ(again.status, FileStatus::Unchanged);
    EXPECT_EQ(content(dir.path("out/a.png")), bytes_of("stored"));
}

TEST(FileCache, AHitHonoursACancelledBatchAndWritesNothing) {
    ScratchDir dir;
    const BatchOptions options = cached_options(dir);
    ASSERT_NO_FATAL_FAILURE(place_recorded(dir, options, bytes_of("stored"), ""));
    const std::atomic<bool> cancel{true};
    BatchCache cache(options);
    FileResult result;
    process_file_step({.options = options, .cancel = &cancel, .input_name = dir.path("a.png"), .output_name = dir.path("out.png")},
                      cache, result);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->category(), ErrorCategory::Interrupted);
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.png")));
}

TEST(FileCache, AStoredOutputDamagedInTheDatabaseIsDroppedAndTheFileOptimizedAgain) {
    ScratchDir dir;
    const BatchOptions options = cached_options(dir);
    const Bytes original = sample_png();
    const Bytes expected = engine_output(options, original);
    ASSERT_LT(expected.size(), original.size());
    ASSERT_TRUE(replace_file(dir.path("a.png"), original));
    ASSERT_FALSE(step(options, dir.path("a.png"), dir.path("first.png")).failure);

    // One byte of the stored output flipped inside the database, as a bad sector or a stray write would.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((options.run.cache.folder + "/" + cache::kDatabaseName).c_str(), &db),
                  SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE outputs SET bytes = ?1", -1, &statement, nullptr), SQLITE_OK);
        Bytes damaged = expected;
        damaged[40] ^= 0x01;
        sqlite3_bind_blob(statement, 1, damaged.data(), static_cast<int>(damaged.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    FileResult second = step(options, dir.path("a.png"), dir.path("second.png"));
    ASSERT_FALSE(second.failure);
    EXPECT_EQ(content(dir.path("second.png")), expected);
    EXPECT_NE(second.note.find(kDamagedEntryNote), std::string::npos) << second.note;

    // Recorded afresh: the next run is a clean hit.
    FileResult third = step(options, dir.path("a.png"), dir.path("third.png"));
    EXPECT_EQ(content(dir.path("third.png")), expected);
    EXPECT_EQ(third.note.find(kDamagedEntryNote), std::string::npos) << third.note;
}

TEST(FileCache, AnotherEngineBuildNeverFindsWhatThisOneRecorded) {
    ScratchDir dir;
    const BatchOptions first = cached_options(dir, "build-A");
    ASSERT_NO_FATAL_FAILURE(place_recorded(dir, first, bytes_of("old engine"), ""));
    const BatchOptions changed = cached_options(dir, "build-B");
    step(changed, dir.path("a.png"), dir.path("b.png"));
    EXPECT_EQ(content(dir.path("b.png")), engine_output(changed, sample_png()));

    // Without a build of its own, a batch files its entries under this build's engine fingerprint.
    BatchOptions plain = first;
    plain.run.cache.build.clear();
    EXPECT_NE(cache_build(plain.run.cache), cache_build(first.run.cache));
    EXPECT_NE(cache_build(plain.run.cache).find("/1.0"), std::string::npos);
}

TEST(FileCache, AnotherWriterOfTheSameOutputNeverEntersTheRecord) {
    ScratchDir dir;
    const BatchOptions options = cached_options(dir);
    const Bytes original = sample_png();
    ASSERT_TRUE(replace_file(dir.path("a.png"), original));
    // Another session writes the same output with other options the moment this step has written it.
    drivers_testing::set_write_seam([](const std::string& output) { ASSERT_TRUE(replace_file(output, bytes_of("foreign"))); });
    step(options, dir.path("a.png"), dir.path("shared.png"));
    drivers_testing::set_write_seam({});
    EXPECT_EQ(content(dir.path("shared.png")), bytes_of("foreign"));

    // The record holds what the engine made of the input, not what the disk held afterwards.
    step(options, dir.path("a.png"), dir.path("again.png"));
    EXPECT_EQ(content(dir.path("again.png")), engine_output(options, original));
}

TEST(FileCache, AnUnusableStoreIsOneProblemAndTheWorkGoesOn) {
    ScratchDir dir;
    ASSERT_TRUE(replace_file(dir.path("in.png"), sample_png()));
    ASSERT_TRUE(replace_file(dir.path("blocker"), bytes_of("a file where the cache folder should be")));
    BatchOptions options = cached_options(dir);
    options.run.cache.folder = dir.path("blocker/cache");
    BatchCache cache(options);
    EXPECT_NE(cache.problem().find("blocker/cache"), std::string::npos);
    FileResult result;
    process_file_step({.options = options, .input_name = dir.path("in.png"), .output_name = dir.path("out.png")}, cache,
                      result);
    EXPECT_EQ(result.status, FileStatus::Optimized);
}

TEST(FileCache, KeysDifferByEveryOptionThatDecidesTheBytesAndOnlyBythose) {
    BatchOptions base;
    std::vector<BatchOptions> variants(7, base);
    variants[1].png.level = 3;
    variants[2].png.alpha = true;
    variants[3].png.lossy = 2.0;
    variants[4].strip = StripPolicy::Safe;
    variants[5].kind = ImageKind::Jpeg;
    variants[6] = variants[5];
    variants[6].jpeg.quality = 80;
    std::set<std::string> keys;
    for (const auto& options : variants) keys.insert(cache_key(options));
    EXPECT_EQ(keys.size(), variants.size());

    // The JPEG quality as the encoder takes it, and none under lossless.
    BatchOptions fraction = variants[6];
    fraction.jpeg.quality = 80.7;
    EXPECT_EQ(cache_key(fraction), cache_key(variants[6]));
    BatchOptions lossless = variants[6];
    lossless.jpeg.lossless = true;
    BatchOptions lossless_other = variants[5];
    lossless_other.jpeg.lossless = true;
    EXPECT_EQ(cache_key(lossless), cache_key(lossless_other));
    EXPECT_NE(cache_key(lossless), cache_key(variants[6]));
    // A bound keeps every digit, with a decimal point whatever the locale.
    BatchOptions bound = base;
    bound.png.lossy = 0.1;
    EXPECT_NE(cache_key(bound).find("lossy=0.1"), std::string::npos) << cache_key(bound);
    // What does not change the bytes does not change the key.
    BatchOptions threads = base;
    threads.run.threads = 8;
    threads.run.preserve = !base.run.preserve;
    threads.run.cache.version = "9";
    EXPECT_EQ(cache_key(threads), cache_key(base));
}

// A batch that mixes PNGs and JPEGs runs each file as a batch of its kind alone would, and records
// each under its own kind's options, where a batch of that kind finds it.
TEST(FileCache, AMixedBatchRunsAndRecordsEachFileAsABatchOfItsKind) {
    ScratchDir dir;
    BatchOptions options = cached_options(dir);
    options.run.threads = 2;
    const Bytes png = sample_png();
    const Bytes jpeg =
        testing_support::read_file(testing_support::corpus_dir() / "jpeg/goimage_video-001_progressive_444.jpg");
    ASSERT_TRUE(replace_file(dir.path("a.png"), png));
    ASSERT_TRUE(replace_file(dir.path("b.jpg"), jpeg));
    const std::vector<ImageKind> kinds{ImageKind::Png, ImageKind::Jpeg};
    const BatchOutcome mixed = process_batch({dir.path("a.png"), dir.path("b.jpg")},
                                             {dir.path("mixed/a.png"), dir.path("mixed/b.jpg")}, options, {}, kinds);
    ASSERT_EQ(mixed.results.size(), 2u);
    for (const FileResult& result : mixed.results) {
        ASSERT_FALSE(result.failure) << result.failure->message();
        EXPECT_EQ(result.status, FileStatus::Optimized) << result.input;
    }

    BatchOptions png_alone = options;
    png_alone.kind = ImageKind::Png;
    png_alone.run.cache = {};
    BatchOptions jpeg_alone = png_alone;
    jpeg_alone.kind = ImageKind::Jpeg;
    EXPECT_EQ(content(dir.path("mixed/a.png")), engine_output(png_alone, png));
    EXPECT_EQ(content(dir.path("mixed/b.jpg")), engine_output(jpeg_alone, jpeg));
    EXPECT_EQ(mixed.results[1].note, process_batch({dir.path("b.jpg")}, {dir.path("alone.jpg")}, jpeg_alone, {})
                                         .results.at(0)
                                         .note);

    auto store = cache::Store::open(options.run.cache.folder, 1 << 20, cache_build(options.run.cache));
    ASSERT_TRUE(store);
    png_alone.run.cache = options.run.cache;
    jpeg_alone.run.cache = options.run.cache;
    for (const auto& [output, kind_options] :
         {std::pair{dir.path("mixed/a.png"), png_alone}, std::pair{dir.path("mixed/b.jpg"), jpeg_alone}}) {
        auto recorded = (*store)->is_optimized(cache::hash_bytes(content(output)), cache_key(kind_options));
        ASSERT_TRUE(recorded);
        EXPECT_TRUE(*recorded) << output;
    }
}

}  // namespace
}  // namespace minkpix::drivers
