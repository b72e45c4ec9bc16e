// The palette optimiser and the palette order.
#include <gtest/gtest.h>

#include <vector>

#include "tintcut/colormap.h"
#include "tintcut/histogram.h"
#include "tintcut/kmeans.h"
#include "tintcut/tintcut.h"

namespace tintcut {
namespace {

// Palette and indices must change together: entry 2, used by two pixels, moves to place 0, entry 0
// to place 1 and entry 1 to place 2, so the indices 2, 2, 1, 0 become 0, 0, 2, 1 and each pixel
// keeps its colour.
TEST(OrderPalette, FollowsFrequencyThenAdjacency) {
    const std::vector<Color> palette{{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}};
    const IndexedPalette out = order_palette(palette, {2, 2, 1, 0});
    EXPECT_EQ(out.palette, (std::vector<Color>{palette[2], palette[0], palette[1]}));
    EXPECT_EQ(out.indices, (std::vector<std::uint8_t>{0, 0, 2, 1}));

    const IndexedPalette one = order_palette({{9, 9, 9, 9}}, {0, 0, 0});
    EXPECT_EQ(one.palette, (std::vector<Color>{{9, 9, 9, 9}}));
    EXPECT_EQ(one.indices, (std::vector<std::uint8_t>{0, 0, 0}));

    // An unused entry still gets a place.
    const IndexedPalette unused = order_palette(palette, {1, 1, 1});
    // All three pixels use entry 1, which moves to the front; entries 0 and 2 follow.
    EXPECT_EQ(unused.palette, (std::vector<Color>{palette[1], palette[0], palette[2]}));
    EXPECT_EQ(unused.indices, (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(LloydIteration, MovesCentroidsToTheirMeansAndEmptiesTheUnchosen) {
    const std::vector<WeightedColor> colors{{{0.1, 0.2, 0.3, 0.75}, 3}, {{0.5, 0.2, 0.3, 0.75}, 1}};
    // A lone centroid takes both colours wherever it starts: red becomes (3 * 0.1 + 1 * 0.5) / 4 =
    // 0.2.
    const std::vector<FloatColor> one = lloyd_iteration(std::vector<FloatColor>{{0.9, 0.9, 0.9, 0.9}}, colors);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].r, 0.2, 1e-12);
    EXPECT_NEAR(one[0].a, 0.75, 1e-12);

    ClusterTally tally;
    const std::vector<FloatColor> two =
        lloyd_iteration(std::vector<FloatColor>{{0.3, 0.2, 0.3, 0.75}, {5, 5, 5, 5}}, colors, &tally);
    // Both colours lie nearer the first centroid, so the second owns nothing and comes back as
    // zeros instead of staying at 5.
    EXPECT_EQ(two[1], (FloatColor{0, 0, 0, 0}));
    // weight adds up the pixel counts, 3 + 1 = 4, while members counts the distinct colours, 2.
    EXPECT_EQ(tally.weight, (std::vector<double>{4, 0}));
    EXPECT_EQ(tally.members, (std::vector<std::uint32_t>{2, 0}));
    EXPECT_EQ(tally.last[0], 1u);
}

// Iterations that trust the distance bounds give every colour the centroid a fresh search gives
// it, ties on a lattice included, and so the same centroids, iteration after iteration.
TEST(LloydRun, BoundsChangeNoAssignment) {
    std::vector<WeightedColor> colors;
    // The remainders give 11 * 13 * 7 = 1001 lattice points, so 3000 colours visit each point two
    // or three times, with a different weight each time.
    for (int i = 0; i < 3000; ++i)
        colors.push_back({{(i % 11) / 10.0, (i / 11 % 13) / 12.0, (i / 143 % 7) / 6.0, 0.75},
                          static_cast<std::uint64_t>(1 + i % 4)});
    std::vector<FloatColor> centroids;
    for (int j = 0; j < 40; ++j) centroids.push_back(colors[static_cast<std::size_t>(j * 71 % 3000)].color);
    // One run serves all eight rounds, so that bounds kept from earlier centroids are put to the
    // test.
    LloydRun run(colors);
    for (int iteration = 0; iteration < 8; ++iteration) {
        SCOPED_TRACE(iteration);
        const ColorMap map(centroids);
        const std::vector<std::uint32_t> assigned = run.assign(centroids);
        for (std::size_t i = 0; i < colors.size(); ++i) ASSERT_EQ(assigned[i], map.find_nearest(colors[i].color)) << i;
        const std::vector<FloatColor> next = run.iterate(centroids);
        // The doubles must be exactly equal, so both ways have to round their sums alike.
        EXPECT_EQ(next, lloyd_iteration(centroids, colors));
        centroids = next;
    }
}

TEST(PolishPalette, EntriesOwningOneColourBecomeItAndClassesNeverMix) {
    const WorkingSpace space;
    ColorHistogram histogram;
    histogram.add({200, 100, 50, 255}, 5);
    histogram.add({128, 128, 128, 255}, 2);
    histogram.add({130, 128, 128, 255}, 2);
    // Translucent greys right beside the opaque ones, and what two invisible pixels hid.
    histogram.add({128, 128, 128, 250}, 9);
    histogram.add({120, 128, 128, 200}, 1);
    histogram.add({9, 9, 9, 0}, 4);
    histogram.add({90, 9, 9, 0}, 4);
    std::vector<bool> covered;
    const std::vector<Color> polished = polish_palette(space,
                                                       std::vector<Color>{{190, 100, 50, 255},
                                                                          {120, 128, 128, 255},
                                                                          {0, 0, 255, 255},
                                                                          {127, 127, 127, 230},
                                                                          {0, 0, 0, 0},
                                                                          {5, 5, 5, 0}},
                                                       histogram, 8, &covered);
    ASSERT_EQ(polished.size(), 6u);
    EXPECT_EQ(polished[0], (Color{200, 100, 50, 255}));
    EXPECT_EQ(polished[1].a, 255);  // the two opaque greys, not the translucent ones
    // The two greys count 2 each, which puts the mean of reds 128 and 130 at 129.
    EXPECT_EQ(polished[1].r, 129);
    // The blue entry is nearest to no opaque colour, so it is emptied and its covered flag is
    // false.
    EXPECT_EQ(polished[2], (Color{0, 0, 0, 0}));
    EXPECT_GT(polished[3].a, 200);
    EXPECT_LT(polished[3].a, 255);
    // The invisible entries: one stands for every invisible colour, the other for nothing.
    EXPECT_EQ(polished[4], (Color{0, 0, 0, 0}));
    EXPECT_EQ(polished[5], (Color{0, 0, 0, 0}));
    // Either invisible entry may be the one that stands, so only the difference is checked, and
    // both flags are cut off before the exact comparison.
    EXPECT_NE(covered[4], covered[5]);
    covered.resize(4);
    EXPECT_EQ(covered, (std::vector<bool>{true, true, false, true}));
}

}  // namespace
}  // namespace tintcut
