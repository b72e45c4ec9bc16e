/*
 * Checks the palette reductions on small images whose palette, indices and expected result are
 * written out by hand, and on larger generated ones where the pixels or the agreement of two runs
 * are what counts. An empty result stands for "nothing to change" or "not applicable", so the
 * tables hold optional expectations and both outcomes are compared. Orders are written as lists of
 * old indices in their new sequence. Results are expanded to 16-bit RGBA and held against the
 * input, which catches a palette that moved without its indices.
 */
#include <gtest/gtest.h>

#include "pressling/reduction/palette.h"
#include "reduction_fixtures.h"

namespace pressling {
namespace {

using testing::expand_rgba16;
using testing::image_of;
using testing_support::same_pixels;

ImagePtr indexed(Palette palette, std::uint32_t width, std::uint32_t height, Bytes data, bool interlaced = false) {
    return image_of(ColorType::indexed(std::move(palette)), BitDepth::Eight, width, height, std::move(data),
                    interlaced);
}

ImagePtr one_row(Palette palette, Bytes data) {
    // Read before `data` is moved from: as an argument beside the move, the size could be taken
    // from an emptied vector.
    const auto width = static_cast<std::uint32_t>(data.size());
    return indexed(std::move(palette), width, 1, std::move(data));
}

using SortFn = std::optional<ImagePtr> (*)(const RawImage&);

const Rgba kA{10, 20, 30, 255}, kB{40, 50, 60, 255}, kC{70, 80, 90, 255}, kD{1, 1, 1, 255};
const Rgba kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

// `out` is `in` (whose palette is `palette`) renumbered by `expected`, or nothing when none is expected.
void expect_reordered(const std::optional<ImagePtr>& out, const ImagePtr& in, const Palette& palette,
                      const std::optional<PaletteOrder>& expected) {
    // Stops here if just one of the two is present, so the dereferences below are valid. Both
    // empty is a pass.
    ASSERT_EQ(out.has_value(), expected.has_value());
    if (!out) return;
    Palette reordered;
    // Position n of an order names the old entry that moves to n: {2, 0, 1} puts old entry 2
    // first. The equal pixels below then show that the indices were renumbered to match.
    for (std::uint8_t old : *expected) reordered.push_back(palette[old]);
    EXPECT_EQ((*out)->header.color_type.palette, reordered);
    EXPECT_EQ(expand_rgba16(**out), expand_rgba16(*in));
}

TEST(ShrinkPalette, DropsUnusedAndMergesEqualEntries) {
    struct Case {
        const char* name;
        Palette palette;
        Bytes data;
        bool clean_alpha;
        std::optional<Palette> expected;
        Bytes expected_data;
    };
    Palette ten;
    for (std::uint8_t k = 0; k < 10; ++k) ten.push_back({k, k, k, 255});
    const Rgba clear1{1, 2, 3, 0}, clear2{4, 5, 6, 0}, cleared{0, 0, 0, 0};
    // Survivors keep their relative order, and duplicates fold into the first of them: with
    // entries 1 and 3 equal, {3, 0, 1, 2} becomes {1, 0, 1, 2}. Cleaning turns both clear entries
    // into the same value, so they merge; uncleaned, their colours differ and nothing happens. A
    // single clear entry gives no result even with cleaning, as no entry goes away. An index
    // beyond the palette counts as opaque black, reusing a black entry or adding one: {kA} with
    // {0, 3} grows to two entries.
    const std::vector<Case> cases = {
        {"indices 0 and 2 of 3", {kA, kB, kC}, {0, 2, 2}, false, Palette{kA, kC}, {0, 1, 1}},
        {"first 6 of 10 used",
         ten,
         {0, 1, 2, 3, 4, 5},
         false,
         Palette(ten.begin(), ten.begin() + 6),
         {0, 1, 2, 3, 4, 5}},
        {"entries 1 and 3 equal", {kA, kB, kC, kB}, {3, 0, 1, 2}, false, Palette{kA, kB, kC}, {1, 0, 1, 2}},
        {"two transparent, cleaned", {clear1, kA, clear2}, {0, 1, 2}, true, Palette{cleared, kA}, {0, 1, 0}},
        {"two transparent, kept", {clear1, kA, clear2}, {0, 1, 2}, false, std::nullopt, {}},
        {"every entry used and distinct", {kA, kB, kC}, {2, 1, 0}, true, std::nullopt, {}},
        {"one transparent entry, cleaned", {clear1, kA}, {0, 1}, true, std::nullopt, {}},
        {"index beyond palette merges with black", {kBlack, kA}, {0, 1, 5}, false, Palette{kBlack, kA}, {0, 1, 0}},
        {"index beyond palette becomes black", {kA}, {0, 3}, false, Palette{kA, kBlack}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = one_row(c.palette, c.data);
        const auto out = shrink_palette(*in, c.clean_alpha);
        ASSERT_EQ(out.has_value(), c.expected.has_value());
        if (!out) continue;
        EXPECT_EQ((*out)->header.color_type.palette, *c.expected);
        EXPECT_EQ((*out)->data, c.expected_data);
        // With cleaning, colours under transparent pixels may differ from the input, so the
        // comparison is told to ignore them.
        EXPECT_TRUE(same_pixels(expand_rgba16(**out), expand_rgba16(*in), c.clean_alpha));
    }
    // An image without a palette gives an empty result.
    EXPECT_FALSE(shrink_palette(*image_of(ColorType::grayscale(), BitDepth::Eight, 1, 1, {0}), false));
}

TEST(LumaSort, PutsAUniqueEdgeColourFirstThenAlphaAndBrightness) {
    struct Case {
        const char* name;
        Palette palette;
        Bytes data;  // two rows of two pixels
        std::optional<PaletteOrder> expected;
    };
    const Rgba grey_clear{128, 128, 128, 0}, grey_255{10, 10, 10, 255}, grey_254{10, 10, 10, 254};
    // In a 2 by 2 image every pixel lies on the edge. {0, 1, 1, 0} ties two against two, so no
    // colour is pulled forward and the key decides: the clear entry, then white before black. {1,
    // 0, 1, 1} gives black three of four, so it leads and the other two keep their key order, {1,
    // 2, 0}.
    const std::vector<Case> cases = {
        {"no edge colour", {kWhite, kBlack, grey_clear}, {0, 1, 1, 0}, PaletteOrder{2, 0, 1}},
        {"black the unique edge colour", {kWhite, kBlack, grey_clear}, {1, 0, 1, 1}, PaletteOrder{1, 2, 0}},
        {"already in key order", {grey_clear, kWhite, kBlack}, {0, 1, 1, 0}, std::nullopt},
        // Alpha 254 and 255 share the alpha term; the low alpha bit counts one unit of brightness.
        {"low alpha bit", {grey_255, grey_254}, {0, 1, 1, 0}, PaletteOrder{1, 0}},
        {"brightness beats the low alpha bit", {{0, 0, 1, 254}, {0, 0, 0, 255}}, {0, 1, 1, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = indexed(c.palette, 2, 2, c.data);
        expect_reordered(luma_sort(*in), in, c.palette, c.expected);
    }
    // One entry leaves nothing to reorder.
    EXPECT_FALSE(luma_sort(*one_row({kA}, {0, 0})));
}

TEST(CountCooccurrence, CountsLeftAndUpperNeighboursAndSkipsIndicesBeyondThePalette) {
    // The left neighbour carries over from one row to the next, past the skipped index 5.
    const auto in = indexed({kA, kB, kC}, 3, 3, {0, 1, 1, 2, 0, 5, 0, 0, 0});
    const CooccurrenceMatrix m = count_cooccurrence(*in);
    ASSERT_EQ(m.size(), 3u);
    // Each pair of neighbours counts in both directions, so a pair of equal indices adds 2 on the
    // diagonal. For 0 with 0 there are three left pairs, one of them across the skipped 5, and one
    // upper pair: 4 x 2 = 8. For 0 with 2 there is one left pair and two upper ones: 3.
    const std::uint32_t expected[3][3] = {{8, 2, 3}, {2, 2, 1}, {3, 1, 0}};
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(m.at(a, b), expected[a][b]) << a << "," << b;

    // Heaviest first, each pair once with the lower index in front, and the diagonal left out.
    EXPECT_EQ(sorted_edges(m), (std::vector<PaletteEdge>{{0, 2, 3}, {0, 1, 2}, {1, 2, 1}}));
}

// Pairs that never meet are listed too, so 4 entries give 4 x 3 / 2 = 6 edges. The list runs by
// the higher index, then the lower, and the sort must be stable to keep that among ties; otherwise
// the resulting palettes could vary.
TEST(SortedEdges, KeepsListOrderAmongEqualWeights) {
    const auto edges = sorted_edges(CooccurrenceMatrix(4));
    EXPECT_EQ(edges, (std::vector<PaletteEdge>{{0, 1, 0}, {0, 2, 0}, {1, 2, 0}, {0, 3, 0}, {1, 3, 0}, {2, 3, 0}}));
}

TEST(CooccurrenceSorts, FollowTheHeaviestEdges) {
    struct Case {
        const char* name;
        Bytes data;  // one row over a palette of 4 entries
        PaletteOrder expected;
    };
    // In the last case the three edges 0-1, 0-2 and 2-3 all weigh 1 and are taken in list order:
    // [0, 1], then 2 in front of 0, then 3 in front of 2. Index 3, with 5 of 8 pixels, already
    // leads, so nothing is turned.
    const std::vector<Case> cases = {
        // Edges 1-0 (5), 2-3 (3), 1-3 (2): chains [0, 1] and [2, 3] join end to end as 0 1 3 2; index 1,
        // the most frequent, then leads: 1 3 2 0.
        {"two chains joined", {0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 1, 3}, {1, 3, 2, 0}},
        // A path 0-2-1-3; with all counts equal, the highest index leads and the path is reversed.
        {"path reversed to lead", {0, 2, 1, 3}, {3, 1, 2, 0}},
        // Entry 2 joins in front of edge 0-1.
        {"joined in front", {1, 0, 2, 3, 3, 3, 3, 3}, {3, 2, 0, 1}},
    };
    for (const auto& c : cases) {
        // Both sorts must reach the same order on these cases, though they are separate functions.
        for (auto [sort_name, sort] :
             {std::pair<const char*, SortFn>{"battiato", battiato_sort}, {"mzeng", mzeng_sort}}) {
            SCOPED_TRACE(std::string(c.name) + " " + sort_name);
            const Palette palette = {kA, kB, kC, kD};
            const auto in = one_row(palette, c.data);
            expect_reordered(sort(*in), in, palette, c.expected);
        }
    }
}

// Two entries, an interlaced image and a greyscale one each give an empty result. The interlaced
// one has three entries and otherwise valid data, so its layout alone is the reason.
TEST(CooccurrenceSorts, NeedAPlainImageWithThreeEntries) {
    for (SortFn sort : {battiato_sort, mzeng_sort}) {
        EXPECT_FALSE(sort(*one_row({kA, kB}, {0, 1, 0})));
        EXPECT_FALSE(sort(*indexed({kA, kB, kC}, 3, 3, {0, 1, 2, 2, 1, 0, 0, 1, 2}, true)));
        EXPECT_FALSE(sort(*image_of(ColorType::grayscale(), BitDepth::Eight, 3, 1, {0, 1, 2})));
    }
}

TEST(CooccurrenceSorts, PreserveThePixelsOfLargerPalettes) {
    // 64 entries on a pattern with structure and noise.
    Palette palette;
    for (int k = 0; k < 64; ++k)
        palette.push_back({std::uint8_t(k * 4), std::uint8_t(255 - k), std::uint8_t(k * k), 255});
    Bytes data = testing::noise(40 * 30, 7);
    // Vertical stripes five pixels wide with values 0 to 7, plus noise of 0 to 2. At k = 47 with a
    // noise byte of 5, that is 7 / 5 = 1 plus 2, so index 3.
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>((k % 40 / 5 + data[k] % 3) % 64);
    // The pattern stays within 0 to 9, so this is the one use of the highest entry. Entries 10 to
    // 62 are unused, and the sorts must carry them along: the palette size is checked below.
    data[0] = 63;
    const auto in = indexed(palette, 40, 30, data);
    for (SortFn sort : {battiato_sort, mzeng_sort}) {
        const auto out = sort(*in);
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)->header.color_type.palette.size(), palette.size());
        EXPECT_EQ(expand_rgba16(**out), expand_rgba16(*in));
    }
}

TEST(ColourOrders, PutTranslucentEntriesFirstAndBreakTiesByColour) {
    struct Case {
        const char* name;
        PaletteSort sort;
        Palette palette;
        Bytes data;  // one row
        std::optional<PaletteOrder> expected;
    };
    const Rgba dark{50, 50, 50, 255}, light{200, 200, 200, 255};
    const Rgba clear_grey{128, 128, 128, 0}, half_black{0, 0, 0, 128};
    // An order sorts by translucency before its own rule: the clear grey, used once, goes ahead of
    // kA, used twice. In the first case the counts are 4, 3, 2 and 1 for indices 2, 1, 3 and 0,
    // which is the expected order. Entries equal in use are settled by their colour values, so kA
    // precedes kB although it is stored second.
    const std::vector<Case> cases = {
        {"frequency", PaletteSort::Frequency, {kA, kB, kC, kD}, {2, 2, 2, 2, 1, 1, 1, 3, 3, 0}, PaletteOrder{2, 1, 3, 0}},
        {"frequency, translucent first", PaletteSort::Frequency, {kA, kB, clear_grey}, {0, 0, 1, 2}, PaletteOrder{2, 0, 1}},
        {"frequency tie: smaller colour", PaletteSort::Frequency, {kB, kA}, {0, 1}, PaletteOrder{1, 0}},
        {"frequency already in order", PaletteSort::Frequency, {kA, kB}, {0, 0, 1}, std::nullopt},
        // From white, the most used, to the nearest colour each step.
        {"walk", PaletteSort::ColourWalk, {kBlack, kWhite, dark, light}, {1, 1, 1, 0, 2, 3}, PaletteOrder{1, 3, 2, 0}},
        // The translucent pair first (tie in use: the smaller colour, half black, leads), then on from
        // the clear grey to white, nearer to it than black.
        {"walk, translucent first",
         PaletteSort::ColourWalk,
         {kWhite, kBlack, clear_grey, half_black},
         {0, 0, 0, 1, 2, 3},
         PaletteOrder{3, 2, 0, 1}},
        {"first use, unused last", PaletteSort::FirstUse, {kA, kB, kC, kD}, {2, 0, 2, 1}, PaletteOrder{2, 0, 1, 3}},
        {"first use, translucent first", PaletteSort::FirstUse, {kA, clear_grey, kC}, {2, 0, 1}, PaletteOrder{1, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = one_row(c.palette, c.data);
        expect_reordered(sort_palette(*in, c.sort), in, c.palette, c.expected);
    }
    for (PaletteSort sort : {PaletteSort::Frequency, PaletteSort::ColourWalk, PaletteSort::FirstUse}) {
        // A single entry and an image without a palette give nothing, whichever order is asked
        // for.
        EXPECT_FALSE(sort_palette(*one_row({kA}, {0, 0}), sort));
        EXPECT_FALSE(sort_palette(*image_of(ColorType::grayscale(), BitDepth::Eight, 3, 1, {0, 1, 2}), sort));
    }
}

// An order that followed the input's numbering on ties would change when run on its own output, and a
// second run of the engine would find new files to try.
TEST(ColourOrders, DoNotDependOnTheInputsNumbering) {
    Palette palette;
    // The red values differ from entry to entry, so no two colours are equal and a tie by colour
    // is always settled. Five entries, every fifth one, are translucent, so both groups are
    // exercised.
    for (int k = 0; k < 24; ++k)
        palette.push_back({std::uint8_t(k * 10), std::uint8_t(k % 3 * 100), std::uint8_t(k % 2 * 50),
                           std::uint8_t(k % 5 == 0 ? 100 : 255)});
    Bytes data = testing::noise(20 * 12, 11);
    for (auto& b : data) b %= 24;  // many equal counts among 24 entries
    const auto in = indexed(palette, 20, 12, data);
    // The same picture with its palette numbered backwards.
    PaletteOrder backwards(palette.size());
    // Position k takes old entry 23 - k, which reverses each tie that would be settled by index.
    for (std::size_t k = 0; k < backwards.size(); ++k) backwards[k] = static_cast<std::uint8_t>(palette.size() - 1 - k);
    const auto renumbered = apply_order(*in, backwards);
    ASSERT_TRUE(renumbered);
    for (PaletteSort sort : {PaletteSort::Frequency, PaletteSort::ColourWalk, PaletteSort::FirstUse}) {
        SCOPED_TRACE(int(sort));
        const auto a = sort_palette(*in, sort);
        const auto b = sort_palette(**renumbered, sort);
        // An empty result means that the image is already in this order, so the image itself
        // stands in for it. One numbering may be in order while the other is not.
        const ImagePtr& x = a ? *a : in;
        const ImagePtr& y = b ? *b : *renumbered;
        EXPECT_EQ(x->header.color_type.palette, y->header.color_type.palette);
        // The indices must match as well as the palettes, so the two images are the same bytes and
        // not merely the same picture.
        EXPECT_EQ(x->data, y->data);
    }
}

TEST(LeadWithPopular, RotatesTheMostFrequentIndexToTheFront) {
    struct Case {
        const char* name;
        PaletteOrder order;
        std::vector<std::pair<std::uint8_t, int>> counts;  // index, how often
        PaletteOrder expected;
    };
    // Turning the order as a ring keeps neighbours together except at the cut. In the first case
    // index 2 sits at position 2 of 4, so the order is reversed to {3, 2, 1, 0} and turned until 2
    // leads: {2, 1, 0, 3}. In the second, index 0 sits at position 1 and a turn alone gives {0, 1,
    // 3, 2}. At exactly 15%, index 4 has 3 of 20 pixels, which meets the limit, and position 4 of
    // 10 is still in the first half.
    const std::vector<Case> cases = {
        {"second half: reversed, then rotated", {0, 1, 2, 3}, {{0, 5}, {1, 5}, {2, 6}, {3, 4}}, {2, 1, 0, 3}},
        {"first half: rotated", {2, 0, 1, 3}, {{0, 6}, {1, 5}, {2, 5}, {3, 4}}, {0, 1, 3, 2}},
        {"tie: highest index", {0, 1, 2, 3}, {{1, 2}, {3, 2}}, {3, 2, 1, 0}},
        // 20 pixels over 10 entries: 2 is below floor(3 x 20 / 20) = 3.
        {"below 15%",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"exactly 15%",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {{0, 2}, {1, 2}, {2, 2}, {3, 1}, {4, 3}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}},
         {4, 5, 6, 7, 8, 9, 0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        for (auto [index, count] : c.counts) data.insert(data.end(), static_cast<std::size_t>(count), index);
        // The function rewrites the order in place, so it gets a copy of the table's entry.
        PaletteOrder order = c.order;
        lead_with_popular(data, order);
        EXPECT_EQ(order, c.expected);
    }
}

TEST(ApplyOrder, RenumbersOrGivesNothingForTheIdentity) {
    const auto in = one_row({kA, kB, kC}, {0, 1, 2, 2});
    // The identity changes nothing, so it gives an empty result and callers keep the image they
    // have.
    EXPECT_FALSE(apply_order(*in, {0, 1, 2}));
    // Entry 0 appears twice and entry 2 not at all, so pixels with index 2 would have no new
    // number.
    EXPECT_FALSE(apply_order(*in, {0, 0, 1}));  // not a permutation
    const auto out = apply_order(*in, {2, 0, 1});
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)->header.color_type.palette, (Palette{kC, kA, kB}));
    // Indices go through the inverse of the order: old entry 0 now sits at position 1, 1 at 2 and
    // 2 at 0, so {0, 1, 2, 2} becomes {1, 2, 0, 0}.
    EXPECT_EQ((*out)->data, (Bytes{1, 2, 0, 0}));
}

}  // namespace
}  // namespace pressling
