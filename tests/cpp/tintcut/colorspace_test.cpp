/*
 * Checks the working-space conversion, the choice of the widest channel and the colour histogram
 * with exact or tightly bounded expectations. The tests share no state: each builds its own space
 * or histogram. The last one joins the two, passing a filled histogram and a space to color_list
 * and comparing two results entry by entry.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tintcut/colorspace.h"
#include "tintcut/histogram.h"

namespace tintcut {
namespace {

TEST(WorkingSpace, EveryColourRoundTripsExactly) {
    const WorkingSpace space;
    for (int alpha : {0, 1, 2, 127, 128, 254, 255}) {
        for (int v = 0; v < 256; ++v) {
            // The products are computed as int and wrapped before the cast: v = 37 gives blue 259
            // % 256 = 3. As 7 is odd, blue takes all 256 values too.
            const Color in{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                           static_cast<std::uint8_t>(v * 7 % 256), static_cast<std::uint8_t>(alpha)};
            const Color back = space.from_working(space.to_working(in));
            // The int casts make the channels print as numbers; a uint8_t would stream as a
            // character.
            ASSERT_EQ(back, in) << v << " at alpha " << alpha << " came back as " << int(back.r) << "," << int(back.g)
                                << "," << int(back.b) << "," << int(back.a);
        }
    }
}

TEST(WorkingSpace, KnownPoints) {
    const WorkingSpace space;
    EXPECT_EQ(space.to_working({0, 0, 0, 0}), (FloatColor{0, 0, 0, 0}));
    EXPECT_EQ(space.from_working({0, 0, 0, 0}), (Color{0, 0, 0, 0}));
    const FloatColor white = space.to_working({255, 255, 255, 255});
    EXPECT_NEAR(white.r, 0.7525, 1e-12);
    EXPECT_NEAR(white.g, 0.903, 1e-12);
    EXPECT_NEAR(white.b, 0.602, 1e-12);
    EXPECT_NEAR(white.a, 0.75, 1e-12);
    // Transparent colours sit near the origin but stay apart.
    const FloatColor t1 = space.to_working({200, 100, 50, 0}), t2 = space.to_working({10, 100, 50, 0});
    EXPECT_LT(distance(t1, FloatColor{}), 0.02);
    // Only red differs here, so it must survive at alpha 0, or the exact round trip could not hold
    // there.
    EXPECT_GT(distance(t1, t2), 0.0);
}

// The k-d tree and the quantiser's splits cut across this channel, so its tie rule decides palettes.
TEST(WidestChannel, TakesTheLargestSpreadAndTheLastOfEqualOnes) {
    const struct {
        double spread[4];
        int channel;
    } cases[] = {
        {{4, 1, 2, 3}, 0}, {{1, 4, 2, 3}, 1}, {{1, 2, 4, 3}, 2}, {{1, 2, 3, 4}, 3},
        {{4, 4, 1, 1}, 1}, {{4, 1, 4, 1}, 2}, {{1, 1, 4, 4}, 3}, {{0, 0, 0, 0}, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(widest_channel(c.spread), c.channel)
            << c.spread[0] << " " << c.spread[1] << " " << c.spread[2] << " " << c.spread[3];
    }
}

TEST(ColorHistogram, CountsEveryPixelOncePerDistinctColour) {
    std::vector<Color> pixels;
    // 7 and 13 are coprime, so the pairs repeat only after 91 pixels and 5000 pixels reach them
    // all.
    for (int i = 0; i < 5000; ++i)
        pixels.push_back({static_cast<std::uint8_t>(i % 7), static_cast<std::uint8_t>(i % 13), 0, 255});
    pixels.push_back({1, 2, 3, 0});
    pixels.push_back({4, 5, 6, 0});  // transparent, different RGB: a separate entry
    pixels.push_back({4, 5, 6, 0});
    const ColorHistogram histogram(pixels);
    EXPECT_EQ(histogram.size(), 7u * 13u + 2u);
    std::uint64_t total = 0;
    histogram.for_each([&](Color, std::uint64_t n) { total += n; });
    // 5000 + 3 pixels over 93 entries: merging duplicates must not lose any count.
    EXPECT_EQ(total, pixels.size());
    EXPECT_EQ(histogram.count({4, 5, 6, 0}), 2u);
    EXPECT_EQ(histogram.count({1, 2, 3, 0}), 1u);
    EXPECT_EQ(histogram.count({9, 9, 9, 9}), 0u);

    // Two colour lists of one histogram come in the same order.
    const WorkingSpace space;
    const auto a = color_list(histogram, space), b = color_list(histogram, space);
    // Stops the test on a mismatch, since the loop below indexes b by a's size.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].color, b[i].color);
}

}  // namespace
}  // namespace tintcut
