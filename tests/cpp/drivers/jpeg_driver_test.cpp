/*
 * Drives minkjpg_impl over corpus JPEGs and small broken files made on the spot, then checks the
 * bytes on disk, the error chain and the console text. Single-file tests mostly go through run,
 * which wraps one input and one output in a batch and keeps the console quiet; tests of batches or
 * of the printed lines call minkjpg_impl themselves. The fixture hands each test a scratch
 * directory for its outputs. The corpus test at the end stands outside the fixture and compares
 * the driver's output with that of mozjpeg's command-line tools.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

#include "support/decoded_jpeg.h"
#include "drivers/routines.h"
#include "common/limits.h"
#include "support/scratch.h"
#include "support/corpus.h"

namespace minkpix::drivers {
namespace {

namespace fs = std::filesystem;
using namespace minkpix::testing;
using testing_support::read_file;

std::string corpus_jpeg(const std::string& name) { return (testing_support::corpus_dir() / "jpeg" / name).string(); }

Status run(const std::string& input, const std::string& output, double quality) {
    return minkjpg_impl({input}, {output}, quality, false, silent);
}

// The marker that opens a baseline frame header, searched for below to find the size fields to
// overwrite.
const std::uint8_t kSof0[] = {0xFF, 0xC0};

// Searches the raw bytes without parsing segments, so a match anywhere in the file counts. Keep
// the text ASCII: where char is signed, a character above 0x7F compares as negative and never
// equals an unsigned byte.
bool contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class JpegDriver : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so file names may repeat between tests
    // without meeting.
    ScratchDir dir;
};

TEST_F(JpegDriver, GrayscaleStaysOneChannelAndColourStaysColour) {
    const std::string gray = dir.path("gray.jpg"), colour = dir.path("colour.jpg");
    ASSERT_TRUE(run(corpus_jpeg("goimage_video-005_grayscale.jpg"), gray, 75));
    ASSERT_TRUE(run(corpus_jpeg("goimage_video-001_rgb_no_ycc_adobe.jpg"), colour, 75));

    const auto g = testing::decode_jpeg(read_file(gray));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->components, 1);
    EXPECT_EQ(g->width, 150u);
    EXPECT_EQ(g->height, 103u);
    // An RGB-coded source comes out in the encoder's usual YCbCr.
    const auto c = testing::decode_jpeg(read_file(colour));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->components, 3);
    EXPECT_TRUE(c->file_is_ycbcr);
}

// A baseline file cut in the middle of its scan and followed by a second frame header: the decoder
// delivers every row (the missing data as a warning) and fails only when it finishes, with the pixel
// buffer allocated, on the duplicate frame.
std::vector<std::uint8_t> second_frame_after_cut_scan(std::vector<std::uint8_t> jpeg) {
    // Gives the offset of the first 0xFF/code pair in the file, without walking the segments, and
    // throws if there is none. It looks at jpeg by reference, so both offsets have to be taken
    // before the buffer is cut.
    const auto marker = [&](std::uint8_t code) {
        for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
        throw std::runtime_error("marker missing");
    };
    const std::size_t sof = marker(0xC0), sos = marker(0xDA);
    // The segment is its two marker bytes plus a big-endian length that counts itself: length
    // bytes 00 11 mean 17, so 19 bytes are copied. It is copied out first because the resize and
    // insert below would invalidate iterators into jpeg.
    const std::vector<std::uint8_t> frame(jpeg.begin() + sof,
                                          jpeg.begin() + sof + 2 + (jpeg[sof + 2] << 8 | jpeg[sof + 3]));
    // Keeps everything before the scan marker and half of what follows: with sos at 600 in a file
    // of 10600 bytes, 5600 remain.
    jpeg.resize(sos + (jpeg.size() - sos) / 2);
    jpeg.insert(jpeg.end(), frame.begin(), frame.end());
    // An end-of-image marker closes the file after the repeated frame header.
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

TEST_F(JpegDriver, LibraryFatalErrorsCarryTheLibraryReasonAndWriteNothing) {
    const std::string late_failure = dir.path("late-failure.jpg");
    testing_support::write_file(late_failure,
                                second_frame_after_cut_scan(read_file(corpus_jpeg("mozjpeg_testorig_baseline.jpg"))));
    for (const std::string name :
         {"generated_png_data_with_jpg_name.jpg", "mozjpeg_testorig12_12bit.jpg", "late-failure.jpg"}) {
        // The late failure was just written to the scratch directory; the other two names are
        // corpus files.
        const std::string input = name == "late-failure.jpg" ? late_failure : corpus_jpeg(name);
        const std::string output = dir.path("out-" + name);
        const auto outcome = run(input, output, 75);
        ASSERT_FALSE(outcome) << name;
        const Error& error = outcome.error();
        EXPECT_EQ(error.kind(), ErrorKind::JpegDecompress) << error.message();
        EXPECT_EQ(error.details(), std::vector<std::string>{input});
        // Has to be an ASSERT, since the next lines dereference the cause.
        ASSERT_NE(error.cause(), nullptr);
        EXPECT_EQ(error.cause()->kind(), ErrorKind::ForeignMessage);
        // The library's wording is only required to be present, so the test does not depend on the
        // exact text.
        EXPECT_FALSE(error.cause()->details().at(0).empty()) << name;
        EXPECT_FALSE(fs::exists(output)) << name;
    }
}

TEST_F(JpegDriver, FailureMessagesNameTheStepAndThePath) {
    const std::string empty = corpus_jpeg("generated_empty_zero_bytes.jpg");
    const std::string no_image = dir.path("soi-only.jpg");
    // A start-of-image marker with nothing after it, hence a JPEG that holds no image.
    testing_support::write_file(no_image, {0xFF, 0xD8});
    const std::string missing_dir = dir.path("not-a-dir");
    // A regular file under this name, so that writing to a path below it fails with ENOTDIR.
    testing_support::write_file(missing_dir, {1});
    const std::string good = corpus_jpeg("goimage_video-005_grayscale.jpg");
    // A real file whose frame header claims 65500 x 65500 pixels: 12 GB of pixels from a few KB.
    const std::string huge = dir.path("huge.jpg");
    auto bytes = read_file(corpus_jpeg("mozjpeg_testorig_baseline.jpg"));
    const auto sof = std::search(bytes.begin(), bytes.end(), std::begin(kSof0), std::end(kSof0)) - bytes.begin();
    // Bytes 5 to 8 from the marker are height and width, after the marker (2), the length (2) and
    // the precision (1). Odd offsets get 0xFF and even ones 0xDC, so both read 0xFFDC = 65500. At
    // three bytes a pixel that is 65500 x 65500 x 3 = 12870750000, the figure expected below. Had
    // the marker not been found, at() would throw instead of writing past the end.
    for (int i = 5; i < 9; ++i) bytes.at(sof + i) = i % 2 ? 0xFF : 0xDC;
    testing_support::write_file(huge, bytes);

    // The scratch directory itself serves as an unreadable input twice: at quality 75 the failure
    // is wrapped as ReadFile, at 100 as CopyFile, which shows which path the driver took.
    const struct {
        std::string input, output;
        double quality;
        Error expected;
    } cases[] = {
        {empty, dir.path("a.jpg"), 75, Error(ErrorKind::JpegEndOfFile).wrapped_in(ErrorKind::JpegDecompress, {empty})},
        {no_image, dir.path("b.jpg"), 75,
         Error(ErrorKind::JpegNoImage).wrapped_in(ErrorKind::JpegDecompress, {no_image})},
        {huge, dir.path("f.jpg"), 75,
         image_too_large(65500, 65500, 12870750000, kMaxDecodedImageBytes)
             .wrapped_in(ErrorKind::JpegReadScanlines, {huge})},
        {dir.root().string(), dir.path("c.jpg"), 75,
         Error::os(ErrorKind::OsRead, EISDIR).wrapped_in(ErrorKind::ReadFile, {dir.root().string()})},
        {good, missing_dir + "/d.jpg", 75,
         Error::os(ErrorKind::OsWrite, ENOTDIR).wrapped_in(ErrorKind::WriteFile, {missing_dir + "/d.jpg"})},
        {dir.root().string(), dir.path("e.jpg"), 100,
         Error::os(ErrorKind::OsRead, EISDIR).wrapped_in(ErrorKind::CopyFile, {dir.root().string()})},
    };
    for (const auto& c : cases) {
        const auto outcome = run(c.input, c.output, c.quality);
        ASSERT_FALSE(outcome) << c.expected.message();
        EXPECT_EQ(outcome.error().message(), c.expected.message());
    }
}

TEST_F(JpegDriver, QualityFromOneHundredCopiesAnyFileByteForByte) {
    const std::string jpeg = corpus_jpeg("skimage_rocket_photo_icc.jpg");
    const std::string png = corpus_jpeg("generated_png_data_with_jpg_name.jpg");
    // 99.99999999 copies as well, so the limit is not a bare comparison with 100. Infinity and
    // 1e300 fit no int, so the choice to copy cannot rest on a plain conversion, which would be
    // undefined for them.
    for (double quality : {100.0, 150.0, 99.99999999, std::numeric_limits<double>::infinity(), 1e300}) {
        // The second input is PNG data that the decoder refuses at quality 75, so its success here
        // shows that copying does not depend on decoding. As the two inputs alternate over one
        // output path, a copy that was skipped would leave the other file's bytes and fail the
        // comparison.
        for (const std::string& input : {jpeg, png}) {
            const std::string output = dir.path("copies/copy.jpg");
            ASSERT_TRUE(minkjpg_impl({input}, {output}, quality, false, silent)) << quality;
            EXPECT_EQ(read_file(output), read_file(input)) << quality;
        }
    }
}

TEST_F(JpegDriver, CopyKeepsPermissionsAndCopyOntoItselfLeavesTheFileAlone) {
    const std::string file = dir.path("self.jpg");
    testing_support::write_file(file, read_file(corpus_jpeg("goimage_video-005_grayscale.jpg")));
    // chmod ignores the umask, so the mode is exactly 0640, which differs from the 0644 a new file
    // gets under the common umask of 022.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // Through another spelling of the same path too.
    ASSERT_TRUE(minkjpg_impl({file, file}, {file, dir.path("./self.jpg")}, 100, false, silent));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // An unchanged inode shows the file was not swapped for a new one, which equal contents alone
    // would not reveal.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(file), read_file(corpus_jpeg("goimage_video-005_grayscale.jpg")));

    const std::string copy = dir.path("copy.jpg");
    ASSERT_TRUE(run(file, copy, 100));
    struct stat copied {};
    ASSERT_EQ(::stat(copy.c_str(), &copied), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
}

TEST_F(JpegDriver, ReencodeInPlaceReplacesTheFileAndReportsTheSizeBefore) {
    const std::string file = dir.path("photos/in-place.jpg");
    fs::create_directories(dir.path("photos"));
    const auto original = read_file(corpus_jpeg("goimage_video-001_baseline_444.jpg"));
    testing_support::write_file(file, original);

    RecordingConsole console;
    ASSERT_TRUE(minkjpg_impl({file}, {file}, 50, true, console.writer()));
    const auto rewritten = read_file(file);
    EXPECT_LT(rewritten.size(), original.size());
    EXPECT_TRUE(testing::decode_jpeg(rewritten));
    ASSERT_EQ(console.writes.size(), 2u);
    // rfind with position 0 tests for a prefix. The name stands once because input and output
    // share it, and 21.0 KB is the size before the file was replaced.
    EXPECT_EQ(console.writes[0].rfind("in-place.jpg | 21.0 KB -> ", 0), 0u) << console.writes[0];
    EXPECT_NE(console.writes[0].find("(-"), std::string::npos) << console.writes[0];
}

TEST_F(JpegDriver, MarkersAreDroppedOnReencodeButKeptOnCopy) {
    const std::string input = corpus_jpeg("gimphelp_tree-exposed_progressive_exif_icc_photoshop.jpg");
    // Makes sure the markers are there to begin with; otherwise their absence after encoding would
    // prove nothing.
    ASSERT_TRUE(contains(read_file(input), "ICC_PROFILE") && contains(read_file(input), "Exif"));
    const std::string encoded = dir.path("encoded.jpg"), copied = dir.path("copied.jpg");
    ASSERT_TRUE(run(input, encoded, 80));
    ASSERT_TRUE(run(input, copied, 100));
    EXPECT_FALSE(contains(read_file(encoded), "ICC_PROFILE"));
    EXPECT_FALSE(contains(read_file(encoded), "Exif"));
    EXPECT_FALSE(contains(read_file(encoded), "Photoshop"));
    EXPECT_TRUE(contains(read_file(copied), "ICC_PROFILE"));
}

TEST_F(JpegDriver, FractionalAndOutOfRangeQualitiesTruncate) {
    const std::string input = corpus_jpeg("mozjpeg_testorig_baseline.jpg");
    // Each call overwrites the same file and returns its bytes before the next one runs. EXPECT is
    // used because ASSERT returns void and cannot stand in a lambda that returns a value.
    const auto encode = [&](double quality) {
        const std::string output = dir.path("q.jpg");
        const auto outcome = run(input, output, quality);
        EXPECT_TRUE(outcome) << quality;
        return read_file(output);
    };
    EXPECT_EQ(encode(85.9), encode(85));
    // Neighbouring whole qualities must differ, or the equality above could hold simply because
    // quality had no effect.
    EXPECT_NE(encode(85), encode(86));
    const auto lowest = encode(0);
    // NaN has no order and -1e300 fits no int, yet both must end up at the lowest quality like 0.
    EXPECT_EQ(encode(std::nan("")), lowest);
    EXPECT_EQ(encode(-3), lowest);
    EXPECT_EQ(encode(-1e300), lowest);
    EXPECT_EQ(encode(1), lowest);  // the library's scale treats 0 and below as 1
}

TEST_F(JpegDriver, BatchStopsAtTheFirstFailureAndKeepsEarlierOutputs) {
    // The second file is the 12-bit one the decoder refuses. The third can be encoded, so its
    // missing output shows that the batch stopped rather than failed again.
    const PathList inputs = {corpus_jpeg("goimage_video-005_grayscale.jpg"),
                             corpus_jpeg("mozjpeg_testorig12_12bit.jpg"),
                             corpus_jpeg("goimage_video-001_baseline_444.jpg")};
    const PathList outputs = {dir.path("out/1.jpg"), dir.path("out/2.jpg"), dir.path("out/3.jpg")};
    RecordingConsole console;
    const auto outcome = minkjpg_impl(inputs, outputs, 75, true, console.writer());
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(fs::exists(outputs[0]));
    EXPECT_FALSE(fs::exists(outputs[1]));
    EXPECT_FALSE(fs::exists(outputs[2]));
    ASSERT_EQ(console.writes.size(), 2u);  // the first file's line only
    // With different names for input and output the line shows both, unlike the in-place line.
    EXPECT_EQ(console.writes[0].rfind("goimage_video-005_grayscale.jpg -> 1.jpg | 5.5 KB -> ", 0), 0u)
        << console.writes[0];
}

TEST_F(JpegDriver, EmptyBatchSucceedsSilently) {
    RecordingConsole console;
    EXPECT_TRUE(minkjpg_impl({}, {}, 75, true, console.writer()));
    EXPECT_TRUE(console.writes.empty());
}

// Runs a shell command line; true when it exited with one of the accepted codes.
bool shell(const std::string& command, std::initializer_list<int> accepted = {0}) {
    // system returns a wait status, not the exit code. It is -1 when no child could be started,
    // and a command killed by a signal has no exit code, so both count as failure whatever codes
    // are accepted.
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return false;
    for (int code : accepted)
        if (WEXITSTATUS(status) == code) return true;
    return false;
}

// Single quotes keep spaces and shell characters literal; the path itself must not contain a
// single quote.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// mozjpeg's own tools, given the pixels its decoder produces, must write exactly what the driver
// writes. cjpeg turns off chroma subsampling at high qualities unless told, the library does not,
// hence the explicit 2x2 for colour sources.
TEST(JpegDriverCorpus, MatchesMozjpegToolsAtQualities50_75_90) {
    const fs::path bin = MINKPIX_MOZJPEG_BIN;
    if (!fs::exists(bin / "cjpeg") || !fs::exists(bin / "djpeg")) GTEST_SKIP() << "no mozjpeg tools in " << bin;
    ScratchDir dir;
    const std::string pixels = dir.path("pixels.pnm"), reference = dir.path("reference.jpg"),
                      ours = dir.path("ours.jpg");
    int compared = 0;
    for (const auto& file : testing_support::corpus_files("jpeg", ".jpg")) {
        SCOPED_TRACE(file.filename().string());
        fs::remove(pixels);
        const std::string decode = quoted((bin / "djpeg").string()) + " -pnm " + quoted(file.string()) + " > " +
                                   quoted(pixels) + " 2>/dev/null";
        // Exit code 2 is djpeg's "finished with warnings": in this corpus, truncated files whose missing
        // part the decoder fills in. The driver refuses those rather than make the damage permanent.
        if (shell(decode, {2})) {
            // An earlier corpus file may have left its output here, which would spoil the check
            // that nothing was written.
            fs::remove(ours);
            const auto outcome = run(file.string(), ours, 75);
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), Error(ErrorKind::ForeignMessage, {"Premature end of JPEG file"})
                                           .wrapped_in(ErrorKind::ReadFile, {file.string()}));
            EXPECT_FALSE(fs::exists(ours));
            continue;
        }
        // The first call accepted nothing but exit code 2, so djpeg runs again here for files that
        // decode without warnings. The size is read only after success, when the redirection has
        // created the file.
        const bool decodable = shell(decode) && fs::file_size(pixels) > 0;
        if (!decodable) {
            // CMYK, which djpeg cannot write as PNM, is re-encoded in ink; what mozjpeg cannot decode
            // at all, the driver cannot re-encode either.
            const auto decoded = testing::decode_jpeg(read_file(file));
            // A file that cannot be decoded gives no value and counts as not CMYK, so the driver
            // is then expected to fail.
            const bool cmyk = decoded && decoded->components == 4;
            EXPECT_EQ(bool(run(file.string(), ours, 75)), cmyk);
            continue;
        }
        // The second byte of a PNM file tells its type: P5 is gray, P6 is colour.
        const bool gray = read_file(pixels).at(1) == '5';  // PGM rather than PPM
        for (int quality : {50, 75, 90}) {
            SCOPED_TRACE(quality);
            ASSERT_TRUE(shell(quoted((bin / "cjpeg").string()) + " -quality " + std::to_string(quality) +
                              (gray ? "" : " -sample 2x2") + " " + quoted(pixels) + " > " + quoted(reference)));
            ASSERT_TRUE(run(file.string(), ours, quality));
            // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes and not the
            // contents of both files.
            EXPECT_TRUE(read_file(ours) == read_file(reference))
                << "driver " << fs::file_size(ours) << " bytes, cjpeg " << fs::file_size(reference) << " bytes";
        }
        ++compared;
    }
    // Counts files, not qualities. Without a minimum, a corpus that was empty or took the early
    // exits throughout would pass with nothing compared.
    EXPECT_GE(compared, 20);
}

}  // namespace
}  // namespace minkpix::drivers
