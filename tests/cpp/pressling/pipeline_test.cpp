#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "pressling/deflate/optimal_deflate.h"
#include "pressling/deflate/zlib_codec.h"
#include "pressling/evaluate.h"
#include "pressling/filters.h"
#include "pressling/one_shot_deflate.h"
#include "pressling/pipeline.h"
#include "support/reference_decoder.h"

namespace pressling {
namespace {

// The presets with every reduction switched off, so that nothing is ever proposed and the pipeline's
// own paths decide alone.
OptimizeOptions without_reductions(std::uint8_t level) {
    OptimizeOptions options = preset_options(level);
    options.reduce_bit_depth = options.reduce_color_type = options.reduce_palette = options.reduce_grayscale = false;
    options.interlace_target = InterlaceTarget::Keep;
    return options;
}

ImagePtr textured(ImageHeader header, unsigned seed = 1) {
    Bytes data(static_cast<std::size_t>(header.unfiltered_size()));
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < data.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // A gradient with a little noise: filters matter, and they disagree.
        data[i] = static_cast<std::uint8_t>(i / 3 + (i % 97) + (state >> 29));
    }
    return make_image(std::move(header), std::move(data));
}

std::uint64_t compressed_length(const ImagePtr& image, LineFilter id, unsigned level) {
    return deflate(filter_image_data(*image, id, false), level, std::nullopt)->size();
}

TEST(OptimizeImage, EqualToTheLimitIsNotAccepted) {
    Palette palette(200);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = {static_cast<std::uint8_t>(i), 0, 0, static_cast<std::uint8_t>(i == 3 ? 0 : 255)};
    for (const auto& header : {ImageHeader{48, 40, ColorType::rgb(), BitDepth::Eight, false},
                               ImageHeader{48, 40, ColorType::indexed(palette), BitDepth::Eight, false}}) {
        const ImagePtr image = textured(header);
        for (std::uint8_t level : {0, 2, 4}) {
            SCOPED_TRACE(testing::Message() << header.color_type.display() << " level " << int(level));
            const OptimizeOptions options = without_reductions(level);
            const auto free = optimize_image(image, options, std::nullopt);
            ASSERT_TRUE(free);
            const std::uint64_t size = free->stream.size() + header.key_chunk_size();
            EXPECT_FALSE(optimize_image(image, options, size));
            const auto accepted = optimize_image(image, options, size + 1);
            ASSERT_TRUE(accepted);
            EXPECT_EQ(accepted->stream, free->stream);
            EXPECT_EQ(accepted->image, image);
        }
    }
}

TEST(OptimizeImage, WithoutFiltersOrProposalsOneFullTrialRuns) {
    // Levels 0 and 1 have no filters: FewestPairs for whole-byte samples, None below 8 bits.
    const ImagePtr rgb = textured({40, 30, ColorType::rgb(), BitDepth::Eight, false});
    const ImagePtr grey4 = textured({40, 30, ColorType::grayscale(), BitDepth::Four, false});
    struct Case {
        ImagePtr image;
        std::uint8_t level;
        unsigned deflate_level;
        LineFilter filter;
    };
    for (const Case& c : {Case{rgb, 0, 5, LineFilter::FewestPairs}, Case{rgb, 1, 10, LineFilter::FewestPairs},
                          Case{grey4, 0, 5, LineFilter::None}, Case{grey4, 1, 10, LineFilter::None}}) {
        const auto result = optimize_image(c.image, without_reductions(c.level), std::nullopt);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->filter, c.filter) << "level " << int(c.level);
        EXPECT_EQ(result->stream,
                  *deflate(filter_image_data(*c.image, c.filter, false), c.deflate_level, std::nullopt));
    }
}

TEST(OptimizeImage, QuickLevelTwoPicksAtLevelSevenAndCompressesOnceAtTen) {
    const ImagePtr image = textured({64, 48, ColorType::rgb(), BitDepth::Eight, false}, 5);
    const auto result = optimize_image(image, without_reductions(2), std::nullopt);
    ASSERT_TRUE(result);

    LineFilter expected = LineFilter::None;
    std::uint64_t smallest = UINT64_MAX;
    for (LineFilter id : {LineFilter::None, LineFilter::Sub, LineFilter::ByteEntropy, LineFilter::FewestPairs}) {
        const auto length = compressed_length(image, id, 7);
        if (length < smallest || (length == smallest && id < expected)) smallest = length, expected = id;
    }
    EXPECT_EQ(result->filter, expected);
    EXPECT_EQ(result->stream, *deflate(filter_image_data(*image, expected, false), 10, std::nullopt));
}

// `ids` ordered as `beats` orders one image's candidates: size at `level`, then filter id.
std::vector<LineFilter> ranked_at(const ImagePtr& image, std::vector<LineFilter> ids, unsigned level) {
    std::sort(ids.begin(), ids.end(), [&](LineFilter a, LineFilter b) {
        return std::pair{compressed_length(image, a, level), a} < std::pair{compressed_length(image, b, level), b};
    });
    return ids;
}

// The filters that the cheap ranking sends to the final level: those within 1 % of level 10's best
// (output sizes), at most `most`.
std::vector<LineFilter> finalists_of(const ImagePtr& image, const std::vector<LineFilter>& ids, std::size_t most) {
    std::vector<LineFilter> ranked = ranked_at(image, ids, 10);
    const std::uint64_t best = image->estimated_output_size(compressed_length(image, ranked.front(), 10));
    std::size_t count = 1;
    while (count < std::min(most, ranked.size()) &&
           image->estimated_output_size(compressed_length(image, ranked[count], 10)) <= best + best / 100)
        ++count;
    ranked.resize(count);
    return ranked;
}

TEST(OptimizeImage, MiddleLevelPicksAtLevelSevenThenWritesTheOptimalStream) {
    // A textured image, whose lines the optimal encoder packs tighter than libdeflate 7. (That its
    // stream is kept only when shorter, the densest level's tests show.)
    const ImagePtr image = textured({64, 48, ColorType::rgb(), BitDepth::Eight, false}, 5);
    const OptimizeOptions options = without_reductions(3);
    const auto result = optimize_image(image, options, std::nullopt);
    ASSERT_TRUE(result);
    const std::vector<LineFilter> ids(options.filter_set.begin(), options.filter_set.end());
    const LineFilter expected = ranked_at(image, ids, 7).front();
    EXPECT_EQ(result->filter, expected);
    const Bytes lines = filter_image_data(*image, expected, false);
    const auto optimal = optimal_deflate(lines, {.passes = options.optimal_passes});
    ASSERT_TRUE(optimal);
    EXPECT_LT(optimal->size(), deflate(lines, 7, std::nullopt)->size());
    EXPECT_EQ(result->stream, *optimal);
}

TEST(OptimizeImage, ThoroughLevelsRankCheaplyAndCompressOnlyTheFinalistsAtTheFinalLevel) {
    // On the RGB image the filters come within a few bytes of each other at level 10, and level 12's
    // winner is second there: a ranking that keeps only the best one misses it.
    const ImagePtr close = textured({32, 24, ColorType::rgb(), BitDepth::Eight, false}, 40);
    const FilterSet six = preset_options(6).filter_set;
    const std::vector<LineFilter> all(six.begin(), six.end());
    ASSERT_NE(ranked_at(close, all, 10).front(), ranked_at(close, all, 12).front());

    for (const ImagePtr& image : {textured({32, 24, ColorType::rgba(), BitDepth::Eight, false}, 9), close}) {
        for (std::uint8_t level : {4, 5, 6}) {
            const OptimizeOptions preset = without_reductions(level);
            for (std::uint8_t finalists : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, preset.finalists}) {
                SCOPED_TRACE(testing::Message() << image->header.color_type.display() << " level " << int(level)
                                                << ", finalists " << int(finalists));
                OptimizeOptions options = preset;
                options.finalists = finalists;
                std::vector<LineFilter> ids(options.filter_set.begin(), options.filter_set.end());
                // Level 4 compresses its four filters at the final level whatever the option says.
                if (finalists > 0 && options.deflate_level > 10) ids = finalists_of(image, ids, finalists);
                const LineFilter expected = ranked_at(image, ids, options.deflate_level).front();
                const auto result = optimize_image(image, options, std::nullopt);
                ASSERT_TRUE(result);
                EXPECT_EQ(result->filter, expected);
                EXPECT_EQ(result->stream,
                          *deflate(filter_image_data(*image, expected, false), options.deflate_level, std::nullopt));
            }
        }
    }
    // The presets' own ranking finds level 12's winner on it.
    const auto result = optimize_image(close, without_reductions(6), std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->filter, ranked_at(close, all, 12).front());
}

TEST(OptimizeImage, AFinalStreamThatDoesNotFitGivesNothing) {
    const ImagePtr image = textured({40, 30, ColorType::rgb(), BitDepth::Eight, false});
    for (std::uint8_t level : {1, 2, 6})
        EXPECT_FALSE(optimize_image(image, without_reductions(level), 20)) << int(level);
}

TEST(OptimizeImage, WithProposalsQuickLevelsSpendTheFinalLevelOnceOnTheBest) {
    // An RGB image whose pixels are all grey: the reductions propose grey and indexed forms of it.
    ImageHeader header{48, 40, ColorType::rgb(), BitDepth::Eight, false};
    Bytes data;
    for (std::uint32_t i = 0; i < 48 * 40; ++i) {
        const auto v = static_cast<std::uint8_t>((i % 48) * 5 + (i / 48) % 7);
        data.insert(data.end(), {v, v, v});
    }
    const ImagePtr image = make_image(header, std::move(data));
    struct Case {
        std::uint8_t level;
        DeflateLevel final_level;
        FilterSet possible;
    };
    const Case cases[] = {
        // Level 0: the evaluation streams (None, FewestPairs at level 5) are final and used as they are.
        {0, 5, {LineFilter::None, LineFilter::FewestPairs}},
        {1, 10, {LineFilter::None, LineFilter::FewestPairs}},
        // Level 2: Sub and ByteEntropy are tried on top at level 7, the winner compressed at 10 with
        // level 11's match search.
        {2, {10, 100, 150}, {LineFilter::None, LineFilter::Sub, LineFilter::ByteEntropy, LineFilter::FewestPairs}},
    };
    for (const Case& c : cases) {
        const auto result = optimize_image(image, preset_options(c.level), std::nullopt);
        ASSERT_TRUE(result) << int(c.level);
        EXPECT_NE(result->image, image) << "a reduced image wins at level " << int(c.level);
        EXPECT_LT(result->image->data.size(), image->data.size());
        EXPECT_TRUE(c.possible.contains(result->filter)) << int(c.level) << ": " << int(result->filter);
        EXPECT_EQ(result->stream,
                  *deflate(filter_image_data(*result->image, result->filter, false), c.final_level, std::nullopt))
            << int(c.level);
    }
}

// An image whose filtered lines pass kWholeFilteredBytes is filtered and compressed in pieces: its
// stream holds the lines filtered at once, and the PNG written with it shows the image's pixels.
TEST(CompressFiltered, ALargeImageIsCompressedInPiecesThatDecodeToItsLines) {
    const ImageHeader header{4000, 3000, ColorType::rgb(), BitDepth::Eight, false};
    ASSERT_GT(header.raw_data_size(), kWholeFilteredBytes);
    const ImagePtr image = textured(header, 3);
    const Bytes whole = filter_image_data(*image, LineFilter::Paeth, false);
    const Bytes one_piece = *deflate(whole, 1, std::nullopt);

    CompressionContext compression;
    const auto stream = compress_filtered(*image, LineFilter::Paeth, false, 1, std::nullopt, compression);
    ASSERT_TRUE(stream.ok());
    const Bytes pieces(stream->begin(), stream->end());
    EXPECT_NE(pieces, one_piece);
    EXPECT_EQ(inflate(pieces, whole.size()).value(), whole);
    const auto expected = testing_support::reference_decode(write_png(*image, one_piece));
    const auto actual = testing_support::reference_decode(write_png(*image, pieces));
    ASSERT_TRUE(expected && actual);
    EXPECT_TRUE(testing_support::same_pixels(*expected, *actual));

    // The cap holds on the joined stream; a trial that keeps no stream measures the same length.
    EXPECT_TRUE(compress_filtered(*image, LineFilter::Paeth, false, 1, pieces.size(), compression).ok());
    EXPECT_FALSE(compress_filtered(*image, LineFilter::Paeth, false, 1, pieces.size() - 1, compression).ok());
    EXPECT_EQ(compressed_length(*image, LineFilter::Paeth, false, 1, std::nullopt, compression).value(), pieces.size());
    EXPECT_FALSE(compressed_length(*image, LineFilter::Paeth, false, 1, pieces.size() - 1, compression).ok());
}

TEST(OptimizePng, WritesTheWinnerOrTheInputStreamUnchanged) {
    const ImagePtr image = textured({50, 20, ColorType::rgb(), BitDepth::Eight, true}, 3);
    const Bytes plain_stream = *deflate(filter_image_data(*image, LineFilter::None, false), 1, std::nullopt);
    const Bytes input = write_png(*image, plain_stream);

    // A poor input stream is beaten; the output holds the same pixels.
    const Bytes better = optimize_png(ParsedPng{image, {plain_stream}, {}}, preset_options(2));
    EXPECT_LT(better.size(), input.size());
    const auto expected = testing_support::reference_decode(input);
    const auto actual = testing_support::reference_decode(better);
    ASSERT_TRUE(expected && actual);
    EXPECT_EQ(*expected, *actual);

    // An input stream that nothing beats goes back out byte for byte.
    const auto best = optimize_image(image, without_reductions(6), std::nullopt);
    ASSERT_TRUE(best);
    ASSERT_FALSE(optimize_image(image, without_reductions(0), best->stream.size()));
    const Bytes unchanged = optimize_png(ParsedPng{image, {best->stream}, {}}, without_reductions(0));
    EXPECT_EQ(unchanged, write_png(*image, best->stream));
}

}  // namespace
}  // namespace pressling
