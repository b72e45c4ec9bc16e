/*
 * Checks the line filters against plainer, independent code. unfilter inverts the output, so a
 * filter passes when the original bytes come back; naive_strategy repeats the strategies with maps
 * and sets and must agree byte for byte. Seeded random images feed both over plain, interlaced and
 * sub-byte layouts, while lines worked out by hand pin down residuals, ties and the rewriting of
 * transparent pixels. The helpers share one convention: a filtered line is its filter byte
 * followed by its residuals, and the line above counts as zeros at the top of the image or of an
 * interlaced pass.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include <libdeflate.h>

#include "png_fixtures.h"
#include "pressling/filters.h"
#include "pressling/png/scan_lines.h"

namespace pressling {
namespace {

using Line = std::vector<std::uint8_t>;

// The line is taken by value because filter_scan_line may rewrite transparent pixels in place;
// here that change is dropped with the copy. The result starts with the filter byte, so the
// residual of byte i sits at i + 1. With alpha_bytes at 0 no pixel is rewritten.
Line filter_line(LineFilter kind, unsigned bpp, Line line, const Line& previous, unsigned alpha_bytes = 0) {
    Bytes out{9, 9, 9};  // stale content must not survive
    filter_scan_line(kind, bpp, line, previous, out, alpha_bytes);
    return out;
}

// The PNG standard's reconstruction, written out plainly as the independent inverse of the filters.
Bytes unfilter(const ImageHeader& header, const Bytes& filtered) {
    const unsigned bpp = header.bytes_per_pixel();
    Bytes out, previous;
    unsigned previous_pass = 99;
    ScanLines lines(header, filtered, true);
    while (auto line = lines.next()) {
        // A new pass starts from zeros: clearing first makes the resize below fill the whole line
        // with them. Inside a pass the lengths agree, and the resize keeps the bytes of the line
        // above.
        if (line->pass != previous_pass) previous.clear();
        previous_pass = line->pass;
        previous.resize(line->data.size(), 0);
        Bytes current(line->data.begin(), line->data.end());
        for (std::size_t i = 0; i < current.size(); ++i) {
            // a comes from current, whose earlier bytes are already reconstructed, so the loop has
            // to run from left to right. b and c come from the reconstructed line above. The first
            // bpp bytes have no left neighbour and take 0 for a and c.
            const int a = i >= bpp ? current[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
            if (line->filter > 4) ADD_FAILURE() << "filter byte " << int{line->filter};
            const int predictor = fixtures::reference_predictor(line->filter, a, b, c);
            // The sum wraps modulo 256 and so undoes the wrapped subtraction: residual 91 with a
            // predictor of 200 gives 291, kept as 35.
            current[i] = static_cast<std::uint8_t>(current[i] + predictor);
        }
        out.insert(out.end(), current.begin(), current.end());
        previous = current;
    }
    return out;
}

std::vector<std::uint8_t> filter_bytes(const ImageHeader& header, const Bytes& filtered) {
    std::vector<std::uint8_t> bytes;
    ScanLines lines(header, filtered, true);
    while (auto line = lines.next()) bytes.push_back(line->filter);
    return bytes;
}

std::vector<unsigned> line_passes(const ImageHeader& header, const Bytes& filtered) {
    std::vector<unsigned> passes;
    ScanLines lines(header, filtered, true);
    while (auto line = lines.next()) passes.push_back(line->pass);
    return passes;
}

// With smoothness 0 the bytes are independent noise; otherwise they are a random walk whose steps
// stay within plus or minus smoothness, wrap at 256 and run on from one line to the next. The
// distributions may draw other values under another standard library, so a test should compare
// results with each other and not with fixed bytes.
RawImage random_image(std::mt19937& rng, ImageHeader header, int smoothness) {
    RawImage image{header, Bytes(static_cast<std::size_t>(header.unfiltered_size()))};
    std::uniform_int_distribution<int> byte(0, 255), step(-smoothness, smoothness);
    std::uint8_t value = static_cast<std::uint8_t>(byte(rng));
    for (auto& v : image.data) {
        value = static_cast<std::uint8_t>(smoothness ? value + step(rng) : byte(rng));
        v = value;
    }
    return image;
}

// The first five are PNG's own filter types, whose ids equal the filter byte written; the other
// five are strategies that choose one of those types for each line.
const LineFilter kAllIds[] = {LineFilter::None,        LineFilter::Sub,         LineFilter::Up,
                              LineFilter::Average,     LineFilter::Paeth,       LineFilter::SmallestMagnitude,
                              LineFilter::ByteEntropy, LineFilter::FewestPairs, LineFilter::PairEntropy,
                              LineFilter::TrialDeflate};

TEST(ForwardFilters, ResidualsOfEachFilterType) {
    // bpp 2: bytes 0 and 1 have no left neighbour.
    const Line previous{10, 20, 100, 200, 30, 40};
    const Line line{15, 25, 200, 250, 35, 45};
    struct Case {
        LineFilter kind;
        Line expected;
    };
    const Case cases[] = {
        {LineFilter::None, {0, 15, 25, 200, 250, 35, 45}},
        {LineFilter::Sub, {1, 15, 25, 185, 225, 91, 51}},
        {LineFilter::Up, {2, 5, 5, 100, 50, 5, 5}},
        // Byte 3: left 25 and above 200 average 112; byte 5: 250 and 40 average 145 (sums kept in 9 bits).
        {LineFilter::Average, {3, 10, 15, 143, 138, 176, 156}},
        // Paeth picks above at bytes 2, 3 and 5 and upper left (100) at byte 4, where a=200 b=30 c=100.
        {LineFilter::Paeth, {4, 5, 5, 100, 50, 191, 5}},
    };
    for (const auto& c : cases) {
        Line expected = c.expected;
        EXPECT_EQ(filter_line(c.kind, 2, line, previous), expected) << int(c.kind);
    }
}

TEST(ForwardFilters, AverageSumsInNineBits) {
    // Left 200, above 100: the predictor is 150, not (300 mod 256) / 2 = 22.
    EXPECT_EQ(filter_line(LineFilter::Average, 1, {200, 250}, {0, 100}), (Line{3, 200, 100}));
}

// The layouts cover depths of 1, 4, 8 and 16 bits, plain and interlaced. Whole bytes are compared,
// so the unused bits at the end of a line must survive too: 17 one-bit pixels take 3 bytes and
// leave 7 bits of random padding. The one-pixel interlaced image has a single pass with anything
// in it.
TEST(ForwardFilters, ReconstructExactlyOnRandomImagesOfEveryLayout) {
    std::mt19937 rng(7);
    const ImageHeader headers[] = {
        {17, 9, ColorType::grayscale(), BitDepth::One, false},
        {13, 11, ColorType::indexed(Palette(16)), BitDepth::Four, true},
        {9, 7, ColorType::rgb(), BitDepth::Eight, false},
        {12, 10, ColorType::rgba(), BitDepth::Eight, true},
        {5, 6, ColorType::grayscale_alpha(), BitDepth::Sixteen, false},
        {3, 3, ColorType::rgb(), BitDepth::Sixteen, true},
        {1, 1, ColorType::grayscale(), BitDepth::Eight, true},
    };
    for (const auto& header : headers) {
        for (int smoothness : {0, 3}) {
            const RawImage image = random_image(rng, header, smoothness);
            for (LineFilter id : kAllIds) {
                const Bytes filtered = filter_image_data(image, id, false);
                ASSERT_EQ(filtered.size(), header.raw_data_size());
                EXPECT_EQ(unfilter(header, filtered), image.data)
                    << "filter " << int(id) << " " << header.color_type.display() << " " << bits(header.bit_depth);
            }
        }
    }
}

// Handed out piece by piece, the lines are the very bytes filtered at once, whatever the piece size:
// TrialDeflate's look back over the lines before survives the pieces handed out (and an interlaced
// image's passes of other lengths), and alpha rewriting carries from one piece to the next.
// Layouts whose lines are filtered differently: with an alpha channel, interlaced, below 8 bits.
const ImageHeader kLineLayouts[] = {
    {23, 19, ColorType::rgba(), BitDepth::Eight, false},
    {21, 17, ColorType::rgb(), BitDepth::Eight, true},
    {30, 9, ColorType::grayscale(), BitDepth::Two, false},
};

TEST(FilterImage, PiecesJoinToTheLinesFilteredAtOnce) {
    std::mt19937 rng(11);
    for (const auto& header : kLineLayouts) {
        const RawImage image = random_image(rng, header, 2);
        for (LineFilter id : kAllIds) {
            for (bool clean_alpha : {false, true}) {
                const Bytes whole = filter_image_data(image, id, clean_alpha);
                for (std::size_t piece : {std::size_t{1}, std::size_t{50}, std::size_t{200}}) {
                    SCOPED_TRACE(testing::Message() << header.color_type.display() << " filter " << int(id)
                                                    << " clean " << clean_alpha << " piece " << piece);
                    CompressionContext compression;
                    FilteredLines lines(image, id, clean_alpha, compression);
                    Bytes joined;
                    std::size_t pieces = 0;
                    for (auto next = lines.next(piece); !next.empty(); next = lines.next(piece), ++pieces) {
                        // A piece may hold more than was asked for but not less, save at the end.
                        // joined has not grown yet, so the difference is what was still to come.
                        EXPECT_GE(next.size(), std::min(piece, whole.size() - joined.size()));
                        joined.insert(joined.end(), next.begin(), next.end());
                    }
                    EXPECT_EQ(joined, whole);
                    // Handing out everything at the first call would also join correctly, so more
                    // than one piece is demanded when the size asked for is below the total. The
                    // two-bit image has 9 lines of 9 bytes, 81 in all, so a piece of 200 may take
                    // it whole.
                    EXPECT_GT(pieces, piece < whole.size() ? 1u : 0u);
                }
            }
        }
    }
}

// A strategy's recorded choices filter the same image again into its very lines, with transparent
// pixels rewritten (lines with no visible pixel among them), past a line of zeros and across the
// passes of an interlaced image; a filter type records none.
TEST(FilterImage, StrategyChoicesReplayToTheSameLines) {
    std::mt19937 rng(5);
    for (const auto& header : kLineLayouts) {
        RawImage image = random_image(rng, header, 3);
        // A line of zeros goes out unscored, and still counts among the choices.
        const std::size_t line_bytes = header.unfiltered_size() / header.height;
        // Interlaced data is stored pass by pass, where an offset of two full lines would not fall
        // on a line, so it is left as it is.
        if (!header.interlaced) std::fill_n(image.data.begin() + 2 * line_bytes, line_bytes, 0);
        if (header.color_type.has_alpha_channel()) {
            const std::size_t stride = header.width * 4;
            for (std::size_t p = 0; p < image.data.size(); p += 4)
                if (rng() % 2 || p / stride == 3 || p / stride == 7) image.data[p + 3] = 0;
        }
        CompressionContext compression;
        for (LineFilter id : kAllIds) {
            for (bool clean_alpha : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << header.color_type.display() << " filter " << int(id) << " clean " << clean_alpha);
                // 9 is no filter type, so it shows whether the call wrote to choices: a filter
                // type must leave it there, and a strategy must put usable choices in its place
                // for the replay below.
                LineChoices choices{9};
                const Bytes whole = filter_image_data(image, id, clean_alpha, compression, {}, &choices);
                EXPECT_EQ(whole, filter_image_data(image, id, clean_alpha));
                if (static_cast<unsigned>(id) <= static_cast<unsigned>(LineFilter::Paeth)) {
                    EXPECT_EQ(choices, LineChoices{9});  // not touched
                    continue;
                }
                ASSERT_FALSE(choices.empty());
                EXPECT_EQ(filter_image_data(image, id, clean_alpha, compression, choices), whole);
            }
        }
    }
}

TEST(FilterImage, FirstLineOfPlainImageFiltersAgainstZeros) {
    RawImage image{{3, 2, ColorType::grayscale(), BitDepth::Eight, false}, {5, 6, 7, 1, 1, 1}};
    const Bytes filtered = filter_image_data(image, LineFilter::Up, false);
    EXPECT_EQ(filtered, (Bytes{2, 5, 6, 7, 2, 252, 251, 250}));
}

// In an interlaced image Up, Average and Paeth give way to None on the first line of a pass, as
// the line before it belongs to another pass. Sub looks only to the left and stays. The strategies
// keep the same limit by choosing between None and Sub there, hence filter bytes of at most 1.
TEST(FilterImage, FirstLineOfEveryAdam7PassCannotLookUp) {
    std::mt19937 rng(3);
    const ImageHeader header{16, 16, ColorType::rgb(), BitDepth::Eight, true};
    const RawImage image = random_image(rng, header, 2);
    for (LineFilter id : {LineFilter::Up, LineFilter::Average, LineFilter::Paeth, LineFilter::Sub}) {
        const Bytes filtered = filter_image_data(image, id, false);
        const auto bytes = filter_bytes(header, filtered);
        const auto passes = line_passes(header, filtered);
        ASSERT_EQ(passes.size(), bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const bool first_of_pass = i == 0 || passes[i] != passes[i - 1];
            const auto expected = first_of_pass && id != LineFilter::Sub ? 0 : static_cast<int>(id);
            EXPECT_EQ(bytes[i], expected) << "filter " << int(id) << " line " << i << " pass " << passes[i];
        }
    }
    for (LineFilter id : {LineFilter::SmallestMagnitude, LineFilter::ByteEntropy, LineFilter::FewestPairs,
                          LineFilter::PairEntropy, LineFilter::TrialDeflate}) {
        const Bytes filtered = filter_image_data(image, id, false);
        const auto bytes = filter_bytes(header, filtered);
        const auto passes = line_passes(header, filtered);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i == 0 || passes[i] != passes[i - 1]) {
                EXPECT_LE(bytes[i], 1) << "strategy " << int(id) << " line " << i;
            }
        }
    }
}

TEST(FilterStrategies, AllZeroLineIsWrittenUnfilteredWithoutScoring) {
    // The second line equals the first plus nothing, so Up would give zeros too; a zero line still
    // gets filter None, first line included.
    RawImage image{{4, 3, ColorType::grayscale(), BitDepth::Eight, false}, {0, 0, 0, 0, 9, 9, 9, 9, 0, 0, 0, 0}};
    for (LineFilter id : {LineFilter::SmallestMagnitude, LineFilter::ByteEntropy, LineFilter::FewestPairs,
                          LineFilter::PairEntropy, LineFilter::TrialDeflate}) {
        const auto bytes = filter_bytes(image.header, filter_image_data(image, id, false));
        EXPECT_EQ(bytes[0], 0) << int(id);
        EXPECT_EQ(bytes[2], 0) << int(id);
    }
}

TEST(FilterStrategies, EntropyTermApproximatesNLogN) {
    // The values fit n * k + 2 * (n - 2^k), with k the whole part of log2 n: exact at powers of
    // two and slightly high between them. For 5, k is 2 and the term is 10 + 2 = 12, against 11.6
    // for the true n log2 n.
    const std::pair<std::uint64_t, std::uint64_t> table[] = {{1, 0}, {2, 2}, {3, 5}, {4, 8}, {5, 12}, {8, 24}, {9, 29}};
    for (auto [n, f] : table) EXPECT_EQ(entropy_term(n), f) << n;
}

// One-line images (first line: the line above is zeros) where candidates tie or nearly tie.
LineFilter chosen(LineFilter strategy, Line line) {
    const auto width = static_cast<std::uint32_t>(line.size());
    RawImage image{{width, 1, ColorType::grayscale(), BitDepth::Eight, false}, std::move(line)};
    return static_cast<LineFilter>(filter_image_data(image, strategy, false).at(0));
}

TEST(FilterStrategies, FilterByteCountsAndTiesKeepTheEarlierCandidate) {
    // On a first line Up repeats None's residuals and Paeth repeats Sub's, each with a larger filter byte.
    // [1, 2]: None scores 1+2 = 3, Sub 1+1 plus filter byte 1 = 3: tie, None stays.
    EXPECT_EQ(chosen(LineFilter::SmallestMagnitude, {1, 2}), LineFilter::None);
    // [2, 3]: None 5, Sub 2+1+1 = 4.
    EXPECT_EQ(chosen(LineFilter::SmallestMagnitude, {2, 3}), LineFilter::Sub);
    // [0, 2]: None gives 0 0 2, Up 2 0 2: same histogram shape, same pair counts; every strategy keeps None.
    for (LineFilter id : {LineFilter::ByteEntropy, LineFilter::FewestPairs, LineFilter::PairEntropy})
        EXPECT_EQ(chosen(id, {0, 2}), LineFilter::None) << int(id);
}

TEST(FilterStrategies, ScoresPickTheConcentratedCandidate) {
    // A ramp: Sub leaves constant residuals, which every strategy prefers over the raw ramp.
    Line ramp;
    // Behind its filter byte Sub leaves one 1 and then 63 threes, which makes 3 distinct pairs.
    // The raw ramp climbs to 190 without wrapping and has 64 pairs, no two alike.
    for (int i = 0; i < 64; ++i) ramp.push_back(static_cast<std::uint8_t>(3 * i + 1));
    for (LineFilter id : {LineFilter::SmallestMagnitude, LineFilter::ByteEntropy, LineFilter::FewestPairs,
                          LineFilter::PairEntropy, LineFilter::TrialDeflate})
        EXPECT_EQ(chosen(id, ramp), LineFilter::Sub) << int(id);
}

// Plain scoring with ordinary containers, to check the image-level strategies against.
std::int64_t naive_score(LineFilter strategy, const Line& f, const Bytes& output_so_far) {
    // Lower is better for each strategy, and f includes the filter byte, which can therefore
    // decide close cases. output_so_far matters to TrialDeflate alone.
    switch (strategy) {
        case LineFilter::SmallestMagnitude: {
            std::int64_t sum = 0;
            // A residual counts by its distance from 0 modulo 256: 250 stands for -6 and adds 6.
            for (int v : f) sum += std::min(v, 256 - v);
            return sum;
        }
        case LineFilter::ByteEntropy:
        case LineFilter::PairEntropy: {
            std::map<int, std::uint64_t> counts;
            if (strategy == LineFilter::ByteEntropy)
                for (int v : f) ++counts[v];
            else
                for (std::size_t j = 0; j + 1 < f.size(); ++j) ++counts[f[j] * 256 + f[j + 1]];
            std::uint32_t sum = 0;
            for (auto [value, n] : counts) {
                std::uint64_t log2 = 0;
                while ((std::uint64_t{2} << log2) <= n) ++log2;
                sum += static_cast<std::uint32_t>(n * log2 + 2 * (n - (std::uint64_t{1} << log2)));
            }
            // Concentrated counts give a large sum, so the sign is turned to let the smallest
            // score win, as in the other cases.
            return -std::int64_t{static_cast<std::int32_t>(sum)};  // larger is better
        }
        case LineFilter::FewestPairs: {
            std::set<int> pairs;
            for (std::size_t j = 0; j + 1 < f.size(); ++j) pairs.insert(f[j] * 256 + f[j + 1]);
            return static_cast<std::int64_t>(pairs.size());
        }
        case LineFilter::TrialDeflate: {
            Bytes all = output_so_far;
            all.insert(all.end(), f.begin(), f.end());
            // The window is the candidate and up to three line lengths of output before it, so a
            // line is judged with the matches it finds in its neighbours. Near the top there is
            // less: with one earlier line of the same length the window is two lines.
            const std::size_t window = std::min(4 * f.size(), all.size());
            libdeflate_compressor* c = libdeflate_alloc_compressor(1);
            Bytes out(libdeflate_zlib_compress_bound(c, window));
            const std::size_t n =
                libdeflate_zlib_compress(c, all.data() + all.size() - window, window, out.data(), out.size());
            libdeflate_free_compressor(c);
            // libdeflate returns 0 when the output does not fit, which must not pass for the best
            // score.
            return n == 0 ? INT64_MAX : static_cast<std::int64_t>(n);
        }
        default: return 0;
    }
}

Bytes naive_strategy(const RawImage& image, LineFilter strategy) {
    const unsigned bpp = image.header.bytes_per_pixel();
    Bytes out;
    Line previous;
    unsigned previous_pass = 0;
    ScanLines lines(image.header, image.data, false);
    while (auto line = lines.next()) {
        // A pass number unlike the last one's limits the choice to None and Sub and sets the line
        // above to zeros. Starting from 0 makes the first line count as a new pass for any number
        // but 0.
        const bool new_pass = line->pass != previous_pass;
        previous_pass = line->pass;
        if (new_pass || previous.size() != line->data.size()) previous.assign(line->data.size(), 0);
        const Line current(line->data.begin(), line->data.end());
        Line best = filter_line(LineFilter::None, bpp, current, previous);
        if (std::any_of(current.begin(), current.end(), [](auto v) { return v != 0; })) {
            std::int64_t best_score = naive_score(strategy, best, out);
            for (int k = 1; k < (new_pass ? 2 : 5); ++k) {
                Line f = filter_line(static_cast<LineFilter>(k), bpp, current, previous);
                const std::int64_t score = naive_score(strategy, f, out);
                // Strictly less, so on a tie the lower filter type stays.
                if (score < best_score) best_score = score, best = f;
            }
        }
        // Appended after the scoring, since TrialDeflate reads the output of earlier lines.
        // previous then takes the raw line and not the filtered one, because PNG filters predict
        // from unfiltered bytes.
        out.insert(out.end(), best.begin(), best.end());
        previous = current;
    }
    return out;
}

TEST(FilterStrategies, MatchPlainScoringLineByLine) {
    std::mt19937 rng(11);
    // The widths matter: with the filter byte, 100 RGB pixels make a line of 301 bytes, more than
    // the 256 byte values, and 201 pixels make 604.
    const ImageHeader headers[] = {
        {40, 12, ColorType::rgb(), BitDepth::Eight, false},
        {33, 17, ColorType::grayscale(), BitDepth::Eight, true},
        {70, 9, ColorType::indexed(Palette(4)), BitDepth::Two, false},
        // Lines longer than there are byte values: the entropy count takes its other route.
        {100, 6, ColorType::rgb(), BitDepth::Eight, false},
        // Longer still: the pair table is cleared whole.
        {201, 4, ColorType::rgb(), BitDepth::Eight, false},
    };
    for (const auto& header : headers) {
        for (int smoothness : {0, 1, 6}) {
            const RawImage image = random_image(rng, header, smoothness);
            for (LineFilter id : {LineFilter::SmallestMagnitude, LineFilter::ByteEntropy, LineFilter::FewestPairs,
                                  LineFilter::PairEntropy, LineFilter::TrialDeflate})
                EXPECT_EQ(filter_image_data(image, id, false), naive_strategy(image, id))
                    << "strategy " << int(id) << " smoothness " << smoothness;
        }
    }
}

TEST(TransparentPixels, SubGivesLeadingRunTheColourOfTheFirstVisiblePixel) {
    // RGBA 8-bit: two transparent pixels with junk colour, then opaque red.
    const Line line{1, 2, 3, 0, 9, 8, 7, 0, 255, 0, 0, 255};
    const Line out = filter_line(LineFilter::Sub, 4, line, Line(12, 0), 1);
    EXPECT_EQ(out, (Line{1, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}));
}

TEST(TransparentPixels, AllTransparentLineUnderSubTakesPixelZerosColourInPlace) {
    Line ga{5, 0, 7, 0, 9, 0};  // three fully transparent grey+alpha pixels
    Bytes out;
    filter_scan_line(LineFilter::Sub, 2, ga, Line(6, 0), out, 1);
    EXPECT_EQ(ga, (Line{5, 0, 5, 0, 5, 0}));  // the caller keeps the rewritten line as the next one's previous
    EXPECT_EQ(out, (Line{1, 5, 0, 0, 0, 0, 0}));
}

TEST(TransparentPixels, UpAveragePaethPredictLaterTransparentPixelsExactly) {
    const Line previous{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255};
    const Line line{200, 100, 50, 255, 1, 2, 3, 0, 4, 5, 6, 0};
    for (LineFilter kind : {LineFilter::Up, LineFilter::Average, LineFilter::Paeth}) {
        const Line out = filter_line(kind, 4, line, previous, 1);
        // Transparent pixels 1 and 2 take the predictor as their colour. Behind the filter byte,
        // bytes 5 to 7 and 9 to 11 are those colours; 8 and 12 are alpha, which is kept and may
        // leave a residual.
        for (std::size_t i : {5, 6, 7, 9, 10, 11}) EXPECT_EQ(out[i], 0) << "filter " << int(kind) << " byte " << i;
    }
}

TEST(TransparentPixels, LeadingTransparentPixelUnderAverageAndPaeth) {
    const Line previous{10, 150, 30, 255, 0, 0, 0, 0};
    const Line line{1, 2, 3, 0, 200, 100, 50, 255};
    // Average: half the byte above, so the residual is 0.
    const Line average = filter_line(LineFilter::Average, 4, line, previous, 1);
    EXPECT_EQ(Line(average.begin(), average.begin() + 4), (Line{3, 0, 0, 0}));
    // Paeth: the smaller of the first visible pixel's byte and the byte above (10, 100, 30).
    const Line paeth = filter_line(LineFilter::Paeth, 4, line, previous, 1);
    // Pixel 0 has nothing to its left, so Paeth predicts the byte above: 10 - 10 = 0, 100 - 150 =
    // -50, stored as 206, and 30 - 30 = 0.
    EXPECT_EQ(Line(paeth.begin(), paeth.begin() + 4), (Line{4, 0, 206, 0}));
}

// Without the flag the colours under alpha 0 must come back unchanged, and an RGB image must
// ignore the flag, having no alpha to test.
TEST(TransparentPixels, PixelsStayAsTheyAreWithoutTheFlagOrAnAlphaChannel) {
    std::mt19937 rng(5);
    RawImage rgba = random_image(rng, {8, 8, ColorType::rgba(), BitDepth::Eight, false}, 0);
    for (std::size_t i = 3; i < rgba.data.size(); i += 8) rgba.data[i] = 0;  // every other pixel transparent
    RawImage rgb = random_image(rng, {8, 8, ColorType::rgb(), BitDepth::Eight, false}, 0);
    for (LineFilter id : kAllIds) {
        EXPECT_EQ(unfilter(rgba.header, filter_image_data(rgba, id, false)), rgba.data) << int(id);
        EXPECT_EQ(unfilter(rgb.header, filter_image_data(rgb, id, true)), rgb.data) << int(id);
    }
    // None never rewrites, even when asked.
    EXPECT_EQ(unfilter(rgba.header, filter_image_data(rgba, LineFilter::None, true)), rgba.data);
}

// Colours under alpha 0 may change, so the comparison covers the alpha bytes of all pixels but the
// colour bytes of visible ones only.
TEST(TransparentPixels, RewrittenImagesKeepEveryVisiblePixelAndEveryAlpha) {
    std::mt19937 rng(9);
    for (auto header : {ImageHeader{9, 7, ColorType::rgba(), BitDepth::Eight, false},
                        ImageHeader{10, 10, ColorType::grayscale_alpha(), BitDepth::Sixteen, true}}) {
        RawImage image = random_image(rng, header, 0);
        const unsigned bpp = header.bytes_per_pixel(), alpha = header.bit_depth == BitDepth::Sixteen ? 2 : 1;
        for (std::size_t p = 0; p + bpp <= image.data.size(); p += bpp) {
            if (rng() % 2)
                for (unsigned k = bpp - alpha; k < bpp; ++k) image.data[p + k] = 0;
        }
        for (LineFilter id : kAllIds) {
            const Bytes back = unfilter(header, filter_image_data(image, id, true));
            ASSERT_EQ(back.size(), image.data.size());
            for (std::size_t p = 0; p + bpp <= back.size(); p += bpp) {
                bool transparent = true;
                // A 16-bit pixel is transparent when both its alpha bytes are 0. This is read from
                // the image itself, so random alpha that happens to be 0 counts too.
                for (unsigned k = bpp - alpha; k < bpp; ++k) transparent &= image.data[p + k] == 0;
                for (unsigned k = 0; k < bpp; ++k) {
                    if (!transparent || k >= bpp - alpha) {
                        ASSERT_EQ(back[p + k], image.data[p + k]) << int(id) << " at " << p;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace pressling
