/*
 * Checks how the evaluator chooses one candidate from trials of several filters on several images:
 * by estimated output size first, then by fixed tie rules, and within an optional size cap. Images
 * go in through try_image, and best_candidate, called on an rvalue, ends the evaluation and hands
 * over the winner. The expected sizes are worked out separately by filtering and compressing the
 * same image in one shot. Several tests first assert that their data really produces the tie or
 * the size gap they depend on.
 */
#include <gtest/gtest.h>

#include <random>

#include "pressling/deflate/zlib_codec.h"
#include "pressling/evaluate.h"
#include "pressling/filters.h"
#include "pressling/one_shot_deflate.h"

namespace pressling {
namespace {

// Values run from 0 to spread, so a smaller spread means less information per byte and a shorter
// stream. The generator's sequence is fixed by the C++ standard, and the plain remainder avoids
// the library distributions, whose results may differ between implementations.
ImagePtr noisy_grey(std::uint32_t width, std::uint32_t height, unsigned seed, int spread = 255) {
    std::mt19937 rng(seed);
    Bytes data(std::size_t{width} * height);
    for (auto& v : data) v = static_cast<std::uint8_t>(rng() % (spread + 1));
    return make_image({width, height, ColorType::grayscale(), BitDepth::Eight, false}, std::move(data));
}

TrialSettings settings(FilterSet filters, std::uint8_t level, bool keep_stream) {
    return {.filters = std::move(filters), .level = level, .keep_stream = keep_stream};
}

// The length of the compressed stream alone, without the cost of key chunks. For the grey images
// here it equals the evaluator's estimated size.
std::uint64_t stream_length(const ImagePtr& image, LineFilter id, unsigned level) {
    return deflate(filter_image_data(*image, id, false), level, std::nullopt)->size();
}

TEST(TrialEvaluator, KeepsTheSmallestStreamAndItsFilter) {
    // A smooth gradient: Sub or Up beat None by far.
    Bytes data;
    // Sub turns each line into 3s after its first byte, and Up turns each line after the first
    // into 5s, while None leaves values climbing from 0 to 248.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) data.push_back(static_cast<std::uint8_t>(x * 3 + y * 5));
    const ImagePtr image = make_image({32, 32, ColorType::grayscale(), BitDepth::Eight, false}, data);

    TrialEvaluator evaluator(settings({LineFilter::None, LineFilter::Sub, LineFilter::Up}, 9, true));
    evaluator.try_image(image);
    const auto best = std::move(evaluator).best_candidate();
    ASSERT_TRUE(best);
    std::uint64_t smallest = UINT64_MAX;
    for (LineFilter id : {LineFilter::None, LineFilter::Sub, LineFilter::Up})
        smallest = std::min(smallest, stream_length(image, id, 9));
    EXPECT_EQ(best->estimated_size, smallest);
    EXPECT_NE(best->filter, LineFilter::None);
    EXPECT_TRUE(best->compressed);
    EXPECT_EQ(best->image, image);  // shared, not copied
    EXPECT_EQ(inflate(best->stream, image->header.raw_data_size())->size(), image->header.raw_data_size());
}

TEST(TrialEvaluator, UncompressedCandidatesFilterAgainAsTheirTrialDid) {
    // An RGBA image with transparent pixels whose colours differ: rewriting them changes the lines.
    Bytes rgba;
    // Each third pixel, starting with the first, is transparent but keeps a colour: pixel 3 is
    // (111, 53, 3, 0).
    for (int i = 0; i < 16 * 8; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 37);
        rgba.insert(rgba.end(), {v, static_cast<std::uint8_t>(v ^ 0x5a), static_cast<std::uint8_t>(i),
                                 static_cast<std::uint8_t>(i % 3 ? 255 : 0)});
    }
    const ImagePtr image = make_image({16, 8, ColorType::rgba(), BitDepth::Eight, false}, rgba);
    // Without this difference, both rounds below would pass even if the clean_alpha setting were
    // ignored.
    ASSERT_NE(filter_image_data(*image, LineFilter::Sub, true), filter_image_data(*image, LineFilter::Sub, false));
    for (bool clean_alpha : {false, true}) {
        TrialSettings cleaning = settings({LineFilter::Sub}, 5, false);
        cleaning.clean_alpha = clean_alpha;
        TrialEvaluator evaluator(cleaning);
        evaluator.try_image(image);
        const auto best = std::move(evaluator).best_candidate();
        ASSERT_TRUE(best);
        // With keep_stream off, the candidate holds its size but no stream, so the lines must be
        // produced again from its image and filter.
        EXPECT_FALSE(best->compressed);
        EXPECT_TRUE(best->stream.empty());
        CompressionContext compression;
        const Bytes lines = filtered_lines(*best, compression);
        EXPECT_EQ(lines, filter_image_data(*image, LineFilter::Sub, clean_alpha)) << clean_alpha;
        // An RGBA estimate is compared through estimated_output_size, so that whatever the image
        // adds to the bare stream length is counted the same way.
        EXPECT_EQ(best->estimated_size, image->estimated_output_size(deflate(lines, 5, std::nullopt)->size()));
    }
}

TEST(TrialEvaluator, FullTiesGoToTheLowerFilterThenToTheLaterImage) {
    // One black pixel: None gives 00 00, Sub gives 01 00, which compress to the same length.
    const ImagePtr pixel = make_image({1, 1, ColorType::grayscale(), BitDepth::Eight, false}, {0});
    ASSERT_EQ(stream_length(pixel, LineFilter::None, 6), stream_length(pixel, LineFilter::Sub, 6));

    // Sub is listed first, so None can win only through the tie rule and not by being tried first.
    TrialEvaluator by_filter(settings({LineFilter::Sub, LineFilter::None}, 6, true));
    by_filter.try_image(pixel);
    EXPECT_EQ(std::move(by_filter).best_candidate()->filter, LineFilter::None);

    // Equal in content but a separate object, so the pointer comparison below shows which of the
    // two images won.
    const ImagePtr twin = make_image(pixel->header, pixel->data);
    TrialEvaluator by_sequence(settings({LineFilter::None}, 6, true));
    by_sequence.try_image(pixel);
    by_sequence.try_image(twin);
    const auto best = std::move(by_sequence).best_candidate();
    EXPECT_EQ(best->sequence, 1u);
    EXPECT_EQ(best->image, twin);
}

TEST(TrialEvaluator, KeyChunksCountSoAPaletteCanLoseToALargerStream) {
    // The same pixel bytes as grey and as indexed with 256 entries: the indexed stream is as small but
    // PLTE costs 780 bytes more. A grey image with a little more noise still wins.
    const ImagePtr grey = noisy_grey(64, 64, 2, 3);
    // 256 entries of 3 bytes make 768, and the chunk's length, type and checksum add 12, which
    // gives the 780 bytes.
    Palette palette(256);
    const ImagePtr indexed = make_image({64, 64, ColorType::indexed(palette), BitDepth::Eight, false},
                                        Bytes(grey->data.begin(), grey->data.end()));
    const ImagePtr noisier = noisy_grey(64, 64, 3, 7);
    const auto indexed_stream = stream_length(indexed, LineFilter::None, 6);
    const auto noisier_stream = stream_length(noisier, LineFilter::None, 6);
    // The two checks place the grey stream between the indexed stream alone and the indexed stream
    // plus its palette. Only there does counting PLTE change the winner.
    ASSERT_GT(noisier_stream, indexed_stream);
    ASSERT_LT(noisier_stream, indexed_stream + 780);

    TrialEvaluator evaluator(settings({LineFilter::None}, 6, true));
    evaluator.try_image(indexed);
    evaluator.try_image(noisier);
    const auto best = std::move(evaluator).best_candidate();
    EXPECT_EQ(best->image, noisier);
    EXPECT_EQ(best->estimated_size, noisier_stream);
}

TEST(TrialEvaluator, TheCapDropsLosingTrialsAndOnlyEverFalls) {
    const ImagePtr image = noisy_grey(32, 32, 4);
    const auto length = stream_length(image, LineFilter::None, 6);

    TrialEvaluator capped(settings({LineFilter::None}, 6, true));
    // One byte below what the only trial needs, so nothing may be kept. If the later, higher cap
    // took effect, the trial would fit and a candidate would appear.
    capped.set_best_size(length - 1);
    capped.set_best_size(length * 2);  // raising is ignored
    capped.try_image(image);
    EXPECT_FALSE(std::move(capped).best_candidate());

    TrialEvaluator exact(settings({LineFilter::None}, 6, true));
    exact.set_best_size(length);  // a stream of exactly the cap fits
    exact.try_image(image);
    EXPECT_TRUE(std::move(exact).best_candidate());
}

TEST(TrialEvaluator, SequenceCountsImagesNotFilters) {
    // Two filters run on the first image, so a counter of trials would give the second image 2 and
    // not 1.
    TrialEvaluator evaluator(settings({LineFilter::None, LineFilter::Sub}, 1, true));
    evaluator.try_image(noisy_grey(8, 8, 5));
    // 64 equal bytes compress far better than noise, so the second image is sure to win and its
    // sequence number can be checked.
    const ImagePtr flat = make_image({8, 8, ColorType::grayscale(), BitDepth::Eight, false}, Bytes(64, 7));
    evaluator.try_image(flat);
    const auto best = std::move(evaluator).best_candidate();
    EXPECT_EQ(best->image, flat);
    EXPECT_EQ(best->sequence, 1u);
}

}  // namespace
}  // namespace pressling
