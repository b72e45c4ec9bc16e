// The batch with per-file results: every file gets its slot whatever the thread count, each file is
// reported once, a failure does not stop the others unless asked, and a cancelled batch leaves every
// output old or new with no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/batch.h"
#include "drivers/thread_share.h"
#include "support/scratch.h"
#include "support/corpus.h"

namespace minkpix::drivers {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing_support::read_file;

// Joins a path relative to the corpus directory and returns it as a string, the form a PathList
// holds.
std::string corpus(const std::string& relative) { return (testing_support::corpus_dir() / relative).string(); }

// good, truncated, good, missing, good: three kinds of outcome, interleaved.
struct Mixed {
    // Parallel lists: output[k] belongs to input[k], and the tests use the same k to index the
    // results.
    PathList input;
    PathList output;
};

// Index 1 exists but ends in the middle of its image data, and index 3 names a scratch file that
// is never created, so the two failures have different causes. Outputs are named by index,
// out/0.png to out/4.png. The out folder is not made here, so the batch has to create it. The
// paths point into dir, which must outlive their use.
Mixed mixed_batch(const ScratchDir& dir) {
    Mixed m;
    m.input = {corpus("png/suite/basn2c08.png"), corpus("png/broken/truncated_mid_idat.png"),
               corpus("png/suite/basn0g08.png"), dir.path("missing.png"), corpus("png/suite/basn6a08.png")};
    for (std::size_t k = 0; k < m.input.size(); ++k) m.output.push_back(dir.path("out/" + std::to_string(k) + ".png"));
    return m;
}

// Searches below root as well, because a temporary file may lie beside an output in a subfolder.
// Only the extension .tmp counts, so the check holds as long as temporary names end that way.
std::vector<std::string> temporary_files(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
    return found;
}

TEST(BatchRunner, EveryFileGetsItsResultInFileOrderWhateverTheThreadCount) {
    // Holds at most one element: the joined output bytes of the first round, with one thread,
    // which the rounds with 2 and 7 threads must match byte for byte. Seven is more threads than
    // there are files.
    std::vector<std::vector<std::uint8_t>> first_outputs;
    for (int threads : {1, 2, 7}) {
        ScratchDir dir;
        const Mixed m = mixed_batch(dir);
        BatchOptions options;
        options.run.threads = threads;
        std::vector<std::size_t> order;
        BatchEvents events;
        // The vector has no lock, so this relies on file_done calls never overlapping.
        events.file_done = [&](std::size_t k, const FileResult&) { order.push_back(k); };
        const BatchOutcome outcome = process_batch(m.input, m.output, options, events);

        ASSERT_FALSE(outcome.cancelled);
        // Reports come as files finish; the results stay in file order.
        std::sort(order.begin(), order.end());
        // Once sorted, the list equals 0 to 4 only if each index was reported exactly once; a lost
        // or repeated report changes it.
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << threads;
        const std::vector<FileStatus> expected = {FileStatus::Optimized, FileStatus::Failed, FileStatus::Optimized,
                                                  FileStatus::Failed, FileStatus::Optimized};
        ASSERT_EQ(outcome.results.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const FileResult& r = outcome.results[k];
            EXPECT_EQ(r.status, expected[k]) << threads << " " << k << " " << (r.failure ? r.failure->message() : "");
            EXPECT_EQ(r.input, m.input[k]);
            EXPECT_EQ(r.output, m.output[k]);
        }
        // Both failures must be present before the lines below dereference them.
        ASSERT_TRUE(outcome.results[1].failure && outcome.results[3].failure);
        EXPECT_EQ(outcome.results[1].failure->category(), ErrorCategory::Decode);
        // rfind with start position 0 can match only at the beginning, so a result of 0 means the
        // message starts with this text. The reason after the colon is left open.
        EXPECT_EQ(outcome.results[1].failure->message().rfind("Failed to optimize " + m.input[1] + ": ", 0), 0u);
        // Here a missing input fails only its own slot and the files after it still run, whereas
        // validate_batch rejects a whole list for it.
        EXPECT_EQ(outcome.results[3].failure->category(), ErrorCategory::Argument);
        EXPECT_EQ(outcome.results[3].failure->message(), "Input file does not exist: " + m.input[3]);
        EXPECT_EQ(outcome.results[0].size_before, fs::file_size(m.input[0]));
        EXPECT_EQ(outcome.results[0].size_after, fs::file_size(m.output[0]));
        EXPECT_FALSE(fs::exists(m.output[1]));

        std::vector<std::uint8_t> bytes;
        // Only the slots with good inputs have an output to read; 1 and 3 failed.
        for (std::size_t k : {0u, 2u, 4u}) {
            const auto out = read_file(m.output[k]);
            bytes.insert(bytes.end(), out.begin(), out.end());
        }
        // The first round stores its own bytes and then compares them with themselves, so the
        // check starts to bite with the second thread count.
        if (first_outputs.empty()) first_outputs.push_back(bytes);
        EXPECT_EQ(bytes, first_outputs.front()) << "threads " << threads;
    }
}

// The expected shares fit the thread count divided by the files left, this one included, rounded
// down and never below one. With 4 threads and 10 files, index 7 leaves three files and gets 4/3 =
// 1, index 8 leaves two and gets 2, and index 9 is alone and gets 4. A thread count of 0 still
// gives one.
TEST(BatchRunner, ThreadsGoToTheLastFilesOnceTheOthersRunOut) {
    struct Row {
        int threads;
        std::size_t count, index;
        unsigned per_file;
    };
    for (const Row& row : {Row{1, 1, 0, 1}, Row{4, 1, 0, 4}, Row{4, 10, 0, 1}, Row{4, 10, 6, 1}, Row{4, 10, 7, 1},
                           Row{4, 10, 8, 2}, Row{4, 10, 9, 4}, Row{2, 3, 2, 2}, Row{0, 3, 2, 1}})
        EXPECT_EQ(threads_per_file(row.threads, row.count, row.index), row.per_file)
            << row.threads << " threads, file " << row.index << " of " << row.count;
}

// The thread count stays at its default. The exact count of two reports holds only if file 2 has
// not started when file 1 fails, and it also shows that skipped files are not reported through
// file_done.
TEST(BatchRunner, StopOnErrorStartsNoFileAfterTheFirstFailure) {
    ScratchDir dir;
    const Mixed m = mixed_batch(dir);
    BatchOptions options;
    options.run.stop_on_error = true;
    std::size_t reported = 0;
    BatchEvents events;
    events.file_done = [&](std::size_t, const FileResult&) { ++reported; };
    const BatchOutcome outcome = process_batch(m.input, m.output, options, events);
    EXPECT_EQ(reported, 2u);
    EXPECT_EQ(outcome.results[1].status, FileStatus::Failed);
    // Skipped files keep their slots, so the results can still be indexed by file. The missing
    // input at index 3 is Skipped too, not Failed.
    for (std::size_t k = 2; k < m.input.size(); ++k) {
        EXPECT_EQ(outcome.results[k].status, FileStatus::Skipped) << k;
        EXPECT_FALSE(fs::exists(m.output[k])) << k;
    }
}

// Large copies at the highest level, cancelled as soon as the runner first asks: every output is
// either absent (in place: the old bytes) or complete, and no temporary file stays behind.
TEST(BatchRunner, CancelLeavesEveryFileOldOrNewAndNoTemporaryFile) {
    // Both formats run through the same steps, and only the source file and the expected trailer
    // differ.
    for (ImageKind kind : {ImageKind::Png, ImageKind::Jpeg}) {
        ScratchDir dir;
        const std::string source = kind == ImageKind::Png ? corpus("png/real/plasma_elarun_rgba_2560x1600.png")
                                                          : corpus("jpeg/plasma_grey_grayscale_2560x1600.jpg");
        PathList in;
        for (int k = 0; k < 3; ++k) {
            in.push_back(dir.path("f" + std::to_string(k) + fs::path(source).extension().string()));
            // The batch writes over its inputs, so it works on copies and the corpus stays as it
            // is.
            fs::copy_file(source, in.back());
        }
        const auto original = read_file(source);
        BatchOptions options;
        options.kind = kind;
        options.png.level = 6;
        options.run.threads = 2;
        int polls = 0;
        BatchEvents events;
        // The first call returns false, the second and each later one true, so a runner that asks
        // again after the cancel gets the same answer.
        events.interrupted = [&] { return ++polls >= 2; };
        // Passing one list as input and output makes each file its own target, so a half-finished
        // write would show in the file itself.
        const BatchOutcome outcome = process_batch(in, in, options, events);
        EXPECT_TRUE(outcome.cancelled);
        // A cancelled outcome carries no per-file results, which is why the loop below judges each
        // file by its bytes.
        EXPECT_TRUE(outcome.results.empty());
        // A worker still inside a trial finishes it on its own; it must not write once it does.
        wait_for_all_workers();
        for (const std::string& path : in) {
            const auto now = read_file(path);
            if (now == original) continue;
            // A new file is a whole one, down to its trailer.
            const std::vector<std::uint8_t> trailer =
                kind == ImageKind::Png ? std::vector<std::uint8_t>{'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}
                                       : std::vector<std::uint8_t>{0xFF, 0xD9};
            // The size must be checked first: in a file shorter than the trailer, the iterator
            // below would point before its beginning.
            ASSERT_GE(now.size(), trailer.size());
            EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), now.end() - trailer.size())) << path;
        }
        EXPECT_TRUE(temporary_files(dir.root()).empty());
    }
}

// Same polling as in the test above, but this routine returns the cancel as an error of kind
// Cancelled instead of a flag in the outcome.
TEST(BatchRunner, TheStopAtFirstFailureRoutinesAreCancelledToo) {
    ScratchDir dir;
    const std::string png = dir.path("big.png");
    fs::copy_file(corpus("png/real/plasma_elarun_rgba_2560x1600.png"), png);
    const auto original = read_file(png);
    int polls = 0;
    const auto outcome = minkpng_impl(
        {png}, {png}, 6, false, false, true, 0, [](const std::string&) {}, [&] { return ++polls >= 2; });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Cancelled);
    // Without this wait a worker could still be running while the file and the folder are
    // examined, and the checks would prove nothing about its end.
    wait_for_all_workers();
    EXPECT_EQ(read_file(png), original);
    EXPECT_TRUE(temporary_files(dir.root()).empty());
}

TEST(BatchRunner, AnExceptionFromTheCallerStopsTheWorkersAndPassesThrough) {
    ScratchDir dir;
    const Mixed m = mixed_batch(dir);
    BatchOptions options;
    options.run.threads = 2;
    BatchEvents events;
    // Throws at the first report, while other files of the batch may still be waiting or in work.
    events.file_done = [](std::size_t, const FileResult&) { throw std::runtime_error("from the caller"); };
    EXPECT_THROW(process_batch(m.input, m.output, options, events), std::runtime_error);
    // No wait for the workers stands before this check, so their temporary files must be gone by
    // the time the exception leaves process_batch.
    EXPECT_TRUE(temporary_files(dir.root()).empty());
}

// A file that comes out larger (a re-encode at a higher quality): the user functions' note says so,
// the routine's report line shows only the growth.
TEST(BatchRunner, AGrownFileIsNotedForTheUserFunctionsButNotInTheRoutinesLine) {
    ScratchDir dir;
    const std::string input = corpus("jpeg/goimage_video-001_progressive_420_q50.jpg");
    BatchOptions options;
    options.kind = ImageKind::Jpeg;
    options.jpeg.quality = 95;
    options.jpeg.mode = JpegMode::Reencode;
    const BatchOutcome outcome = process_batch({input}, {dir.path("a.jpg")}, options, {});
    ASSERT_EQ(outcome.results.size(), 1u);
    const FileResult& grown = outcome.results[0];
    // Everything below depends on the file having grown, so the test stops here if the re-encode
    // did not enlarge it.
    ASSERT_GT(grown.size_after, grown.size_before);
    // Optimized does not promise a smaller file: a result that grew has this status too.
    EXPECT_EQ(grown.status, FileStatus::Optimized);
    EXPECT_EQ(result_note(grown), "larger than before");
    // A copy with a note of its own shows the order: the existing note first, then the growth,
    // joined by a semicolon.
    FileResult noted = grown;
    noted.note = "re-encoded at quality 95";
    EXPECT_EQ(result_note(noted), "re-encoded at quality 95; larger than before");

    std::string line;
    // The writer appends, since a report may arrive in several pieces.
    ASSERT_TRUE(minkjpg_impl({input}, {dir.path("b.jpg")}, 95, true, [&](const std::string& text) { line += text; }));
    EXPECT_EQ(line.rfind("goimage_video-001_progressive_420_q50.jpg -> b.jpg | ", 0), 0u) << line;
    // The inner find locates the first separator and the outer one searches from just past its
    // three characters. Finding no second one means that no further part, such as a note, follows
    // the sizes.
    EXPECT_EQ(line.find(" | ", line.find(" | ") + 3), std::string::npos) << line;
    EXPECT_NE(line.find("(+"), std::string::npos) << line;
}

}  // namespace
}  // namespace minkpix::drivers
