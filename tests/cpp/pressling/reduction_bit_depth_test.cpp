/*
 * Checks the three conversions between bit depths: 16 to 8, below 8 up to 8, and 8 down to 1, 2 or
 * 4. Each returns an optional image that stays empty when the conversion does not apply or would
 * lose information. The tables run small images through one function and compare samples, depth
 * and colour type, since a transparent value has to be rescaled together with the samples. Packing
 * is also checked by expanding input and output to 16-bit RGBA.
 */
#include <gtest/gtest.h>

#include "pressling/reduction/bit_depth.h"
#include "reduction_fixtures.h"

namespace pressling {
namespace {

using testing::expand_rgba16;
using testing::image_of;

// A 16-bit sample fits in 8 bits when its two bytes are equal, because an 8-bit v stands for v x
// 257: 0x34 x 257 = 0x3434. One sample such as 0x3435 rules out the whole image.
TEST(Narrow16To8, KeepsHighBytesAndNarrowsTheTransparentValueWhenExact) {
    struct Case {
        const char* name;
        ColorType color_type;
        Bytes data;
        std::optional<ColorType> expected;  // none: no result
        Bytes expected_data;
    };
    const Bytes grey34 = {0x34, 0x34, 0x34, 0x34};
    // An inexact transparent value does not block the conversion. With equal bytes in all samples,
    // no pixel can match 0x1234, so dropping the shade changes nothing. For RGB one inexact
    // channel is enough to drop the colour, as 0x0102 in green shows.
    const std::vector<Case> cases = {
        {"grey with exact shade", ColorType::grayscale(0x3434), grey34, ColorType::grayscale(0x34), {0x34, 0x34}},
        {"grey with inexact shade", ColorType::grayscale(0x1234), grey34, ColorType::grayscale(), {0x34, 0x34}},
        {"one sample 0x3435", ColorType::grayscale(), {0x34, 0x34, 0x34, 0x35}, std::nullopt, {}},
        {"rgb with exact colour",
         ColorType::rgb(Rgb{0x0101, 0xFFFF, 0}),
         {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6},
         ColorType::rgb(Rgb{1, 0xFF, 0}),
         {1, 2, 3, 4, 5, 6}},
        {"rgb with inexact colour",
         ColorType::rgb(Rgb{0x0101, 0x0102, 0}),
         {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6},
         ColorType::rgb(),
         {1, 2, 3, 4, 5, 6}},
        {"rgba alpha 0x00FF", ColorType::rgba(), {1, 1, 2, 2, 3, 3, 0, 0xFF}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = image_of(c.color_type, BitDepth::Sixteen, 2, 1, c.data);
        const auto out = narrow_16_to_8(*in);
        ASSERT_EQ(out.has_value(), c.expected.has_value());
        if (!out) continue;
        EXPECT_EQ((*out)->header.bit_depth, BitDepth::Eight);
        EXPECT_EQ((*out)->header.color_type, *c.expected);
        EXPECT_EQ((*out)->data, c.expected_data);
    }
    EXPECT_FALSE(narrow_16_to_8(*image_of(ColorType::grayscale(), BitDepth::Eight, 1, 1, {0})));
}

// Grey samples are multiplied by 255, 85 or 17 for 1, 2 or 4 bits, and the transparent shade with
// them: shade 2 at two bits becomes 170. A shade of 3 cannot occur at one bit and is dropped.
// Indices are positions in the palette, so scaling them would select other entries.
TEST(WidenTo8Bits, SplitsEachLineAndScalesGreyByRepeatingTheBitPattern) {
    struct Case {
        const char* name;
        ColorType color_type;
        BitDepth depth;
        std::uint32_t width, height;
        Bytes data;
        Bytes expected;
        ColorType expected_type;
    };
    const Palette palette(16, Rgba{1, 2, 3, 255});
    // In the 2-bit case each line of 3 pixels starts on a new byte: 0b00011000 holds 0, 1, 2 and
    // two padding bits, which gives 0, 85, 170.
    const std::vector<Case> cases = {
        // 9 pixels: two bytes, the second's 7 padding bits dropped.
        {"1-bit grey line of 9",
         ColorType::grayscale(),
         BitDepth::One,
         9,
         1,
         {0b10110001, 0b11111111},
         {255, 0, 255, 255, 0, 0, 0, 255, 255},
         ColorType::grayscale()},
        {"2-bit grey, shade 2",
         ColorType::grayscale(2),
         BitDepth::Two,
         3,
         2,
         {0b00011000, 0b11100100},
         {0, 85, 170, 255, 170, 85},
         ColorType::grayscale(170)},
        {"1-bit grey, shade out of range",
         ColorType::grayscale(3),
         BitDepth::One,
         2,
         1,
         {0b01000000},
         {0, 255},
         ColorType::grayscale()},
        {"4-bit indices unscaled",
         ColorType::indexed(palette),
         BitDepth::Four,
         3,
         1,
         {0xF1, 0x20},
         {15, 1, 2},
         ColorType::indexed(palette)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = widen_to_8_bits(*image_of(c.color_type, c.depth, c.width, c.height, c.data));
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)->header.bit_depth, BitDepth::Eight);
        EXPECT_EQ((*out)->data, c.expected);
        EXPECT_EQ((*out)->header.color_type, c.expected_type);
    }
    EXPECT_FALSE(widen_to_8_bits(*image_of(ColorType::grayscale(), BitDepth::Eight, 1, 1, {0})));
    EXPECT_FALSE(widen_to_8_bits(*image_of(ColorType::rgb(), BitDepth::Eight, 1, 1, {0, 0, 0})));
}

// Grey depth depends on the values: multiples of 255 fit one bit, of 85 two bits and of 17 four
// bits, so a single 1 prevents packing. Indexed depth depends on the palette size, not on the
// indices in use: 17 entries are refused although the pixels stop at 2. An index without an entry
// is refused as well, even where it would fit the depth.
TEST(PackBelow8Bits, ChoosesTheSmallestDepthThatHoldsEveryValue) {
    struct Case {
        const char* name;
        ColorType color_type;
        Bytes data;
        std::optional<BitDepth> expected;
    };
    const std::vector<Case> cases = {
        {"grey 0 and 255", ColorType::grayscale(), {0, 255, 255}, BitDepth::One},
        {"grey 0, 85, 255", ColorType::grayscale(), {0, 85, 255}, BitDepth::Two},
        {"grey 0, 85, 255, 17", ColorType::grayscale(), {0, 85, 255, 17}, BitDepth::Four},
        {"grey 0, 85, 255, 17, 1", ColorType::grayscale(), {0, 85, 255, 17, 1}, std::nullopt},
        {"indexed, 2 entries", ColorType::indexed(Palette(2)), {0, 1, 1}, BitDepth::One},
        {"indexed, 3 entries", ColorType::indexed(Palette(3)), {0, 2, 1}, BitDepth::Two},
        {"indexed, 16 entries", ColorType::indexed(Palette(16)), {15, 0, 3}, BitDepth::Four},
        {"indexed, 17 entries", ColorType::indexed(Palette(17)), {0, 1, 2}, std::nullopt},
        {"index without entry", ColorType::indexed(Palette(3)), {0, 3, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = image_of(c.color_type, BitDepth::Eight, static_cast<std::uint32_t>(c.data.size()), 1, c.data);
        const auto out = pack_below_8_bits(*in);
        ASSERT_EQ(out.has_value(), c.expected.has_value());
        if (!out) continue;
        EXPECT_EQ((*out)->header.bit_depth, *c.expected);
        EXPECT_EQ((*out)->header.color_type, c.color_type);  // the palette is kept whole
        EXPECT_EQ(expand_rgba16(**out), expand_rgba16(*in));
    }
}

TEST(PackBelow8Bits, PacksEachLineMostSignificantBitsFirstWithZeroPadding) {
    const auto grey = image_of(ColorType::grayscale(), BitDepth::Eight, 5, 2, {255, 0, 255, 255, 255, 0, 0, 0, 0, 255});
    const auto out = pack_below_8_bits(*grey);
    ASSERT_TRUE(out);
    // The first line becomes 1, 0, 1, 1, 1 and the second 0, 0, 0, 0, 1, each filled up with three
    // zero bits.
    EXPECT_EQ((*out)->data, (Bytes{0b10111000, 0b00001000}));
    const auto back = widen_to_8_bits(**out);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)->data, grey->data);
}

TEST(PackBelow8Bits, KeepsTheShadeOnlyWhenItSurvivesTheDepth) {
    // These values are multiples of 85 and pack to two bits. Shade 170 becomes 170 / 85 = 2, while
    // 171 has no two-bit equivalent and matches no pixel, so it can go. Cutting 0x1AA to its low
    // byte would give 170 and turn an opaque pixel transparent.
    const Bytes data = {0, 85, 170, 255};
    const auto kept = pack_below_8_bits(*image_of(ColorType::grayscale(170), BitDepth::Eight, 4, 1, data));
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)->header.color_type.transparent_shade, std::optional<std::uint16_t>(2));
    const auto dropped = pack_below_8_bits(*image_of(ColorType::grayscale(171), BitDepth::Eight, 4, 1, data));
    ASSERT_TRUE(dropped);
    EXPECT_FALSE((*dropped)->header.color_type.transparent_shade);
    // A shade above 255 matches no 8-bit pixel and must not come to match one.
    const auto wide = pack_below_8_bits(*image_of(ColorType::grayscale(0x1AA), BitDepth::Eight, 4, 1, data));
    ASSERT_TRUE(wide);
    EXPECT_FALSE((*wide)->header.color_type.transparent_shade);
}

TEST(PackBelow8Bits, WorksOnInterlacedPassLines) {
    // 3 x 3 interlaced: lines of 1, 1, 2, 1, 1, 3 pixels, each packed on its own.
    const auto in =
        image_of(ColorType::grayscale(), BitDepth::Eight, 3, 3, {255, 0, 255, 255, 0, 255, 0, 255, 255}, true);
    const auto out = pack_below_8_bits(*in);
    ASSERT_TRUE(out);
    // One byte per pass line. Packing the 9 pixels as one run would take two bytes and break the
    // rule that each line starts on a byte boundary.
    EXPECT_EQ((*out)->data, (Bytes{0x80, 0x00, 0xC0, 0x00, 0x80, 0x60}));
    EXPECT_EQ(expand_rgba16(**out), expand_rgba16(*in));
}

}  // namespace
}  // namespace pressling
