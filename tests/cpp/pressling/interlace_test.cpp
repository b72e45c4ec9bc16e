/*
 * Checks deinterlace, which turns an interlaced image into a plain one with the same pixels. Small
 * images with hand-computed bytes pin down where the passes land, what happens to row padding and
 * which header fields survive. The last test covers many formats and sizes by interlacing noise
 * with a fixture helper and expecting the original bytes back. A plain input gives an empty result
 * rather than a copy, so the tests check the result before they dereference it.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "pressling/interlace.h"
#include "reduction_fixtures.h"

namespace pressling {
namespace {

using testing::image_of;

TEST(Deinterlace, OneByOneKeepsItsPixel) {
    const auto in = image_of(ColorType::rgb(), BitDepth::Eight, 1, 1, {7, 8, 9}, true);
    const auto out = deinterlace(*in);
    ASSERT_TRUE(out);
    EXPECT_FALSE((*out)->header.interlaced);
    EXPECT_EQ((*out)->data, (Bytes{7, 8, 9}));
}

// Bytes 0 to 63 lie in pass order: pass 1 holds 0, pass 2 holds 1, pass 4 holds 4 to 7, pass 6
// holds 16 to 31 and pass 7 starts at 32. Row 0 therefore mixes passes 1, 6, 4 and 2, row 1 is
// pass 7 alone, and row 2 alternates passes 5 and 6.
TEST(Deinterlace, EightByEightGreyPlacesEveryPassWhereItBelongs) {
    Bytes data(64);
    std::iota(data.begin(), data.end(), 0);
    const auto out = deinterlace(*image_of(ColorType::grayscale(), BitDepth::Eight, 8, 8, data, true));
    ASSERT_TRUE(out);
    const Bytes& d = (*out)->data;
    ASSERT_EQ(d.size(), 64u);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 8), (Bytes{0, 16, 4, 17, 1, 18, 5, 19}));
    EXPECT_EQ(Bytes(d.begin() + 8, d.begin() + 16), (Bytes{32, 33, 34, 35, 36, 37, 38, 39}));
    EXPECT_EQ(Bytes(d.begin() + 16, d.begin() + 24), (Bytes{8, 20, 9, 21, 10, 22, 11, 23}));
}

TEST(Deinterlace, ThreeByThreeOneBitLeavesRowPaddingZero) {
    // Passes 1, 4, 5, 6, 6, 7 with 1, 1, 2, 1, 1, 3 pixels; every pixel set, padding bits set too.
    const auto in = image_of(ColorType::grayscale(), BitDepth::One, 3, 3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true);
    const auto out = deinterlace(*in);
    ASSERT_TRUE(out);
    // Three pixels fill the top three bits, 0xE0; the set padding bits of the input must not leak
    // into the low five.
    EXPECT_EQ((*out)->data, (Bytes{0xE0, 0xE0, 0xE0}));
}

TEST(Deinterlace, CarriesPaletteAndTransparentValueOver) {
    // In pass order the bytes hold index 1, then 0, then the pair 1 and 0, so both palette entries
    // are used.
    const auto indexed =
        image_of(ColorType::indexed({{1, 2, 3, 4}, {5, 6, 7, 255}}), BitDepth::Two, 2, 2, {0x40, 0x00, 0x40}, true);
    const auto grey = image_of(ColorType::grayscale(9), BitDepth::Sixteen, 1, 2, {0, 9, 0, 1}, true);
    for (const auto& in : {indexed, grey}) {
        const auto out = deinterlace(*in);
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)->header.color_type, in->header.color_type);
        EXPECT_EQ((*out)->header.bit_depth, in->header.bit_depth);
        EXPECT_EQ(testing::expand_rgba16(**out), testing::expand_rgba16(*in));
    }
}

TEST(Deinterlace, PlainImageGivesNothing) {
    EXPECT_FALSE(deinterlace(*image_of(ColorType::grayscale(), BitDepth::Eight, 2, 1, {1, 2})));
}

// Every depth and pixel width, sizes that leave passes empty or partly filled: interlacing a plain
// image pixel by pixel and deinterlacing it must give back the same bytes, padding bits zero.
TEST(Deinterlace, RoundTripsEveryPixelFormatBitExactly) {
    struct Format {
        ColorType color_type;
        BitDepth depth;
    };
    const std::vector<Format> formats = {
        {ColorType::grayscale(), BitDepth::One},     {ColorType::grayscale(), BitDepth::Two},
        {ColorType::grayscale(), BitDepth::Four},    {ColorType::indexed(Palette(16)), BitDepth::Four},
        {ColorType::grayscale(), BitDepth::Eight},   {ColorType::grayscale_alpha(), BitDepth::Eight},
        {ColorType::rgb(), BitDepth::Eight},         {ColorType::rgba(), BitDepth::Eight},
        {ColorType::grayscale(), BitDepth::Sixteen}, {ColorType::rgb(), BitDepth::Sixteen},
        {ColorType::rgba(), BitDepth::Sixteen},
    };
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{1, 1}, {2, 1}, {1, 5},  {3, 3},  {4, 8},
                                                                        {5, 7}, {8, 8}, {9, 13}, {33, 2}, {17, 17}};
    std::uint32_t seed = 1;
    for (const auto& format : formats) {
        for (const auto& [w, h] : sizes) {
            ImageHeader header{w, h, format.color_type, format.depth, false};
            Bytes data = testing::noise(header.unfiltered_size(), seed++);
            // Padding bits of a plain row are zero, as deinterlacing writes them.
            const std::uint64_t row_bytes = header.line_bytes(w);
            // Counts the pixel bits in a row's last byte: 3 for width 3 at one bit, which makes
            // the mask below 0xE0.
            const unsigned used_bits = (w * header.bits_per_pixel()) % 8;
            // With a full last byte the shift would be 8 and the mask 0, wiping real pixels, so
            // such rows are left alone.
            if (used_bits)
                for (std::uint32_t y = 0; y < h; ++y)
                    data[(y + 1) * row_bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - used_bits));
            const auto plain = make_image(header, data);
            const auto interlaced =
                image_of(format.color_type, format.depth, w, h, testing::interlace_data(*plain), true);
            const auto out = deinterlace(*interlaced);
            ASSERT_TRUE(out);
            EXPECT_EQ((*out)->data, data)
                << format.color_type.display() << " depth " << bits(format.depth) << " " << w << "x" << h;
            // Compares the interlaced input with the plain image too, so the input is checked as
            // well as the round trip.
            EXPECT_EQ(testing::expand_rgba16(*interlaced), testing::expand_rgba16(*plain));
        }
    }
}

}  // namespace
}  // namespace pressling
