/*
 * Checks how trials of an image with a filter are scored, ranked and remembered. Small images come
 * from fixed formulas or seeded noise and go to a TrialEvaluator through try_image; the winner is
 * taken by moving the evaluator into best_candidate or ranked_candidates, which ends its use.
 * Expected sizes are mostly found by filtering and deflating the same image directly, so they
 * follow the codec and not fixed numbers. The TrialMemo tests fill a memo by hand and question it,
 * and the last test lets an evaluator read and write one.
 */
#include <gtest/gtest.h>

#include <random>

#include "pressling/deflate/zlib_codec.h"
#include "pressling/evaluate.h"
#include "pressling/filters.h"
#include "pressling/one_shot_deflate.h"

namespace pressling {
namespace {

// Values run from 0 to spread, so a smaller spread gives an image that compresses better. The same
// seed gives the same pixels, as the standard fixes the sequence of mt19937.
ImagePtr noisy_grey(std::uint32_t width, std::uint32_t height, unsigned seed, int spread = 255) {
    std::mt19937 rng(seed);
    Bytes data(std::size_t{width} * height);
    for (auto& v : data) v = static_cast<std::uint8_t>(rng() % (spread + 1));
    return make_image({width, height, ColorType::grayscale(), BitDepth::Eight, false}, std::move(data));
}

TrialSettings settings(FilterSet filters, std::uint8_t level, bool keep_stream) {
    return {.filters = std::move(filters), .level = level, .keep_stream = keep_stream};
}

std::uint64_t stream_length(const ImagePtr& image, LineFilter id, unsigned level) {
    return deflate(filter_image_data(*image, id, false), level, std::nullopt)->size();
}

TEST(TrialEvaluator, KeepsTheSmallestStreamAndItsFilter) {
    // A smooth gradient: Sub or Up beat None by far.
    Bytes data;
    // The largest value is 31 * 3 + 31 * 5 = 248, so nothing wraps. Sub leaves 3 everywhere but in
    // the first column, and Up leaves 5 everywhere but on the first line.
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
    for (int i = 0; i < 16 * 8; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 37);
        rgba.insert(rgba.end(), {v, static_cast<std::uint8_t>(v ^ 0x5a), static_cast<std::uint8_t>(i),
                                 static_cast<std::uint8_t>(i % 3 ? 255 : 0)});
    }
    const ImagePtr image = make_image({16, 8, ColorType::rgba(), BitDepth::Eight, false}, rgba);
    // Without this difference both passes of the loop would expect the same bytes, and an
    // evaluator that ignored clean_alpha would pass.
    ASSERT_NE(filter_image_data(*image, LineFilter::Sub, true), filter_image_data(*image, LineFilter::Sub, false));
    for (bool clean_alpha : {false, true}) {
        // No stream is kept, so the winner has to be filtered again. That repeats the measured
        // bytes only if the alpha setting travels with the candidate.
        TrialSettings cleaning = settings({LineFilter::Sub}, 5, false);
        cleaning.clean_alpha = clean_alpha;
        TrialEvaluator evaluator(cleaning);
        evaluator.try_image(image);
        const auto best = std::move(evaluator).best_candidate();
        ASSERT_TRUE(best);
        EXPECT_FALSE(best->compressed);
        EXPECT_TRUE(best->stream.empty());
        CompressionContext compression;
        const Bytes lines = filtered_lines(*best, compression);
        EXPECT_EQ(lines, filter_image_data(*image, LineFilter::Sub, clean_alpha)) << clean_alpha;
        EXPECT_EQ(best->estimated_size, image->estimated_output_size(deflate(lines, 5, std::nullopt)->size()));
    }
}

TEST(TrialEvaluator, FullTiesGoToTheLowerFilterThenToTheLaterImage) {
    // One black pixel: None gives 00 00, Sub gives 01 00, which compress to the same length.
    const ImagePtr pixel = make_image({1, 1, ColorType::grayscale(), BitDepth::Eight, false}, {0});
    // The premise of the tie: were one stream shorter, the winner below would say nothing about
    // how ties are broken.
    ASSERT_EQ(stream_length(pixel, LineFilter::None, 6), stream_length(pixel, LineFilter::Sub, 6));

    TrialEvaluator by_filter(settings({LineFilter::Sub, LineFilter::None}, 6, true));
    by_filter.try_image(pixel);
    EXPECT_EQ(std::move(by_filter).best_candidate()->filter, LineFilter::None);

    // Equal header and pixels, but an image of its own, so comparing pointers tells which of the
    // two won.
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
    // PLTE takes 3 bytes for each of 256 entries and 12 for the chunk's length, type and checksum:
    // 768 + 12 = 780.
    Palette palette(256);
    const ImagePtr indexed = make_image({64, 64, ColorType::indexed(palette), BitDepth::Eight, false},
                                        Bytes(grey->data.begin(), grey->data.end()));
    // Noise over 8 values needs about 3 bits a pixel, against 2 for the 4 values of grey. On 4096
    // pixels that is near 1536 bytes against 1024, a gap that stays under 780.
    const ImagePtr noisier = noisy_grey(64, 64, 3, 7);
    const auto indexed_stream = stream_length(indexed, LineFilter::None, 6);
    const auto noisier_stream = stream_length(noisier, LineFilter::None, 6);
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
    // One byte below the real length, so the trial cannot fit. Had the next call lifted the cap,
    // the stream would fit and a candidate would come back.
    capped.set_best_size(length - 1);
    capped.set_best_size(length * 2);  // raising is ignored
    capped.try_image(image);
    EXPECT_FALSE(std::move(capped).best_candidate());

    TrialEvaluator exact(settings({LineFilter::None}, 6, true));
    exact.set_best_size(length);  // a stream of exactly the cap fits
    exact.try_image(image);
    EXPECT_TRUE(std::move(exact).best_candidate());
}

// Two filters make two trials for each image, so numbering trials from 0 would give the flat image
// 2 or 3 and not 1. It wins because 64 equal pixels deflate to far less than 64 random ones.
TEST(TrialEvaluator, SequenceCountsImagesNotFilters) {
    TrialEvaluator evaluator(settings({LineFilter::None, LineFilter::Sub}, 1, true));
    evaluator.try_image(noisy_grey(8, 8, 5));
    const ImagePtr flat = make_image({8, 8, ColorType::grayscale(), BitDepth::Eight, false}, Bytes(64, 7));
    evaluator.try_image(flat);
    const auto best = std::move(evaluator).best_candidate();
    EXPECT_EQ(best->image, flat);
    EXPECT_EQ(best->sequence, 1u);
}

// One line of value k on line k: every plain filter scores one distinct pair a line, and ties keep the
// first type tried, so the pair-counting strategy picks None on every line.
ImagePtr striped(std::uint32_t width, std::uint32_t height) {
    Bytes data;
    // Line y holds y * 17 + 1 modulo 256: 1, 18, 35 and so on, but 0 at y = 15, where 256 wraps. A
    // line of zeros is given None as well, so a height of 16 still gets None throughout.
    for (std::uint32_t y = 0; y < height; ++y) data.insert(data.end(), width, static_cast<std::uint8_t>(y * 17 + 1));
    return make_image({width, height, ColorType::grayscale(), BitDepth::Eight, false}, std::move(data));
}

// The memo answers for an image key, its line types, a level and a cap. A known length settles any
// cap: 100 fits under 100 and fails under 99. A failure under cap 50 settles caps up to 50 and
// nothing above, since at 51 the stream might be exactly 51 bytes long.
TEST(TrialMemo, TellsOnlyWhatATrialShowed) {
    const TrialMemo::Key image = TrialMemo::key(*striped(8, 4));
    const LineChoices lines(4, 0);
    const auto too_long = Result<std::uint64_t>(Error(ErrorKind::DeflatedDataTooLong));
    TrialMemo memo;
    memo.remember(image, lines, 6, std::nullopt, std::uint64_t{100});
    memo.remember(image, LineChoices(4, 1), 6, std::uint64_t{50}, too_long);
    memo.remember(image, LineChoices(4, 2), 6, std::uint64_t{60}, Result<std::uint64_t>(Error(ErrorKind::InvalidData)));
    const struct {
        LineChoices lines;
        std::optional<std::uint64_t> cap;
        std::optional<std::uint64_t> length;  // none: known not to fit
        bool known;
    } cases[] = {
        {lines, std::nullopt, 100, true},         {lines, 100, 100, true},
        {lines, 99, std::nullopt, true},          {LineChoices(4, 1), 50, std::nullopt, true},
        {LineChoices(4, 1), 10, std::nullopt, true}, {LineChoices(4, 1), 51, std::nullopt, false},
        {LineChoices(4, 1), std::nullopt, std::nullopt, false},
        {LineChoices(4, 2), 10, std::nullopt, false},  // only a cap's failure is an outcome
    };
    for (const auto& [asked, cap, length, known] : cases) {
        SCOPED_TRACE(testing::Message() << int(asked[0]) << " under " << (cap ? *cap : 0));
        const auto found = memo.find(image, asked, 6, cap);
        ASSERT_EQ(found.has_value(), known);
        if (!known) continue;
        ASSERT_EQ(found->ok(), length.has_value());
        if (length) {
            EXPECT_EQ(**found, *length);
        }
    }
    // Another level, or one pixel or the header changed, is another trial.
    EXPECT_FALSE(memo.find(image, lines, 7, std::nullopt));
    ImagePtr changed = striped(8, 4);
    Bytes pixels = changed->data;
    pixels[5] ^= 1;
    EXPECT_FALSE(memo.find(TrialMemo::key(*make_image(changed->header, pixels)), lines, 6, std::nullopt));
    ImageHeader wider = changed->header;
    wider.width = 4, wider.height = 8;
    EXPECT_FALSE(memo.find(TrialMemo::key(*make_image(wider, changed->data)), LineChoices(8, 0), 6, std::nullopt));
    // A larger cap passed, then a length, replace what was known.
    memo.remember(image, LineChoices(4, 1), 6, std::uint64_t{80}, too_long);
    // Under 70 the failure at 50 would have given no answer; the later failure at 80 covers it.
    EXPECT_FALSE(memo.find(image, LineChoices(4, 1), 6, std::uint64_t{70})->ok());
    memo.remember(image, LineChoices(4, 1), 6, std::nullopt, std::uint64_t{90});
    EXPECT_EQ(**memo.find(image, LineChoices(4, 1), 6, std::nullopt), 90u);
}

// line_types turns a filter into a list of types, one a line, so that different filters making the
// same lines can share an outcome. A strategy's types come from its recorded choices. An empty
// list means that there is no answer: no choices, an interlaced image, or alpha rewriting on an
// image with alpha.
TEST(TrialMemo, LinesAreToldByTheirTypes) {
    const ImagePtr image = striped(8, 3);
    const auto types = [](std::initializer_list<int> t) {
        LineChoices out;
        for (int v : t) out.push_back(static_cast<std::uint8_t>(v));
        return out;
    };
    EXPECT_EQ(TrialMemo::line_types(*image, LineFilter::None, false, {}), types({0, 0, 0}));
    EXPECT_EQ(TrialMemo::line_types(*image, LineFilter::Sub, false, {}), types({1, 1, 1}));
    EXPECT_EQ(TrialMemo::line_types(*image, LineFilter::Paeth, false, {}), types({0, 4, 4}));
    EXPECT_EQ(TrialMemo::line_types(*image, LineFilter::FewestPairs, false, types({0, 2, 1})), types({0, 2, 1}));
    EXPECT_TRUE(TrialMemo::line_types(*image, LineFilter::FewestPairs, false, {}).empty());
    ImageHeader interlaced = image->header;
    interlaced.interlaced = true;
    EXPECT_TRUE(TrialMemo::line_types(*make_image(interlaced, image->data), LineFilter::None, false, {}).empty());
    const ImagePtr rgba = make_image({2, 1, ColorType::rgba(), BitDepth::Eight, false}, Bytes(8, 0));
    EXPECT_TRUE(TrialMemo::line_types(*rgba, LineFilter::Up, true, {}).empty());
    EXPECT_EQ(TrialMemo::line_types(*rgba, LineFilter::Up, false, {}), types({0}));

    // The premise: the same types make the same lines.
    CompressionContext compression;
    LineChoices picked;
    const Bytes lines = filter_image_data(*image, LineFilter::FewestPairs, false, compression, {}, &picked);
    ASSERT_EQ(TrialMemo::line_types(*image, LineFilter::FewestPairs, false, picked), types({0, 0, 0}));
    EXPECT_EQ(lines, filter_image_data(*image, LineFilter::None, false));
}

// On this image FewestPairs picks None for all 16 lines, so both filters make the same bytes and
// share one memo entry. The planted length of 3 is below the 6 bytes that the header and checksum
// of a zlib stream take by themselves, so it can only have come from the memo.
TEST(TrialEvaluator, AStrategyWhoseLinesAreKnownTakesTheirOutcome) {
    const ImagePtr image = striped(64, 16);
    const auto none_length = stream_length(image, LineFilter::None, 6);
    for (bool poisoned : {false, true}) {
        SCOPED_TRACE(poisoned);
        // Declared before the evaluator, which is given a pointer to it, so the memo is destroyed
        // last.
        TrialMemo memo;
        // An outcome no compression gives shows that the strategy's trial read it.
        if (poisoned) memo.remember(TrialMemo::key(*image), LineChoices(16, 0), 6, std::nullopt, std::uint64_t{3});
        TrialSettings measuring = settings({LineFilter::None, LineFilter::FewestPairs}, 6, false);
        measuring.memo = &memo;
        measuring.keep = 2;
        TrialEvaluator evaluator(measuring);
        evaluator.try_image(image);
        const auto ranked = std::move(evaluator).ranked_candidates();
        ASSERT_EQ(ranked.size(), 2u);
        for (const TrialCandidate& candidate : ranked)
            EXPECT_EQ(candidate.estimated_size, poisoned ? 3u : none_length) << int(candidate.filter);
        EXPECT_EQ(ranked[0].filter, LineFilter::None);  // a full tie goes to the lower id
        // The memo started empty in the first pass, so a length found here was written by the
        // evaluator. In the second pass the planted entry must still stand.
        EXPECT_EQ(**memo.find(TrialMemo::key(*image), LineChoices(16, 0), 6, std::nullopt),
                  poisoned ? 3u : none_length);
    }
}

}  // namespace
}  // namespace pressling
