// The divisive quantiser and the conversion pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tintcut/histogram.h"
#include "tintcut/quantizer.h"
#include "tintcut/tintcut.h"

namespace tintcut {
namespace {

// The radix sort agrees with std::sort on (key, position), across the short-list cut-over, with
// negative keys, both zeros (equal), repeated keys and keys that share their high bytes.
TEST(SortKeys, OrdersAsStdSortDoes) {
    std::uint32_t state = 99;
    const auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };  // the high bits
    for (std::size_t n : {5u, 511u, 512u, 3000u}) {
        std::vector<SortKey> keys;
        for (std::uint32_t i = 0; i < n; ++i) {
            double key;
            switch (next() % 5) {
                case 0: key = (next() % 2) ? 0.0 : -0.0; break;
                case 1: key = static_cast<double>(next() % 7) - 3; break;  // few distinct values
                case 2: key = 1.0 + (next() % 1000) * 1e-15; break;        // only the low bytes differ
                default: key = (static_cast<double>(next()) - 8388608.0) / 1e3;
            }
            keys.push_back({key, i});
        }
        std::vector<SortKey> expected = keys, scratch;
        std::sort(expected.begin(), expected.end());
        sort_keys(keys, scratch);
        ASSERT_EQ(keys.size(), expected.size());
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_EQ(keys[k].position, expected[k].position) << "n " << n << ", at " << k;
        }
    }
}

TEST(Quantizer, RefinementInterval) {
    const std::pair<std::size_t, std::size_t> cases[] = {
        {2, 1},  {16, 1}, {17, 4}, {20, 4}, {21, 5},  {30, 5},    {31, 6},    {42, 6},
        {43, 7}, {56, 7}, {57, 8}, {64, 8}, {65, 65}, {100, 100}, {256, 256},
    };
    for (auto [count, interval] : cases) EXPECT_EQ(refinement_interval(count), interval) << count;
}

TEST(Quantizer, OneColourFillsTheRestWithEmptyClusters) {
    const WorkingSpace space;
    ColorHistogram histogram;
    histogram.add({200, 100, 50, 255}, 10);
    const std::vector<Color> palette = build_palette(histogram, space, 256);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(std::count(palette.begin(), palette.end(), Color{200, 100, 50, 255}), 1);
    EXPECT_EQ(std::count(palette.begin(), palette.end(), Color{0, 0, 0, 0}), 255);
}

TEST(Quantizer, StartsWithOneClusterPerAlphaClass) {
    const WorkingSpace space;
    ColorHistogram histogram;
    histogram.add({200, 100, 50, 255}, 10);
    histogram.add({200, 100, 50, 128}, 10);
    histogram.add({1, 2, 3, 0}, 10);
    histogram.add({4, 5, 6, 0}, 10);
    const Quantizer quantizer(histogram, space);
    ASSERT_EQ(quantizer.nodes().size(), 3u);
    for (const QuantizerNode& node : quantizer.nodes()) {
        ASSERT_EQ(node.colors.size(), 1u);  // both invisible colours are one
        EXPECT_EQ(node.colors[0].count, node.group == AlphaClass::Transparent ? 20u : 10u);
    }
    // Asked for one colour, the palette still has one entry per class.
    std::vector<Color> palette = build_palette(histogram, space, 1);
    std::sort(palette.begin(), palette.end(), [](Color x, Color y) { return x.a < y.a; });
    EXPECT_EQ(palette, (std::vector<Color>{{0, 0, 0, 0}, {200, 100, 50, 128}, {200, 100, 50, 255}}));
}

TEST(Quantizer, OneColourPaletteIsTheWeightedMean) {
    const WorkingSpace space;
    ColorHistogram histogram;
    histogram.add({255, 0, 0, 255}, 3);
    histogram.add({0, 0, 255, 255}, 1);
    const FloatColor mean = (space.to_working({255, 0, 0, 255}) * 3.0 + space.to_working({0, 0, 255, 255})) * 0.25;
    for (std::size_t count : {0u, 1u}) {
        const std::vector<Color> palette = build_palette(histogram, space, count);
        ASSERT_EQ(palette.size(), 1u);
        EXPECT_EQ(palette[0], space.from_working(mean));
    }
}

TEST(QuantizerNode, TwoColoursSplitOneAndOne) {
    const std::vector<WeightedColor> colors{{{0.1, 0.2, 0.3, 0.7}, 2}, {{0.6, 0.2, 0.1, 0.7}, 1}};
    const QuantizerNode node(colors);
    EXPECT_EQ(node.split_index, 1u);
    // The split removes all the variance: r contributes 2/3 * 0.5^2, b 2/3 * 0.2^2.
    EXPECT_NEAR(node.priority, (2.0 / 3.0) * (0.25 + 0.04), 1e-12);

    const QuantizerNode single(std::vector<WeightedColor>{{{0.1, 0.2, 0.3, 0.7}, 5}});
    EXPECT_EQ(single.split_index, 0u);
    EXPECT_EQ(single.priority, 0.0);
    const QuantizerNode empty(std::vector<WeightedColor>{});
    EXPECT_EQ(empty.mean, (FloatColor{}));
}

TEST(IndexImage, ImagesWithFewColoursComeBackUnchanged) {
    // Up to the requested count, every colour is its own entry: the uniform grey stays (128, 128,
    // 128), and invisible pixels become the one invisible colour whatever they hid.
    std::vector<Color> grey(30 * 20, Color{128, 128, 128, 255});
    std::vector<Color> mixed;
    for (int i = 0; i < 30 * 20; ++i)
        mixed.push_back(i % 3 == 0   ? Color{200, 30, 30, 255}
                        : i % 3 == 1 ? Color{30, 60, 200, 100}
                                     : Color{static_cast<std::uint8_t>(i), 7, 7, 0});
    for (const auto* pixels : {&grey, &mixed}) {
        for (std::size_t count : {3u, 256u}) {
            for (Ditherer d : {Ditherer{NoDither{}}, Ditherer{OrderedDither{}}}) {
                const IndexedPalette out = index_image(*pixels, 30, count, d);
                ASSERT_EQ(out.indices.size(), pixels->size());
                for (std::size_t i = 0; i < pixels->size(); ++i)
                    ASSERT_EQ(out.palette[out.indices[i]], visible_form((*pixels)[i])) << "pixel " << i;
            }
        }
    }
}

TEST(IndexImage, DitheringNeverChangesWhetherAPixelIsSeen) {
    // Opaque, translucent and invisible pixels side by side in gradients, at counts small enough to
    // make every cluster a compromise: no pixel crosses between fully opaque, translucent and
    // invisible, and the ditherer never moves alpha away from the nearest entry's.
    std::vector<Color> pixels;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const auto v = static_cast<std::uint8_t>(x * 5);
            const auto w = static_cast<std::uint8_t>(y * 5);
            const std::uint8_t alpha = x < 16 ? 255 : x < 32 ? static_cast<std::uint8_t>(250 - y * 5) : 0;
            pixels.push_back({v, w, static_cast<std::uint8_t>(255 - v), alpha});
        }
    for (std::size_t count : {1u, 3u, 8u, 40u}) {
        const IndexedPalette plain = index_image(pixels, 48, count, NoDither{});
        const IndexedPalette dithered = index_image(pixels, 48, count, OrderedDither{});
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const Color in = pixels[i], out = dithered.palette[dithered.indices[i]];
            ASSERT_EQ(alpha_class(out), alpha_class(in)) << "count " << count << " pixel " << i;
            ASSERT_EQ(out.a, plain.palette[plain.indices[i]].a) << "count " << count << " pixel " << i;
        }
    }
}

TEST(IndexImage, OpaqueClustersStayOpaque) {
    // A mean of opaque colours must come back with an alpha of 255, not 254.
    std::vector<Color> pixels;
    for (int i = 0; i < 40 * 40; ++i)
        pixels.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 3),
                          static_cast<std::uint8_t>(i / 7), 255});
    for (std::size_t count : {1u, 5u, 40u, 256u}) {
        const IndexedPalette out = index_image(pixels, 40, count, OrderedDither{});
        for (std::uint8_t t : out.indices) ASSERT_EQ(out.palette[t].a, 255) << count;
    }
}

TEST(IndexImage, QuantizesAGradientToTheRequestedCount) {
    std::vector<Color> pixels;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            pixels.push_back({static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                              static_cast<std::uint8_t>((x + y) * 2), static_cast<std::uint8_t>(255 - x)});
    for (std::size_t count : {1u, 2u, 20u, 100u, 256u, 1000u}) {
        const IndexedPalette out = index_image(pixels, 64, count, OrderedDither{});
        // One entry at least for the opaque column and one for the translucent rest.
        EXPECT_EQ(out.palette.size(), std::max<std::size_t>(std::min<std::size_t>(count, 256), 2));
        EXPECT_EQ(out.indices.size(), pixels.size());
        for (std::uint8_t t : out.indices) ASSERT_LT(t, out.palette.size());
    }
}

}  // namespace
}  // namespace tintcut
