#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tintcut/colormap.h"
#include "tintcut/remapper.h"
#include "tintcut/tintcut.h"

namespace tintcut {
namespace {

TEST(ColorMap, OneEntryMapsEverythingToIt) {
    const WorkingSpace space;
    const std::vector<Color> palette{{10, 200, 30, 255}};
    const ColorMap map(palette, space);
    EXPECT_EQ(map.neighbor_distance()[0], 1.7976931348623157e308);
    const std::vector<Color> pixels{{0, 0, 0, 0}, {255, 255, 255, 255}, {10, 200, 30, 255}, {1, 2, 3, 4}};
    for (Ditherer d : {Ditherer{NoDither{}}, Ditherer{OrderedDither{}}}) {
        const auto indices = Remapper(palette, space, d).remap(pixels, 2);
        ASSERT_TRUE(indices.has_value());
        EXPECT_EQ(*indices, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }
}

TEST(ColorMap, IdenticalEntriesAreZeroApart) {
    const ColorMap map(std::vector<FloatColor>{{0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}, {0.9, 0.9, 0.9, 0.9}});
    EXPECT_EQ(map.neighbor_distance()[0], 0.0);
    EXPECT_EQ(map.neighbor_distance()[1], 0.0);
    EXPECT_GT(map.neighbor_distance()[2], 0.0);
}

TEST(ColorMap, QueryOnTheSplittingPlaneSearchesLeftFirst) {
    // Red has the largest spread, so the root is the middle entry (r = 1) and the query, on its
    // plane, is equally far (1) from the left entry 0 and the right entry 2.
    const ColorMap map(std::vector<FloatColor>{{0, 0, 0, 0}, {1, 0, 0, 1.5}, {2, 0, 0, 0}});
    EXPECT_EQ(map.find_nearest({1, 0, 0, 0}), 0u);
    EXPECT_EQ(map.find_nearest({1.01, 0, 0, 0}), 2u);
}

TEST(ColorMap, FindsTheTrueNearestEntry) {
    std::vector<FloatColor> colors;
    for (int i = 0; i < 97; ++i)
        colors.push_back({(i * 37 % 97) / 97.0, (i * 11 % 97) / 97.0, (i * 5 % 97) / 97.0, (i % 3) / 3.0});
    const ColorMap map(colors);
    for (int q = 0; q < 500; ++q) {
        const FloatColor c{(q * 7 % 101) / 101.0, (q * 13 % 89) / 89.0, (q * 17 % 83) / 83.0, (q % 5) / 5.0};
        double best = 1e300;
        for (const FloatColor& p : colors) best = std::min(best, distance(c, p));
        EXPECT_EQ(distance(c, colors[map.find_nearest(c)]), best);
    }
}

// On a coarse lattice many queries are equally far from several entries, and some entries repeat:
// the one search for two distances returns find_nearest's entry (its tie rule included) and the
// true distance to the nearest other entry.
TEST(ColorMap, NearestTwoAgreesWithFindNearestAndEveryDistance) {
    std::vector<FloatColor> colors;
    for (int i = 0; i < 60; ++i) colors.push_back({(i * 7 % 5) / 4.0, (i * 3 % 4) / 3.0, (i % 3) / 2.0, (i % 2) * 1.0});
    for (std::size_t count : {1u, 2u, 60u}) {
        const std::vector<FloatColor> entries(colors.begin(), colors.begin() + static_cast<std::ptrdiff_t>(count));
        const ColorMap map(entries);
        for (int q = 0; q < 400; ++q) {
            const FloatColor c{(q % 9) / 8.0, (q / 9 % 7) / 6.0, (q / 63 % 5) / 4.0, (q % 3) / 2.0};
            const ColorMap::NearestTwo two = map.find_nearest_two(c);
            ASSERT_EQ(two.index, map.find_nearest(c)) << q;
            EXPECT_EQ(two.distance, distance(c, entries[two.index]));
            double second = kLargestDistance;
            for (std::size_t j = 0; j < entries.size(); ++j)
                if (j != two.index) second = std::min(second, distance(c, entries[j]));
            EXPECT_EQ(two.second, second) << q;
        }
    }
}

TEST(OrderedDither, FlatAreaBetweenTwoEntriesBecomesACheckerboard) {
    const ColorMap map(std::vector<FloatColor>{{0, 0, 0, 0}, {1, 1, 1, 1}});
    EXPECT_EQ(map.neighbor_distance()[0], 2.0);
    const FloatColor c{0.4, 0.4, 0.4, 0.4};
    const std::uint64_t width = 4;
    for (std::uint64_t i = 0; i < 16; ++i) {
        const std::uint64_t x = i % width, y = i / width;
        const std::size_t nearest = map.find_nearest(c);
        EXPECT_EQ(nearest, 0u);
        const std::size_t dithered = dithered_index(map, c, nearest, dither_cell(i, width));
        EXPECT_EQ(dithered, (x + y) % 2) << "x=" << x << " y=" << y;
    }
}

TEST(Remapper, RefusesMoreThan256EntriesAndAcceptsExactly256) {
    const WorkingSpace space;
    std::vector<Color> palette;
    for (int i = 0; i < 256; ++i) palette.push_back({static_cast<std::uint8_t>(i), 0, 0, 255});
    std::vector<Color> pixels(palette.begin(), palette.end());
    const auto indices = Remapper(palette, space, NoDither{}).remap(pixels, 16);
    ASSERT_TRUE(indices.has_value());
    for (int i = 0; i < 256; ++i) EXPECT_EQ((*indices)[i], i);
    palette.push_back({0, 1, 0, 255});
    EXPECT_FALSE(Remapper(palette, space, NoDither{}).remap(pixels, 16).has_value());
}

TEST(Remapper, EntriesMarkedUnusableAreNeverChosen) {
    const WorkingSpace space;
    const std::vector<Color> palette{{0, 0, 0, 0}, {128, 128, 128, 255}, {0, 0, 0, 0}};
    const std::vector<Color> pixels(64, Color{5, 5, 5, 255});
    for (Ditherer d : {Ditherer{NoDither{}}, Ditherer{OrderedDither{}}}) {
        const auto indices = Remapper(palette, space, d, {false, true, false}).remap(pixels, 8);
        ASSERT_TRUE(indices.has_value());
        for (std::uint8_t t : *indices) EXPECT_EQ(t, 1);
    }
}

TEST(Remapper, AnErrorMeasureLimitsTheOrderedPattern) {
    // A grey between black and white: unlimited, the pattern alternates the two entries.
    const WorkingSpace space;
    const std::vector<Color> palette{{0, 0, 0, 255}, {255, 255, 255, 255}};
    const std::vector<Color> pixels(16, Color{100, 100, 100, 255});
    const auto mixed = [](const std::vector<std::uint8_t>& indices) {
        return std::count(indices.begin(), indices.end(), 0) * std::count(indices.begin(), indices.end(), 1) > 0;
    };
    ASSERT_TRUE(mixed(*Remapper(palette, space, OrderedDither{}).remap(pixels, 4)));

    const struct Case {
        double black, white, bound;  // each entry's error for the grey
        bool dithered;
    } cases[] = {
        {1, 1, 1, false},  // the nearest entry is within the bound: no pattern
        {5, 5, 1, true},   // it misses the bound, the other entry is no worse
        {5, 6, 1, false},  // it misses the bound, the other entry is worse
    };
    for (const Case& c : cases) {
        OrderedDither limited;
        limited.error = [&](Color, std::size_t entry) { return entry == 0 ? c.black : c.white; };
        limited.bound = c.bound;
        const auto indices = Remapper(palette, space, limited).remap(pixels, 4);
        ASSERT_TRUE(indices.has_value());
        EXPECT_EQ(mixed(*indices), c.dithered) << c.black << " " << c.white << " " << c.bound;
        if (!c.dithered) {
            for (std::uint8_t t : *indices) EXPECT_EQ(t, 0);
        }
    }
}

}  // namespace
}  // namespace tintcut
