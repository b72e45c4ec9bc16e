/*
 * Tests run_reductions, which takes an image and options, returns a baseline image and hands
 * candidate encodings to a callback. Each test builds an input whose pixels allow certain
 * reductions, then checks the baseline's format and the order or content of the proposals. All
 * tests go through run_sequence, so unchanged pixels are checked every time, besides the test's
 * own expectations. Where a test finds rivals and looks at the end of the list, the baseline
 * itself is the last proposal; a baseline without rivals is expected to come back as the return
 * value alone.
 */
#include <gtest/gtest.h>

#include "pressling/reduction/palette.h"
#include "pressling/reduction/sequence.h"
#include "reduction_fixtures.h"

namespace pressling {
namespace {

using testing::expand_rgba16;
using testing::image_of;
using testing_support::same_pixels;

// The proposals are kept in the order the callback received them, which the tests on front, back
// and tail rely on.
struct SequenceRun {
    ImagePtr baseline;
    std::vector<ImagePtr> proposed;
};

// Runs the sequence and checks that the baseline and every proposal show the input's pixels.
SequenceRun run_sequence(const ImagePtr& input, const OptimizeOptions& options) {
    SequenceRun result;
    result.baseline = run_reductions(input, options, [&](const ImagePtr& image) { result.proposed.push_back(image); });
    // Both sides are widened to 16-bit RGBA, so images of different colour types and depths can be
    // compared. The checks are EXPECT rather than ASSERT because ASSERT macros cannot be used in a
    // function that returns a value.
    const auto expected = expand_rgba16(*input);
    EXPECT_TRUE(same_pixels(expand_rgba16(*result.baseline), expected, options.clean_alpha));
    for (const auto& image : result.proposed) {
        EXPECT_TRUE(same_pixels(expand_rgba16(*image), expected, options.clean_alpha))
            << image->header.color_type.display();
        EXPECT_FALSE(image->header.interlaced);
    }
    return result;
}

// The part of a header that most expectations are about. Equality serves EXPECT_EQ and std::count,
// and the stream operator makes gtest print a readable kind and depth when a comparison fails.
struct Format {
    ColorKind kind;
    unsigned depth;
    friend bool operator==(const Format&, const Format&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Format& f) {
        return os << "kind " << int(f.kind) << " depth " << f.depth;
    }
};

Format format(const ImagePtr& image) { return {image->header.color_type.kind, bits(image->header.bit_depth)}; }

std::vector<Format> formats(const std::vector<ImagePtr>& images) {
    std::vector<Format> out;
    for (const auto& image : images) out.push_back(format(image));
    return out;
}

// Makes `count` RGB pixels that repeat with period `colours`. With 16 colours, v runs through the
// multiples of 17 from 0 to 255, the 8-bit values that 4-bit grey can hold exactly; pixel 1 gives
// 7 * 17 = 119. With 100 colours the product is cut to a byte, so pixel 3 gives 21 * 17 = 357,
// stored as 101, but the green value k % 100 still keeps all 100 colours distinct.
Bytes rgb_pixels(std::size_t count, std::uint32_t colours, bool grey) {
    Bytes data;
    for (std::size_t k = 0; k < count; ++k) {
        const auto v = static_cast<std::uint8_t>(k * 7 % colours * 17);
        data.insert(data.end(), {v, static_cast<std::uint8_t>(grey ? v : k % colours), v});
    }
    return data;
}

constexpr Format kIndexed8{ColorKind::Indexed, 8}, kIndexed4{ColorKind::Indexed, 4};
constexpr Format kGrey8{ColorKind::Grayscale, 8}, kGrey4{ColorKind::Grayscale, 4};

TEST(RunReductions, GreyRgbBecomesGreyAndProposesPaletteAndPackedForms) {
    const auto input = image_of(ColorType::rgb(), BitDepth::Eight, 16, 16, rgb_pixels(256, 16, true));

    // The indexed image of the same data length first, then its other palette orders (each at 8 bits,
    // then packed), then `tail`.
    const auto expect_formats = [](const SequenceRun& run, const std::vector<Format>& tail) {
        const auto f = formats(run.proposed);
        // Besides the tail there must be the first indexed image and at least one pair of 8-bit
        // and 4-bit orders, hence the 3. The ASSERT leaves just this lambda, and it guards the
        // iterator arithmetic below.
        ASSERT_GE(f.size(), tail.size() + 3);
        EXPECT_EQ(f.front(), kIndexed8);
        EXPECT_EQ(std::vector<Format>(f.end() - static_cast<std::ptrdiff_t>(tail.size()), f.end()), tail);
        // Between the first image and the tail, odd positions hold the 8-bit form of an order and
        // the even position after it the packed form of the same depth pattern.
        for (std::size_t k = 1; k + tail.size() < f.size(); ++k) EXPECT_EQ(f[k], k % 2 ? kIndexed8 : kIndexed4) << k;
    };
    const SequenceRun quick = run_sequence(input, preset_options(2));
    EXPECT_EQ(format(quick.baseline), kGrey8);
    // Quick: the grey image packed to 4 bits, then the baseline.
    expect_formats(quick, {kGrey4, kGrey8});
    // Compares the pointers, so the last proposal has to be the very image that was returned, not
    // an equal copy.
    EXPECT_EQ(quick.proposed.back(), quick.baseline);

    // Thorough: the packed form of the brightness order as well.
    expect_formats(run_sequence(input, preset_options(6)), {kIndexed4, kGrey4, kGrey8});
}

TEST(RunReductions, ProposesEachPaletteOrderOnceAtEveryDepthItFits) {
    // Five entries in an order that no sort keeps, each used five times.
    const Palette palette = {{9, 9, 9, 255}, {200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}, {1, 2, 3, 255}};
    Bytes data;
    // Each row of five holds every index once, shifted from row to row: 0 2 4 1 3, then 1 3 0 2 4.
    // All counts are therefore equal, and the order of first use differs from the palette's own
    // order.
    for (int k = 0; k < 25; ++k) data.push_back(static_cast<std::uint8_t>((k * 2 + k / 5) % 5));
    const auto input = image_of(ColorType::indexed(palette), BitDepth::Eight, 5, 5, data);
    OptimizeOptions options = preset_options(2);
    // Frequency is listed twice on purpose: the repeated request must not lead to a second
    // proposal.
    options.palette_sorts = {PaletteSort::Frequency, PaletteSort::ColourWalk, PaletteSort::FirstUse,
                             PaletteSort::Frequency};
    const SequenceRun run = run_sequence(input, options);

    // The palette is part of the key because different orders share the same format; the format is
    // part of it because one order appears at two depths.
    std::vector<std::pair<Palette, Format>> seen;
    for (const auto& image : run.proposed) {
        const std::pair<Palette, Format> key{image->header.color_type.palette, format(image)};
        EXPECT_EQ(std::count(seen.begin(), seen.end(), key), 0) << "proposed twice: " << format(image);
        seen.push_back(key);
    }
    for (PaletteSort sort : {PaletteSort::Frequency, PaletteSort::ColourWalk, PaletteSort::FirstUse}) {
        SCOPED_TRACE(int(sort));
        // The expected order comes from calling sort_palette directly on the input, so the test
        // does not spell out what each sort yields.
        const auto sorted = sort_palette(*input, sort);
        ASSERT_TRUE(sorted);
        // Five entries need more than the four values of 2 bits, so 8 and 4 bits are the depths to
        // look for.
        for (const Format& depth : {kIndexed8, Format{ColorKind::Indexed, 4}})
            EXPECT_EQ(std::count(seen.begin(), seen.end(), std::pair{(*sorted)->header.color_type.palette, depth}), 1)
                << depth;
    }
}

TEST(RunReductions, SmallPaletteImageProposesChannelsWithItsTransparentEntryAsTheValue) {
    const Palette palette = {{200, 0, 0, 255}, {0, 200, 0, 255}, {9, 9, 9, 0}, {0, 0, 200, 255}};
    Bytes data;
    // The indexes repeat as 0 1 3 1 2 0 2, so all four entries occur, the transparent entry 2
    // among them.
    for (int k = 0; k < 36; ++k) data.push_back(static_cast<std::uint8_t>(k * 5 % 7 % 4));
    const auto input = image_of(ColorType::indexed(palette), BitDepth::Eight, 6, 6, data);
    for (std::uint8_t level : {2, 6}) {
        SCOPED_TRACE(int(level));
        const SequenceRun run = run_sequence(input, preset_options(level));
        EXPECT_NE(std::find_if(run.proposed.begin(), run.proposed.end(),
                               [](const ImagePtr& image) {
                                   // No opaque entry has the colour 9, 9, 9, so it can mark
                                   // transparency without hiding a visible pixel. The comparison
                                   // covers that colour as well as the kind.
                                   return image->header.color_type == ColorType::rgb(Rgb{9, 9, 9});
                               }),
                  run.proposed.end());
    }
}

TEST(RunReductions, LargeRgbWithFewColoursMakesThePaletteTheBaseline) {
    // 100,000 pixels: the palette image saves 200,000 bytes of raw data.
    const auto input = image_of(ColorType::rgb(), BitDepth::Eight, 400, 250, rgb_pixels(100000, 100, false));
    const SequenceRun quick = run_sequence(input, preset_options(2));
    EXPECT_EQ(format(quick.baseline), kIndexed8);
    // One byte for each of the 400 * 250 pixels. With 100 colours the indexes do not fit in 4
    // bits, so no packed form can appear below.
    EXPECT_EQ(quick.baseline->data.size(), 100000u);
    // Only other orders of the palette compete with it.
    for (const auto& image : quick.proposed) EXPECT_EQ(format(image), kIndexed8);
}

TEST(RunReductions, OpaqueRgbaLosesItsAlphaWithoutAProposal) {
    Bytes data = testing::noise(32 * 32 * 4, 3);
    // Alpha is every fourth byte, starting at offset 3. Setting all of them to 255 makes the
    // channel redundant.
    for (std::size_t k = 3; k < data.size(); k += 4) data[k] = 255;
    const SequenceRun quick =
        run_sequence(image_of(ColorType::rgba(), BitDepth::Eight, 32, 32, data), preset_options(2));
    EXPECT_EQ(quick.baseline->header.color_type, ColorType::rgb());
    EXPECT_TRUE(quick.proposed.empty());
}

TEST(RunReductions, SmallRgbaWithTransparentPixelsProposesTheTransparentColour) {
    Bytes data = testing::noise(8 * 8 * 4, 4);
    // Offset k is 4p + 3 for pixel p, which 3 divides when 3 divides p. Every third pixel,
    // starting with the first, is fully transparent and the others are opaque, so no partial alpha
    // stands in the way of a single transparent colour.
    for (std::size_t k = 3; k < data.size(); k += 4) data[k] = k % 3 ? 255 : 0;
    OptimizeOptions options = preset_options(2);
    options.clean_alpha = true;
    const SequenceRun quick = run_sequence(image_of(ColorType::rgba(), BitDepth::Eight, 8, 8, data), options);
    EXPECT_EQ(format(quick.baseline), (Format{ColorKind::RGBA, 8}));
    ASSERT_FALSE(quick.proposed.empty());
    // The candidate with the transparent colour comes first, and the RGBA baseline it competes
    // with comes last.
    EXPECT_TRUE(quick.proposed.front()->header.color_type.transparent_color.has_value());
    EXPECT_EQ(quick.proposed.back(), quick.baseline);

    // Without alpha cleaning the transparent pixels keep their colours, and the alpha channel stays.
    const SequenceRun kept = run_sequence(image_of(ColorType::rgba(), BitDepth::Eight, 8, 8, data), preset_options(2));
    for (const auto& image : kept.proposed) EXPECT_NE(image->header.color_type.kind, ColorKind::RGB);
}

TEST(RunReductions, DroppingTrailingPaletteEntriesIsASureGain) {
    const Palette palette = {{255, 255, 255, 255}, {0, 0, 0, 255}, {9, 9, 9, 255}};
    // No pixel uses index 2, so the third entry can go.
    const auto input = image_of(ColorType::indexed(palette), BitDepth::Eight, 2, 2, {0, 1, 1, 0});
    OptimizeOptions options = preset_options(2);
    options.reduce_bit_depth = false;  // else the 1-bit form would be proposed
    options.palette_sorts = {};        // and other orders,
    options.reduce_color_type = false;  // and the grey image
    const SequenceRun quick = run_sequence(input, options);
    EXPECT_EQ(quick.baseline->header.color_type.palette.size(), 2u);
    // The dropped entry stood at the end, so the remaining indexes keep their meaning and the
    // pixel data must not change.
    EXPECT_EQ(quick.baseline->data, input->data);
    EXPECT_TRUE(quick.proposed.empty());
}

TEST(RunReductions, NothingToProposeReturnsTheInputItself) {
    const auto input = image_of(ColorType::rgb(), BitDepth::Eight, 20, 20, testing::noise(20 * 20 * 3, 5));
    for (std::uint8_t level : {0, 2, 6}) {
        const SequenceRun r = run_sequence(input, preset_options(level));
        // A pointer comparison again: the input must come back as it is, without a copy.
        EXPECT_EQ(r.baseline, input);
        EXPECT_TRUE(r.proposed.empty());
    }
}

TEST(RunReductions, InterlacedInputIsMadePlainFirst) {
    Bytes data = testing::noise(9 * 9, 6);
    // Keeps every index inside the five-entry palette.
    for (auto& b : data) b %= 5;
    const Palette palette = {{1, 2, 3, 255}, {200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}, {9, 9, 9, 128}};
    const auto input = image_of(ColorType::indexed(palette), BitDepth::Eight, 9, 9, data, true);
    const SequenceRun thorough = run_sequence(input, preset_options(6));
    // run_sequence checks the interlace flag of the proposals but not that of the baseline, so it
    // is checked here.
    EXPECT_FALSE(thorough.baseline->header.interlaced);
    EXPECT_FALSE(thorough.proposed.empty());
}

TEST(RunReductions, GreyIsLeftAloneWithoutReduceGrayscale) {
    OptimizeOptions options = preset_options(2);
    options.reduce_grayscale = false;
    const SequenceRun r =
        run_sequence(image_of(ColorType::rgb(), BitDepth::Eight, 16, 16, rgb_pixels(256, 16, true)), options);
    // The same pixels give an 8-bit grey baseline in the first test; with the option off they stay
    // RGB, though palette images may still be proposed.
    EXPECT_EQ(format(r.baseline), (Format{ColorKind::RGB, 8}));
    for (const auto& image : r.proposed) EXPECT_NE(image->header.color_type.kind, ColorKind::Grayscale);
}

TEST(RunReductions, SixteenBitGreyNarrowsAndPacks) {
    Bytes data;
    for (int k = 0; k < 64; ++k) {
        const std::uint8_t v = k % 2 ? 255 : 0;
        // Six bytes make one 16-bit RGB pixel. High and low bytes are equal, so the samples are
        // 0x0000 or 0xFFFF and narrow to 0 or 255 without loss; those two values then fit in one
        // bit.
        data.insert(data.end(), {v, v, v, v, v, v});
    }
    const SequenceRun r = run_sequence(image_of(ColorType::rgb(), BitDepth::Sixteen, 8, 8, data), preset_options(0));
    EXPECT_EQ(format(r.baseline), kGrey8);
    EXPECT_NE(std::find_if(r.proposed.begin(), r.proposed.end(),
                           [](const ImagePtr& image) {
                               return format(image) == Format{ColorKind::Grayscale, 1};
                           }),
              r.proposed.end());
}

}  // namespace
}  // namespace pressling
