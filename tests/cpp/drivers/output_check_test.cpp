// The check of an output before it is written. The PNG check on small images built here: what
// decodes to the same pixels passes whatever its format, the first pixel that differs is named, and
// the colour under full transparency counts only when the engine was not allowed to change it. Then
// a whole file whose output is spoiled on its way to the disk: with the check the file fails and
// keeps its bytes; without it the spoiled bytes are written, so the check is what stopped them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/batch.h"
#include "lossy/lossy.h"
#include "drivers/testing.h"
#include "jpeg/jpeg.h"
#include "pressling/png_fixtures.h"
#include "support/corpus.h"
#include "support/scratch.h"

namespace minkpix::drivers {
namespace {

using testing::ScratchDir;
using testing_support::read_file;

// A PNG of `rows` (the samples of each row, without filter bytes), with a tRNS chunk when `trns` is
// not empty.
Bytes png(std::uint32_t width, std::uint8_t depth, std::uint8_t color, const std::vector<Bytes>& rows,
          const Bytes& trns = {}) {
    using namespace pressling::fixtures;
    Bytes stream;
    for (const Bytes& row : rows) {
        stream.push_back(0);
        stream.insert(stream.end(), row.begin(), row.end());
    }
    std::vector<Chunk> chunks{{"IHDR", ihdr(width, static_cast<std::uint32_t>(rows.size()), depth, color)}};
    if (!trns.empty()) chunks.push_back({"tRNS", trns});
    chunks.push_back({"IDAT", zlib(stream)});
    chunks.push_back({"IEND", {}});
    return png_file(chunks);
}

constexpr std::uint8_t kGrey = 0, kGreyAlpha = 4, kRgba = 6;

// `file` with the last byte of its (one) IDAT chunk's CRC flipped: the image data is intact.
Bytes with_bad_idat_crc(Bytes file) {
    const std::string text(file.begin(), file.end());
    const std::size_t type = text.find("IDAT");
    const std::size_t length = (std::size_t{file[type - 4]} << 24) | (std::size_t{file[type - 3]} << 16) |
                               (std::size_t{file[type - 2]} << 8) | file[type - 1];
    file[type + 4 + length + 3] ^= 0xFF;
    return file;
}

TEST(PngOutputCheck, SamePixelsPassInAnyFormatAndTheFirstDifferenceIsNamed) {
    const Bytes rgba = png(2, 8, kRgba, {{10, 10, 10, 255, 20, 20, 20, 255}, {30, 30, 30, 255, 40, 40, 40, 255}});
    const Bytes grey = png(2, 8, kGrey, {{10, 20}, {30, 40}});
    const Bytes grey16 = png(2, 16, kGrey, {{10, 10, 20, 20}, {30, 30, 40, 40}});
    const Bytes one_off = png(2, 8, kGrey, {{10, 20}, {30, 41}});
    const Bytes wider = png(3, 8, kGrey, {{10, 20, 0}, {30, 40, 0}});
    const Bytes clear_red = png(2, 8, kRgba, {{255, 0, 0, 0, 20, 20, 20, 255}});
    const Bytes clear_black = png(2, 8, kRgba, {{0, 0, 0, 0, 20, 20, 20, 255}});
    const Bytes keyed = png(2, 8, kGrey, {{10, 20}, {30, 40}}, {0, 20});
    const Bytes grey_clear_a = png(2, 8, kGreyAlpha, {{10, 255, 99, 0}});
    const Bytes grey_clear_b = png(2, 8, kGreyAlpha, {{10, 255, 0, 0}});
    const Bytes key_as_alpha = png(2, 8, kGreyAlpha, {{10, 255, 20, 0}, {30, 255, 40, 255}});
    const Bytes not_png = {1, 2, 3};
    // What a decoder learns only after the last row: the CRC that follows the image data, and IEND.
    const Bytes bad_idat_crc = with_bad_idat_crc(grey);
    const Bytes no_iend(grey.begin(), grey.end() - 12);
    const struct {
        const char* name;
        const Bytes& reference;
        const Bytes& output;
        bool clean_alpha;
        ErrorKind failure;  // Cancelled: none expected
        std::vector<std::string> details;
    } cases[] = {
        {"grey as RGBA", rgba, grey, false, ErrorKind::Cancelled, {}},
        {"16-bit reduced to 8", grey16, grey, false, ErrorKind::Cancelled, {}},
        {"one pixel off", grey, one_off, false, ErrorKind::PixelsDiffer, {"1", "1"}},
        {"another size", grey, wider, false, ErrorKind::PixelsDiffer, {"0", "0"}},
        {"colour under transparency, kept", clear_red, clear_black, false, ErrorKind::PixelsDiffer, {"0", "0"}},
        {"colour under transparency, cleaned", clear_red, clear_black, true, ErrorKind::Cancelled, {}},
        {"grey under transparency, cleaned", grey_clear_a, grey_clear_b, true, ErrorKind::Cancelled, {}},
        {"grey under transparency, kept", grey_clear_a, grey_clear_b, false, ErrorKind::PixelsDiffer, {"0", "1"}},
        {"colour key dropped", keyed, grey, false, ErrorKind::PixelsDiffer, {"0", "1"}},
        {"colour key as alpha", keyed, key_as_alpha, false, ErrorKind::Cancelled, {}},
        {"output unreadable", grey, not_png, false, ErrorKind::VerifyUnreadable, {"output"}},
        {"output's IDAT checksum damaged", grey, bad_idat_crc, false, ErrorKind::VerifyUnreadable, {"output"}},
        {"output without IEND", grey, no_iend, false, ErrorKind::VerifyUnreadable, {"output"}},
        {"input unreadable", not_png, grey, false, ErrorKind::VerifyUnreadable, {"input"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status checked = lossy::check_png_output(c.reference, c.output, c.clean_alpha);
        if (c.failure == ErrorKind::Cancelled) {
            EXPECT_TRUE(checked) << checked.error().message();
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind(), c.failure);
        EXPECT_EQ(checked.error().details(), c.details);
        EXPECT_EQ(checked.error().category(), ErrorCategory::Verify);
    }
}

class SpoiledOutput : public ::testing::Test {
protected:
    void TearDown() override { drivers_testing::set_output_seam(nullptr); }
    ScratchDir dir;
};

TEST_F(SpoiledOutput, FailsItsFileAndLeavesTheOriginalUnlessTheCheckIsOff) {
    const Bytes tiny = png(1, 8, kGrey, {{7}});
    const struct {
        const char* file;  // under tests/images
        ImageKind kind;
        double lossy;
        bool reencode;  // spoil a JPEG by encoding it again; else a PNG by putting `tiny` in its place
        ErrorKind failure;
    } cases[] = {
        {"png/real/debianbase_logo_palette8_trns_256.png", ImageKind::Png, 0.0, false, ErrorKind::PixelsDiffer},
        {"png/real/debianbase_logo_palette8_trns_256.png", ImageKind::Png, 5.0, false, ErrorKind::PixelsDiffer},
        {"jpeg/goimage_video-001_baseline_444.jpg", ImageKind::Jpeg, 0.0, true, ErrorKind::CoefficientsDiffer},
    };
    for (const auto& c : cases) {
        for (const bool verify : {true, false}) {
            SCOPED_TRACE(std::string(c.file) + (c.lossy > 0 ? " lossy" : "") + (verify ? " checked" : " unchecked"));
            const Bytes original = read_file(testing_support::corpus_dir() / c.file);
            const std::string file = dir.path(c.kind == ImageKind::Png ? "image.png" : "image.jpg");
            testing_support::write_file(file, original);
            Bytes replacement = tiny;
            if (c.reencode) {
                const auto reencoded = jpeg::reencode_jpeg(original, 30);
                ASSERT_TRUE(reencoded);
                replacement.assign(reencoded->bytes().begin(), reencoded->bytes().end());
            }
            Bytes spoiled;
            drivers_testing::set_output_seam([&](Bytes& output) {
                output = replacement;
                spoiled = output;
            });
            BatchOptions options;
            options.kind = c.kind;
            options.png.level = 1;
            options.png.lossy = c.lossy;
            options.jpeg.lossless = true;
            options.run.verify = verify;
            const BatchOutcome outcome = process_batch({file}, {file}, options, {});
            ASSERT_EQ(outcome.results.size(), 1u);
            const FileResult& result = outcome.results[0];
            ASSERT_FALSE(spoiled.empty()) << "no output reached the seam";
            if (!verify) {
                EXPECT_EQ(result.status, FileStatus::Optimized);
                EXPECT_EQ(read_file(file), spoiled);
                continue;
            }
            ASSERT_EQ(result.status, FileStatus::Failed);
            ASSERT_TRUE(result.failure);
            EXPECT_EQ(result.failure->kind(), ErrorKind::OptimizeFile);
            ASSERT_TRUE(result.failure->cause());
            EXPECT_EQ(result.failure->cause()->kind(), c.failure);
            EXPECT_EQ(result.failure->category(), ErrorCategory::Verify);
            EXPECT_EQ(read_file(file), original);
        }
    }
}

}  // namespace
}  // namespace minkpix::drivers
