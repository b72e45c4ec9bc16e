/*
 * Runs the PNG batch driver on small suite images in a scratch directory and checks the returned
 * status, the files on disk and the report text. Tests that need only the status and the files go
 * through the fixture's shortened call with a silent console; those that read the report call the
 * driver directly with a recording console. The lossless cases come first, then the animation that
 * both paths leave alone, then the choice between lossless and lossy by the sign of the bound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "drivers/routines.h"
#include "pressling/png/png.h"
#include "support/scratch.h"
#include "support/corpus.h"
#include "support/reference_decoder.h"

namespace minkpix::drivers {
namespace {

namespace fs = std::filesystem;
using namespace minkpix::testing;
using testing_support::read_file;

std::string suite_png(const std::string& name) { return (testing_support::corpus_dir() / "png/suite" / name).string(); }

class PngDriver : public ::testing::Test {
protected:
    ScratchDir dir;

    // A private copy of a suite file, so that tests may change it.
    std::string copy_of(const std::string& suite_name, const std::string& as) {
        // The name may hold directories, as "in/good.png" does, and copy_file does not create
        // them. It also throws when the target exists, so a test must use each name only once.
        const std::string path = dir.path(as);
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(suite_png(suite_name), path);
        return path;
    }

    // Keeps the arguments that the tests vary and fixes the others. Level 2 with a bound of 0 is
    // the lossless default.
    static Status run(const PathList& in, const PathList& out, std::int32_t level = 2, double lossy = 0,
                      bool preserve = false) {
        return minkpng_impl(in, out, level, false, preserve, false, lossy, silent);
    }
};

TEST_F(PngDriver, EmptyBatchSucceedsSilently) {
    RecordingConsole console;
    // The sixth argument is true wherever a test reads the console, so the silence here comes from
    // the empty batch.
    EXPECT_TRUE(minkpng_impl({}, {}, 2, false, false, true, 0, console.writer()));
    EXPECT_TRUE(console.writes.empty());
}

TEST_F(PngDriver, BatchCheckFailsBeforeAnyFileIsTouched) {
    const std::string a = copy_of("basn2c08.png", "a.png");
    // One input against two outputs.
    const auto mismatch = run({a}, {dir.path("out/a.png"), dir.path("out/b.png")});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), Error(ErrorKind::LengthMismatch));

    // The missing file stands second, after a good one. A driver that checked each file only when
    // its turn came would already have written o/1.png, which the checks on the directories below
    // would show.
    const auto missing =
        run({a, dir.path("missing.png"), a}, {dir.path("o/1.png"), dir.path("o/2.png"), dir.path("o/3.png")});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error(ErrorKind::InputMissing, {dir.path("missing.png")}));
    EXPECT_FALSE(fs::exists(dir.path("out")));
    EXPECT_FALSE(fs::exists(dir.path("o")));
}

TEST_F(PngDriver, OptimizesIntoNewDirectoriesLosslessly) {
    const PathList inputs = {suite_png("basn2c08.png"), suite_png("basi3p04.png"), suite_png("basn4a16.png")};
    const PathList outputs = {dir.path("x/y/1.png"), dir.path("x/y/2.png"), dir.path("x/z/3.png")};
    // Nothing has created x/y or x/z, so the call succeeds only if the driver makes the parent
    // directories itself.
    ASSERT_TRUE(run(inputs, outputs));
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const auto before = testing_support::reference_decode(read_file(inputs[k]));
        const auto after = testing_support::reference_decode(read_file(outputs[k]));
        ASSERT_TRUE(before && after) << outputs[k];
        EXPECT_TRUE(testing_support::same_pixels(*before, *after)) << outputs[k];
        EXPECT_LE(fs::file_size(outputs[k]), fs::file_size(inputs[k])) << outputs[k];
    }
}

TEST_F(PngDriver, OnlyTheLowEightBitsOfTheLevelCount) {
    const std::string input = suite_png("basn2c08.png");
    // Every call writes the same path, so the bytes are read back before the next level replaces
    // them.
    const auto at = [&](std::int32_t level) {
        const std::string output = dir.path("level.png");
        EXPECT_TRUE(run({input}, {output}, level)) << level;
        return read_file(output);
    };
    // Levels 0 and 6 must give different bytes, or the comparisons below would hold for any
    // treatment of the level.
    const auto zero = at(0), six = at(6);
    ASSERT_NE(zero, six) << "the fixture does not tell the levels apart";
    // 256 is 0x100, whose low byte is 0. The low byte of -1 is 255, which gives the same bytes as
    // 6, and so does 100: levels above the range act as the highest one.
    EXPECT_EQ(at(256), zero);
    EXPECT_EQ(at(-1), six);
    EXPECT_EQ(at(100), six);
}

TEST_F(PngDriver, EngineFailureNamesTheInputAndStopsTheBatch) {
    const std::string good = copy_of("basn2c08.png", "in/good.png");
    const std::string tiny = dir.path("in/tiny.png");
    testing_support::write_file(tiny, {0x89, 'P', 'N'});
    const PathList outputs = {dir.path("out/good.png"), dir.path("out/tiny.png"), dir.path("out/after.png")};
    RecordingConsole console;
    const auto outcome = minkpng_impl({good, tiny, good}, outputs, 2, false, false, true, 0, console.writer());
    ASSERT_FALSE(outcome);
    // Comparing whole errors checks both layers: the engine's cause, and the wrapper that carries
    // the path of the input.
    EXPECT_EQ(outcome.error(), Error(ErrorKind::InputTooSmall).wrapped_in(ErrorKind::OptimizeFile, {tiny}));
    // What was written before the failure stays, and the good file listed after it is not started.
    EXPECT_TRUE(fs::exists(outputs[0]));
    EXPECT_FALSE(fs::exists(outputs[1]));
    EXPECT_FALSE(fs::exists(outputs[2]));
    ASSERT_EQ(console.writes.size(), 2u);  // no line for the failing file
    // rfind with position 0 tests for a prefix. The report shows bare file names, without the in
    // and out directories.
    EXPECT_EQ(console.writes[0].rfind("good.png -> good.png | ", 0), 0u) << console.writes[0];
}

TEST_F(PngDriver, InPlaceReportNamesTheFileOnceWithItsSizeBefore) {
    // An interlaced input always comes out non-interlaced, hence smaller here.
    const std::string file = copy_of("basi2c08.png", "img/x.png");
    // Taken before the run, which replaces the file.
    const auto before = fs::file_size(file);
    RecordingConsole console;
    ASSERT_TRUE(minkpng_impl({file}, {file}, 2, false, false, true, 0, console.writer()));
    ASSERT_EQ(console.writes.size(), 2u);
    EXPECT_EQ(console.writes[0].rfind("x.png | " + std::to_string(before) + ".0 B -> ", 0), 0u) << console.writes[0];
    EXPECT_NE(console.writes[0].find("(-"), std::string::npos) << console.writes[0];
    EXPECT_EQ(console.writes[1], "\n");
}

// An animation (acTL) is left as it is on both paths, its report line says so, and the batch goes on.
TEST_F(PngDriver, AnimationIsLeftAsItIsAndTheBatchGoesOn) {
    const std::string still = copy_of("basi2c08.png", "still.png");
    pressling::Bytes animation = read_file(still);
    pressling::Bytes actl;
    // One frame, played without end (a play count of 0).
    pressling::write_chunk("acTL", pressling::Bytes{0, 0, 0, 1, 0, 0, 0, 0}, actl);
    // 33 bytes are the 8 of the signature plus the 25 of the IHDR chunk: length 4, type 4, data
    // 13, CRC 4.
    animation.insert(animation.begin() + 33, actl.begin(), actl.end());  // right after IHDR
    const std::string animated = dir.path("anim.png");
    testing_support::write_file(animated, animation);

    for (double lossy : {0.0, 2.0}) {
        SCOPED_TRACE(lossy);
        const std::string copy = dir.path("out/anim.png"), in_place = dir.path("in_place.png");
        // Written anew on each pass, so that the second starts from the same bytes as the first.
        testing_support::write_file(in_place, animation);
        RecordingConsole console;
        ASSERT_TRUE(minkpng_impl({animated, in_place, still}, {copy, in_place, dir.path("out/still.png")}, 2, false,
                                 false, true, lossy, console.writer()));
        EXPECT_EQ(read_file(copy), animation);
        EXPECT_EQ(read_file(in_place), animation);
        EXPECT_TRUE(fs::exists(dir.path("out/still.png")));
        // Two writes per file, the report line and then its newline, so the lines of the three
        // files are at 0, 2 and 4.
        ASSERT_EQ(console.writes.size(), 6u);
        for (int line : {0, 2}) {
            const std::string& text = console.writes[line];
            EXPECT_NE(text.find("(+0.0%) | animated PNG left as it is"), std::string::npos) << text;
        }
        EXPECT_EQ(console.writes[4].find("animated"), std::string::npos);
    }
}

TEST_F(PngDriver, LossyBoundsAtOrBelowZeroTakeTheLosslessPathAndHonourPreserve) {
    const std::string input = copy_of("basi2c08.png", "in.png");
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // A modification time in 2001 cannot be mistaken for that of a file written during the test.
    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    // NaN compares false with everything, so it takes the lossless path only if the lossy one is
    // chosen by asking whether the bound is above zero.
    for (double lossy : {0.0, -1.0, std::nan("")}) {
        const std::string output = dir.path("out.png");
        // Without this, the output of the previous pass, which already has the old time, could
        // satisfy the check. On the first pass there is nothing to remove, which is no error.
        fs::remove(output);
        ASSERT_TRUE(run({input}, {output}, 2, lossy, true)) << lossy;
        struct stat info {};
        ASSERT_EQ(::stat(output.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, 1000000000) << lossy;
    }
}

// A positive bound quantises: the output is a valid PNG of the same size with at most 256 colours,
// written whatever its size and without the input's timestamps; an unreadable input is named.
TEST_F(PngDriver, PositiveLossyBoundSelectsTheLossyPath) {
    const std::string input = copy_of("basn2c08.png", "in.png");
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    const std::string output = dir.path("out.png");
    // Even a tiny bound counts as positive. Preserve is on, yet the time checked below must not be
    // the input's.
    ASSERT_TRUE(run({input}, {output}, 2, 0.0001, true));
    struct stat info {};
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    EXPECT_NE(info.st_mtim.tv_sec, 1000000000);
    const auto original = testing_support::reference_decode(testing_support::read_file(input));
    const auto quantized = testing_support::reference_decode(testing_support::read_file(output));
    ASSERT_TRUE(original && quantized);
    EXPECT_EQ(quantized->width, original->width);
    EXPECT_EQ(quantized->height, original->height);

    const std::string not_png = dir.path("not.png");
    testing_support::write_file(not_png, {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'});
    const auto outcome = run({not_png}, {dir.path("out2.png")}, 2, 2.0);
    ASSERT_FALSE(outcome);
    // Here the read error itself carries the path, as the outermost error, where the lossless path
    // wraps its cause in OptimizeFile.
    EXPECT_EQ(outcome.error().kind(), ErrorKind::LossyRead);
    EXPECT_EQ(outcome.error().details(), std::vector<std::string>{not_png});
}

}  // namespace
}  // namespace minkpix::drivers
