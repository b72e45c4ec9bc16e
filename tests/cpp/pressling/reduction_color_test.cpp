/*
 * Checks the reductions that change an image's colour type or clear hidden colours. Each function
 * takes an image and returns an optional one, empty when the change does not apply or would alter
 * the picture. Most tests expand input and output to 16-bit RGBA and compare them: exactly, or
 * through same_pixels, whose last argument accepts different colours under fully transparent
 * pixels. Cleaning alpha first can make a later reduction possible, as the grey test after
 * cleaning shows.
 */
#include <gtest/gtest.h>

#include "pressling/reduction/alpha.h"
#include "pressling/reduction/color.h"
#include "reduction_fixtures.h"

namespace pressling {
namespace {

using testing::expand_rgba16;
using testing::image_of;
using testing_support::same_pixels;

TEST(ZeroTransparentPixels, ClearsOnlyPixelsWhoseAlphaIsAllZero) {
    const auto rgba = image_of(ColorType::rgba(), BitDepth::Eight, 2, 1, {200, 10, 10, 0, 200, 10, 10, 1});
    const auto out = zero_transparent_pixels(*rgba);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)->data, (Bytes{0, 0, 0, 0, 200, 10, 10, 1}));

    // A 16-bit alpha counts as transparent only when both bytes are zero: 0x0001 keeps its pixel,
    // although the high byte is 0.
    const auto ga16 = image_of(ColorType::grayscale_alpha(), BitDepth::Sixteen, 2, 1, {9, 9, 0, 1, 9, 9, 0, 0});
    const auto out16 = zero_transparent_pixels(*ga16);
    ASSERT_TRUE(out16);
    EXPECT_EQ((*out16)->data, (Bytes{9, 9, 0, 1, 0, 0, 0, 0}));

    // Returned even when nothing changes; nothing for types without an alpha channel.
    EXPECT_TRUE(zero_transparent_pixels(*image_of(ColorType::rgba(), BitDepth::Eight, 1, 1, {1, 2, 3, 4})));
    EXPECT_FALSE(zero_transparent_pixels(*image_of(ColorType::rgb(), BitDepth::Eight, 1, 1, {1, 2, 3})));
    // An indexed image is refused even if its palette entry has alpha 0, because its pixels carry
    // no alpha of their own.
    EXPECT_FALSE(zero_transparent_pixels(
        *image_of(ColorType::indexed(Palette(1, Rgba{1, 2, 3, 0})), BitDepth::Eight, 1, 1, {0})));
}

// A pixel is grey when red, green and blue agree over the full sample width, so 16-bit samples
// 0x0102, 0x0102, 0x0103 are refused. One sample per pixel then stands for all three, followed by
// alpha if there is one.
TEST(RgbToGrey, KeepsBlueAndAlphaOfGreyPixels) {
    struct Case {
        const char* name;
        ColorType color_type;
        BitDepth depth;
        Bytes data;
        std::optional<ColorType> expected;
        Bytes expected_data;
    };
    // The transparent colour follows the same test but cannot block the reduction. (10, 10, 10)
    // becomes shade 10, whereas (10, 10, 11) is dropped because no grey pixel could have matched
    // it.
    const std::vector<Case> cases = {
        {"rgb 8", ColorType::rgb(), BitDepth::Eight, {5, 5, 5, 9, 9, 9}, ColorType::grayscale(), {5, 9}},
        {"rgba 8",
         ColorType::rgba(),
         BitDepth::Eight,
         {5, 5, 5, 1, 9, 9, 9, 2},
         ColorType::grayscale_alpha(),
         {5, 1, 9, 2}},
        {"rgb 16",
         ColorType::rgb(),
         BitDepth::Sixteen,
         {1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4},
         ColorType::grayscale(),
         {1, 2, 3, 4}},
        {"rgb 16, low bytes differ",
         ColorType::rgb(),
         BitDepth::Sixteen,
         {1, 2, 1, 2, 1, 3, 3, 4, 3, 4, 3, 4},
         std::nullopt,
         {}},
        {"rgba 16",
         ColorType::rgba(),
         BitDepth::Sixteen,
         {1, 2, 1, 2, 1, 2, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0},
         ColorType::grayscale_alpha(),
         {1, 2, 0, 7, 0, 0, 0, 0}},
        // The colour under a transparent pixel counts.
        {"non-grey transparent pixel",
         ColorType::rgba(),
         BitDepth::Eight,
         {5, 5, 5, 255, 200, 10, 10, 0},
         std::nullopt,
         {}},
        {"grey transparent colour",
         ColorType::rgb(Rgb{10, 10, 10}),
         BitDepth::Eight,
         {5, 5, 5, 10, 10, 10},
         ColorType::grayscale(10),
         {5, 10}},
        {"coloured transparent colour",
         ColorType::rgb(Rgb{10, 10, 11}),
         BitDepth::Eight,
         {5, 5, 5, 10, 10, 10},
         ColorType::grayscale(),
         {5, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = image_of(c.color_type, c.depth, 2, 1, c.data);
        const auto out = rgb_to_grey(*in);
        ASSERT_EQ(out.has_value(), c.expected.has_value());
        if (!out) continue;
        EXPECT_EQ((*out)->header.color_type, *c.expected);
        EXPECT_EQ((*out)->header.bit_depth, c.depth);
        EXPECT_EQ((*out)->data, c.expected_data);
        EXPECT_EQ(expand_rgba16(**out), expand_rgba16(*in));
    }
}

// Without cleaning, the hidden (200, 10, 10) makes rgb_to_grey refuse this image. Cleaning turns
// it into (0, 0, 0), which is grey, so the order of the two calls matters. The comparison passes
// true because that hidden colour has changed.
TEST(RgbToGrey, SucceedsAfterAlphaCleaningOfColouredTransparentPixels) {
    const auto in = image_of(ColorType::rgba(), BitDepth::Eight, 2, 1, {5, 5, 5, 255, 200, 10, 10, 0});
    const auto cleaned = zero_transparent_pixels(*in);
    ASSERT_TRUE(cleaned);
    const auto out = rgb_to_grey(**cleaned);
    ASSERT_TRUE(out);
    EXPECT_TRUE(same_pixels(expand_rgba16(**out), expand_rgba16(*in), true));
}

// Builds 8-bit grey-alpha data from (value, alpha) pairs, so both numbers must lie in 0 to 255 to
// survive the casts.
Bytes grey_alpha_pixels(std::initializer_list<std::pair<int, int>> pixels) {
    Bytes out;
    for (auto [v, a] : pixels) out.push_back(static_cast<std::uint8_t>(v)), out.push_back(static_cast<std::uint8_t>(a));
    return out;
}

// An alpha channel can go when each pixel is either opaque or fully transparent and one colour can
// mark the transparent ones. Without cleaning, that colour must be the one they already share, and
// no opaque pixel may use it, or it would vanish too. With cleaning, the function may pick an
// unused grey. A partial alpha such as 128 leads to no result in either mode.
TEST(StripAlpha, DropsAnOpaqueOrCleanableAlphaChannel) {
    struct Case {
        const char* name;
        ColorType color_type;
        BitDepth depth;
        Bytes data;
        bool clean_alpha;
        std::optional<ColorType> expected;
    };
    // Opaque pixels using every grey from 0 to 255, plus one fully transparent pixel.
    Bytes all_greys;
    for (int v = 0; v < 256; ++v)
        all_greys.insert(all_greys.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
    // The hidden colour (1, 2, 3) cannot serve as the marker in the cleaning cases; a free grey is
    // needed. Here none is left, while the copy below frees grey 7.
    all_greys.insert(all_greys.end(), {1, 2, 3, 0});
    Bytes all_greys_but_7 = all_greys;
    all_greys_but_7[7 * 4] = 8;  // pixel 7 becomes (8, 7, 7), not a grey

    // With cleaning, the expected marker depends on the type. For grey-alpha, 255 is taken when 0
    // is in use, and 85 when 255 is in use too. For RGBA it is the lowest unused grey: 0 and 1 are
    // taken, (0, 1, 2) is no grey, so the result is (2, 2, 2). At 16 bits the 8-bit choice is
    // multiplied by 257, so 255 becomes 65535. An alpha of 0xFF00 is neither 0 nor 0xFFFF and
    // therefore counts as translucent.
    const std::vector<Case> cases = {
        {"opaque rgba", ColorType::rgba(), BitDepth::Eight, {1, 2, 3, 255, 4, 5, 6, 255}, false, ColorType::rgb()},
        {"transparent pixels of one unused colour, no cleaning",
         ColorType::rgba(),
         BitDepth::Eight,
         {1, 2, 3, 255, 4, 5, 6, 0, 4, 5, 6, 0},
         false,
         ColorType::rgb(Rgb{4, 5, 6})},
        {"transparent pixels of two colours, no cleaning",
         ColorType::rgba(),
         BitDepth::Eight,
         {1, 2, 3, 255, 4, 5, 6, 0, 4, 5, 7, 0},
         false,
         std::nullopt},
        {"transparent colour also opaque, no cleaning",
         ColorType::rgba(),
         BitDepth::Eight,
         {4, 5, 6, 0, 4, 5, 6, 255},
         false,
         std::nullopt},
        {"16-bit grey transparent shade, no cleaning",
         ColorType::grayscale_alpha(),
         BitDepth::Sixteen,
         {1, 2, 0, 0, 1, 3, 255, 255},
         false,
         ColorType::grayscale(0x0102)},
        {"translucent pixel", ColorType::rgba(), BitDepth::Eight, {1, 2, 3, 255, 4, 5, 6, 128}, true, std::nullopt},
        {"grey 0 and 255 used: shade 85", ColorType::grayscale_alpha(), BitDepth::Eight,
         grey_alpha_pixels({{0, 255}, {255, 255}, {7, 0}}), true, ColorType::grayscale(85)},
        {"grey 0 used: shade 255", ColorType::grayscale_alpha(), BitDepth::Eight, grey_alpha_pixels({{0, 255}, {9, 0}}),
         true, ColorType::grayscale(255)},
        {"rgba: first unused grey",
         ColorType::rgba(),
         BitDepth::Eight,
         {0, 0, 0, 255, 1, 1, 1, 255, 0, 1, 2, 255, 9, 9, 9, 0},
         true,
         ColorType::rgb(Rgb{2, 2, 2})},
        {"all 256 greys used", ColorType::rgba(), BitDepth::Eight, all_greys, true, std::nullopt},
        {"255 greys used", ColorType::rgba(), BitDepth::Eight, all_greys_but_7, true, ColorType::rgb(Rgb{7, 7, 7})},
        {"16-bit grey: shade v x 257",
         ColorType::grayscale_alpha(),
         BitDepth::Sixteen,
         {0, 0, 255, 255, 0x12, 0x34, 0, 0},
         true,
         ColorType::grayscale(255 * 257)},
        {"16-bit alpha 0xFF00 is not opaque",
         ColorType::grayscale_alpha(),
         BitDepth::Sixteen,
         {0, 0, 255, 0},
         true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Derives the width from the data: 16-bit grey-alpha takes 2 x 16 / 8 = 4 bytes per pixel,
        // so 8 bytes make a line of 2 pixels.
        const std::uint32_t pixels =
            static_cast<std::uint32_t>(c.data.size() / (c.color_type.channels() * bits(c.depth) / 8));
        const auto in = image_of(c.color_type, c.depth, pixels, 1, c.data);
        const auto out = strip_alpha(*in, c.clean_alpha);
        ASSERT_EQ(out.has_value(), c.expected.has_value());
        if (!out) continue;
        EXPECT_EQ((*out)->header.color_type, *c.expected);
        // Hidden colours may differ only in the cases that allow cleaning; in the others they must
        // survive as the transparent colour.
        EXPECT_TRUE(same_pixels(expand_rgba16(**out), expand_rgba16(*in), c.clean_alpha));
    }
}

// The target needs colour channels unless the entries are grey and reduce_grayscale is set, and an
// alpha channel as soon as one entry is not opaque. Cleaning is applied before this choice: a
// fully transparent red stops counting as a colour, so white plus cleaned red gives grey-alpha
// instead of RGBA.
TEST(PaletteToChannels, ChoosesTheSmallestTypeThatHoldsThePalette) {
    struct Case {
        const char* name;
        Palette palette;
        bool clean_alpha, reduce_grayscale;
        ColorKind expected;
    };
    const Rgba white{255, 255, 255, 255}, grey_half{9, 9, 9, 128}, red{255, 0, 0, 255};
    const Rgba red_clear{255, 0, 0, 0}, red_half{255, 0, 0, 128};
    // The case without reduce_grayscale has a single entry, so index 1 lacks an entry there as
    // well as index 2.
    const std::vector<Case> cases = {
        {"opaque greys", {white, {0, 0, 0, 255}}, false, true, ColorKind::Grayscale},
        {"translucent grey", {white, grey_half}, false, true, ColorKind::GrayscaleAlpha},
        {"greys without reduce_grayscale", {white}, false, false, ColorKind::RGB},
        {"opaque colour", {white, red}, false, true, ColorKind::RGB},
        {"translucent colour", {white, red_half}, false, true, ColorKind::RGBA},
        {"transparent red, no cleaning", {white, red_clear}, false, true, ColorKind::RGBA},
        {"transparent red, cleaned", {white, red_clear}, true, true, ColorKind::GrayscaleAlpha},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 2 has no palette entry and stands for opaque black.
        const auto in = image_of(ColorType::indexed(c.palette), BitDepth::Eight, 3, 2, {0, 1, 1, 0, 0, 2});
        const auto out = palette_to_channels(*in, c.clean_alpha, c.reduce_grayscale);
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)->header.color_type.kind, c.expected);
        // Transparency must end up in the alpha channel and not in a transparent colour, even if
        // the palette has just one clear entry.
        EXPECT_FALSE((*out)->header.color_type.has_transparent_value());
        EXPECT_TRUE(same_pixels(expand_rgba16(**out), expand_rgba16(*in), c.clean_alpha));
    }
}

// RGB needs three bytes for each one-byte index, so the image grows by two bytes per pixel. The
// limit applies to this growth of the raw data, and exactly 20,000 is still accepted.
TEST(PaletteToChannels, LetsOnlySmallImagesGrow) {
    const Palette colours = {{255, 0, 0, 255}, {0, 255, 0, 255}};
    const Palette greys = {{0, 0, 0, 255}, {255, 255, 255, 255}};
    // (3 - 1) x 20,000 = 40,000 > 20,000; (3 - 1) x 10,000 = 20,000 is still allowed.
    EXPECT_FALSE(palette_to_channels(*image_of(ColorType::indexed(colours), BitDepth::Eight, 200, 100, Bytes(20000)),
                                     false, true));
    EXPECT_TRUE(palette_to_channels(*image_of(ColorType::indexed(colours), BitDepth::Eight, 100, 100, Bytes(10000)),
                                    false, true));
    // Grey takes one byte per pixel, like the indices: any size.
    EXPECT_TRUE(palette_to_channels(*image_of(ColorType::indexed(greys), BitDepth::Eight, 1000, 100, Bytes(100000)),
                                    false, true));
    EXPECT_FALSE(palette_to_channels(*image_of(ColorType::rgb(), BitDepth::Eight, 1, 1, {1, 2, 3}), false, true));
}

// The palette is filled while the pixels are read, so an index is the rank of a colour's first
// appearance: (4, 5, 6) gets 0, (1, 2, 3) gets 1, the repeat reuses 0 and (7, 7, 7) gets 2. Pixels
// equal to the transparent colour receive an entry with alpha 0.
TEST(ChannelsToPalette, NumbersDistinctPixelsInOrderOfFirstAppearance) {
    const auto rgb =
        image_of(ColorType::rgb(Rgb{4, 5, 6}), BitDepth::Eight, 4, 1, {4, 5, 6, 1, 2, 3, 4, 5, 6, 7, 7, 7});
    const auto out = channels_to_palette(*rgb, true);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)->data, (Bytes{0, 1, 0, 2}));
    EXPECT_EQ((*out)->header.color_type.palette, (Palette{{4, 5, 6, 0}, {1, 2, 3, 255}, {7, 7, 7, 255}}));

    const auto grey = image_of(ColorType::grayscale(9), BitDepth::Eight, 3, 1, {3, 9, 3});
    const auto grey_out = channels_to_palette(*grey, true);
    ASSERT_TRUE(grey_out);
    EXPECT_EQ((*grey_out)->header.color_type.palette, (Palette{{3, 3, 3, 255}, {9, 9, 9, 0}}));
    // The second argument decides whether grey input may be converted: the same image that
    // succeeded above is refused with false.
    EXPECT_FALSE(channels_to_palette(*grey, false));

    // A shade above 255 matches no 8-bit pixel, whatever its low byte.
    const auto wide = channels_to_palette(*image_of(ColorType::grayscale(0x109), BitDepth::Eight, 1, 1, {9}), true);
    ASSERT_TRUE(wide);
    EXPECT_EQ((*wide)->header.color_type.palette, (Palette{{9, 9, 9, 255}}));

    // Alpha is part of what makes an entry distinct, so one grey with alphas 100 and 101 takes two
    // entries.
    const auto ga = image_of(ColorType::grayscale_alpha(), BitDepth::Eight, 2, 1, {3, 100, 3, 101});
    const auto ga_out = channels_to_palette(*ga, true);
    ASSERT_TRUE(ga_out);
    EXPECT_EQ((*ga_out)->header.color_type.palette, (Palette{{3, 3, 3, 100}, {3, 3, 3, 101}}));
    // Palette entries have 8 bits per channel, and 16-bit input is refused even for a single black
    // pixel.
    EXPECT_FALSE(channels_to_palette(*image_of(ColorType::rgb(), BitDepth::Sixteen, 1, 1, Bytes(6)), true));
}

// An 8-bit index can address 256 entries, so one more distinct colour must yield no result instead
// of wrapping round to index 0.
TEST(ChannelsToPalette, Holds256ColoursButNot257) {
    for (const std::uint32_t colours : {256u, 257u}) {
        SCOPED_TRACE(colours);
        Bytes data;
        // The low byte of k goes into red and the high byte into green, which keeps the colours
        // distinct beyond 255: k = 0 gives (0, 0, 7) and k = 256 gives (0, 1, 7).
        for (std::uint32_t k = 0; k < colours; ++k)
            data.insert(data.end(), {std::uint8_t(k), std::uint8_t(k >> 8), 7, 200});
        data.insert(data.end(), data.begin(), data.begin() + 40);  // some repeats
        const auto in =
            image_of(ColorType::rgba(), BitDepth::Eight, static_cast<std::uint32_t>(data.size() / 4), 1, data);
        const auto out = channels_to_palette(*in, true);
        ASSERT_EQ(out.has_value(), colours == 256);
        if (!out) continue;
        EXPECT_EQ((*out)->header.color_type.palette.size(), 256u);
        EXPECT_EQ(expand_rgba16(**out), expand_rgba16(*in));
    }
}

}  // namespace
}  // namespace pressling
