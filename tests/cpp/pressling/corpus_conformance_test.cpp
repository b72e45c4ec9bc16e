// Reading and writing over real files nobody here made: every valid file survives a round trip
// through write_png pixel for pixel (judged by libspng), and every broken one fails cleanly.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "pressling/deflate/zlib_codec.h"
#include "pressling/one_shot_deflate.h"
#include "pressling/png/png.h"
#include "pressling/png/scan_lines.h"
#include "pressling/pressling.h"
#include "support/corpus.h"
#include "support/reference_decoder.h"

namespace pressling {
namespace {

using testing_support::corpus_files;
using testing_support::read_file;
using testing_support::reference_decode;

// The image's lines, each behind filter type None, compressed afresh.
Bytes fresh_stream(const RawImage& image) {
    // The result must have one filter byte in front of each line, so it is longer than image.data.
    // A non-interlaced 8-bit RGB image of 32 x 32 pixels has 32 * 96 = 3072 bytes of pixels and 32
    // * (1 + 96) = 3104 bytes here.
    Bytes filtered;
    filtered.reserve(static_cast<std::size_t>(image.header.raw_data_size()));
    ScanLines lines(image.header, image.data, false);
    while (auto line = lines.next()) {
        // PNG expects the filter type before each line. Without this byte a decoder would take the
        // line's first pixel byte for it. Type 0 means the line's bytes follow unchanged.
        filtered.push_back(0);
        filtered.insert(filtered.end(), line->data.begin(), line->data.end());
    }
    EXPECT_EQ(filtered.size(), image.header.raw_data_size());
    auto stream = deflate(filtered, 6, std::nullopt);
    EXPECT_TRUE(stream.ok());
    // The EXPECT above records a failure but does not stop, so value() must not be taken from a
    // failed result. The caller then gets an empty stream in a test that has already failed.
    return stream.ok() ? std::move(stream).value() : Bytes{};
}

// libspng decodes both files, to the same pixels.
void expect_decoded_alike(const Bytes& input, const Bytes& output) {
    // Both ASSERTs below only leave this helper, not the test that called it, which is why the
    // loops wrap the call in ASSERT_NO_FATAL_FAILURE. A pixel difference is a non-fatal EXPECT, so
    // the loops go on to the next file after one.
    std::string error;
    const auto expected = reference_decode(input, &error);
    ASSERT_TRUE(expected) << error;
    const auto actual = reference_decode(output, &error);
    ASSERT_TRUE(actual) << error;
    EXPECT_TRUE(testing_support::same_pixels(*expected, *actual));
}

TEST(CorpusConformance, SuiteFilesSurviveAWriteBackPixelForPixel) {
    const auto files = corpus_files("png/suite", ".png");
    // With no files found the loop would run zero times and the test would pass without checking
    // anything.
    ASSERT_GT(files.size(), 100u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes input = read_file(path);
        auto parsed = read_png(input);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        const RawImage& image = *parsed->raw;
        EXPECT_EQ(image.data.size(), image.header.unfiltered_size());

        // The stream is rebuilt from the unfiltered image.data, not taken from the file, so a
        // mistake in undoing the input's filters shows up as different pixels.
        const Bytes output = write_png(image, fresh_stream(image));
        ASSERT_NO_FATAL_FAILURE(expect_decoded_alike(input, output));

        // This is stricter than equal pixels: an RGB image and a palette image can decode to the
        // same colours, but their headers and raw bytes differ.
        auto reread = read_png(output);
        ASSERT_TRUE(reread.ok()) << reread.error().message();
        EXPECT_EQ(reread->raw->header, image.header);
        EXPECT_TRUE(reread->raw->data == image.data);
    }
}

// What each deliberately broken file must give; null for the few that are valid PNGs after all.
const std::map<std::string, std::optional<Error>> kBrokenFiles = {
    {"bad_crc_in_tEXt_chunk.png", Error(ErrorKind::CrcMismatch, {"tEXt"})},
    {"bad_zlib_adler32.png", Error(ErrorKind::InvalidData)},
    {"empty_zero_bytes.png", Error(ErrorKind::InputTooSmall)},
    {"garbage_after_iend_1024_bytes.png", std::nullopt},
    {"huge_ihdr_100000x100000_tiny_data.png",
     minkpix::image_too_large(100000, 100000, 30000000000, kMaxDecodedImageBytes)},
    {"invalid_filter_type_5.png", Error(ErrorKind::InvalidData)},
    {"jpeg_data_with_png_name.png", Error(ErrorKind::NotPng)},
    {"libspng_gama_value_zero.png", Error(ErrorKind::TruncatedData)},
    {"libspng_ihdr_width_zero.png", Error(ErrorKind::TruncatedData)},
    {"libspng_palette_image_without_plte_and_bad_chunk_name.png", Error(ErrorKind::NoPalette)},
    {"libspng_sbit_alpha_zero_bits.png", Error(ErrorKind::CrcMismatch, {"sBIT"})},
    {"missing_iend.png", Error(ErrorKind::TruncatedData)},
    {"pngsuite_xc1n0g08_invalid_colour_type_1.png", Error(ErrorKind::UnexpectedColorType)},
    {"pngsuite_xc9n2c08_invalid_colour_type_9.png", Error(ErrorKind::UnexpectedColorType)},
    {"pngsuite_xcrn0g04_signature_lf_changed_to_crlf.png", Error(ErrorKind::NotPng)},
    {"pngsuite_xcsn0g01_bad_idat_crc.png", Error(ErrorKind::CrcMismatch, {"IDAT"})},
    {"pngsuite_xd0n2c08_invalid_bit_depth_0.png", Error(ErrorKind::UnexpectedBitDepth)},
    {"pngsuite_xd3n2c08_invalid_bit_depth_3.png", Error(ErrorKind::UnexpectedBitDepth)},
    {"pngsuite_xd9n2c08_invalid_bit_depth_99.png", Error(ErrorKind::UnexpectedBitDepth)},
    {"pngsuite_xdtn0g01_missing_idat.png", Error(ErrorKind::ChunkMissing, {"IDAT"})},
    {"pngsuite_xhdn0g08_bad_ihdr_crc.png", Error(ErrorKind::CrcMismatch, {"IHDR"})},
    {"pngsuite_xlfn0g04_signature_crlf_changed_to_lf.png", Error(ErrorKind::NotPng)},
    {"pngsuite_xs1n0g01_signature_byte1_high_bit_cleared.png", Error(ErrorKind::NotPng)},
    {"pngsuite_xs2n0g01_signature_byte2_is_Q.png", Error(ErrorKind::NotPng)},
    {"pngsuite_xs4n0g01_signature_byte4_lowercase.png", Error(ErrorKind::NotPng)},
    {"pngsuite_xs7n0g01_signature_byte7_space_not_ctrl-z.png", Error(ErrorKind::NotPng)},
    {"truncated_mid_idat.png", Error(ErrorKind::TruncatedData)},
};

// The equal counts and the lookup of every file tie the folder to the table, so adding a broken
// file also needs an entry in kBrokenFiles.
TEST(CorpusConformance, BrokenFilesFailCleanlyWithTheirError) {
    const auto files = corpus_files("png/broken", ".png");
    ASSERT_EQ(files.size(), kBrokenFiles.size()) << "a broken file without an expected outcome, or one missing";
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const auto expected = kBrokenFiles.find(name);
        // This has to stop the test, because expected is dereferenced below and end() must not be.
        ASSERT_NE(expected, kBrokenFiles.end());
        const auto result = read_png(read_file(path));
        if (!expected->second) {
            EXPECT_TRUE(result.ok()) << result.error().message();
        } else {
            // Fatal, so that error() is compared only when the read has really failed.
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *expected->second) << result.error().message();
        }
    }
}

TEST(CorpusConformance, TrailingGarbageIsNotCarriedToTheOutput) {
    const Bytes input = read_file(testing_support::corpus_dir() / "png/broken/garbage_after_iend_1024_bytes.png");
    auto parsed = read_png(input);
    ASSERT_TRUE(parsed.ok());
    const Bytes output = write_png(*parsed->raw, parsed->joined_idat());
    // Strictly less means that more than the garbage has to go. For an input of 5000 bytes, an
    // output of 3976 would fail and 3975 would pass.
    EXPECT_LT(output.size() + 1024, input.size());
    // The reference gets the input without its last 1024 bytes, so the count here has to match the
    // length of the garbage in the file.
    expect_decoded_alike(Bytes(input.begin(), input.end() - 1024), output);
}

// Real files of every kind: read, written back over their own stream, and decoded alike.
TEST(CorpusConformance, RealFilesParseAndWriteBackOverTheirOwnStream) {
    const auto files = corpus_files("png/real", ".png");
    ASSERT_GT(files.size(), 50u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes input = read_file(path);
        auto parsed = read_png(input);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_EQ(parsed->raw->data.size(), parsed->raw->header.unfiltered_size());

        // Here the compressed data keeps the filters the file came with, so the pixels libspng
        // sees do not depend on how read_png unfiltered them. The suite test covers that part.
        const Bytes output = write_png(*parsed->raw, parsed->joined_idat());
        ASSERT_NO_FATAL_FAILURE(expect_decoded_alike(input, output));
    }
}

}  // namespace
}  // namespace pressling
