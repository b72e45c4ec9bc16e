#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <span>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lossy/png_codec.h"
#include "lossy/quantize.h"
#include "rgba_png.h"
#include "support/corpus.h"
#include "support/reference_decoder.h"

namespace minkpix::lossy {
namespace {

using tintcut::Color;

std::filesystem::path write_png(const std::string& name, const RgbaImage& image) {
    const auto path = std::filesystem::temp_directory_path() / ("lossy_test_" + std::to_string(std::random_device()()) + name);
    testing_support::write_file(path, rgba_png(image));
    return path;
}

RgbaImage decode_ok(const std::vector<std::uint8_t>& png) {
    auto decoded = decode_png(png);
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message());
    return decoded.ok() ? *decoded : RgbaImage{};
}

// The error of the written pixels `out` against the input `in`, computed here apart from the step's
// code and over every pixel: sRGB -> linear -> XYZ (D65) -> L*a*b*, CIE76 distance, a change of alpha
// weighing as the same share of L's range (0..255 against 0..100). Per input colour the worst
// pixel, then the 95th percentile (rank ceil(0.95 m), at least 1) of those. A pixel invisible in
// both images is not measured; every invisible input colour is one colour.
double delivered_error(std::span<const Color> in, std::span<const Color> out) {
    EXPECT_EQ(in.size(), out.size());
    const auto lab = [](Color c) {
        const auto linear = [](std::uint8_t v) {
            const double x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
        const double xyz[3] = {0.4124564 * r + 0.3575761 * g + 0.1804375 * b,
                               0.2126729 * r + 0.7151522 * g + 0.0721750 * b,
                               0.0193339 * r + 0.1191920 * g + 0.9503041 * b};
        const double white[3] = {0.95047, 1.0, 1.08883};
        double f[3];
        for (int k = 0; k < 3; ++k) {
            const double t = xyz[k] / white[k], d = 6.0 / 29.0;
            f[k] = t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
        }
        return std::array<double, 3>{116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
    };
    std::map<std::uint32_t, double> worst;
    for (std::size_t i = 0; i < std::min(in.size(), out.size()); ++i) {
        const Color p = in[i].a == 0 ? Color{} : in[i], q = out[i];
        if (p.a == 0 && q.a == 0) continue;
        const auto lp = lab(p), lq = lab(q);
        const double da = (p.a - q.a) * 100.0 / 255.0;
        const double e = std::sqrt((lp[0] - lq[0]) * (lp[0] - lq[0]) + (lp[1] - lq[1]) * (lp[1] - lq[1]) +
                                   (lp[2] - lq[2]) * (lp[2] - lq[2]) + da * da);
        double& w = worst[tintcut::pack(p)];
        w = std::max(w, e);
    }
    if (worst.empty()) return 0;
    std::vector<double> values;
    for (const auto& [colour, e] : worst) values.push_back(e);
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// Rounding apart (the step's Lab constants are the usual decimal ones), the two figures agree.
constexpr double kLabSlack = 1e-3;

TEST(RgbaToLab, KnownColours) {
    const Lab white = rgba_to_lab({255, 255, 255, 0});
    EXPECT_NEAR(white.l, 100.0, 1e-3);
    EXPECT_NEAR(white.a, 0.0, 1e-2);
    EXPECT_NEAR(white.b, 0.0, 1e-2);
    const Lab black = rgba_to_lab({0, 0, 0, 255});
    EXPECT_EQ(black.l, 0.0);
    const Lab red = rgba_to_lab({255, 0, 0, 255});
    EXPECT_NEAR(red.l, 53.24, 0.01);
    EXPECT_NEAR(red.a, 80.09, 0.01);
    EXPECT_NEAR(red.b, 67.20, 0.01);
}

TEST(Sample, StepGrowsWithTheImage) {
    struct Case {
        std::size_t pixels, step, count;
    };
    for (const Case c : {Case{1, 1, 1}, Case{99999, 1, 99999}, Case{100000, 2, 50000}, Case{150000, 3, 50000},
                         Case{150001, 3, 50001}}) {
        const std::vector<Color> pixels(c.pixels, Color{1, 2, 3, 4});
        const Sample sample = build_sample(pixels);
        EXPECT_EQ(sample.step, c.step) << c.pixels;
        EXPECT_EQ(sample.lab.size(), c.count) << c.pixels;
        EXPECT_EQ(sample.key.size(), c.count) << c.pixels;
    }
}

TEST(SampledError, TakesThe95thPercentileOverDistinctColours) {
    // m distinct sampled colours whose errors are 1, 2, ..., m (their Lab L against black pixels).
    struct Case {
        std::size_t m;
        double expected;
    };
    for (const Case c : {Case{1, 1}, Case{19, 19}, Case{20, 19}, Case{100, 95}, Case{256, 244}}) {
        Sample sample;
        for (std::size_t k = 0; k < c.m; ++k)
            sample.add({static_cast<std::uint8_t>(k), 0, 0, 255}, {static_cast<double>(c.m - k), 0, 0});
        // A second sample of the first colour with a smaller error: the larger one counts.
        sample.add(sample.key.front(), {0.5, 0, 0});
        const std::vector<Color> black(sample.key.size(), Color{0, 0, 0, 255});
        ErrorTable table;
        EXPECT_DOUBLE_EQ(sampled_error(sample, black, table), c.expected) << c.m;
    }
    ErrorTable table;
    EXPECT_EQ(sampled_error(Sample{}, {}, table), 0.0);
}

// A search that measures each distinct sampled colour once finds what measuring every sample
// finds: the same count, palette and error, on images with few and with many colours.
TEST(ChoosePalette, MeasuringByColourChangesNothing) {
    std::vector<Color> pixels;
    std::uint32_t state = 7;
    for (int i = 0; i < 40000; ++i) {
        state = state * 1664525u + 1013904223u;
        const auto v = static_cast<std::uint8_t>(state >> 24);
        // Runs of few colours, then noise: repeated colours and singletons both.
        pixels.push_back(i < 20000 ? Color{static_cast<std::uint8_t>(i / 500 * 6), 90, 200, 255}
                                   : Color{v, static_cast<std::uint8_t>(v / 2 + 40), static_cast<std::uint8_t>(i), 255});
    }
    const Sample by_colour = build_sample(pixels);
    ASSERT_TRUE(by_colour.lab_by_colour);
    ASSERT_LT(by_colour.groups(), by_colour.key.size());
    Sample every_sample = by_colour;
    every_sample.lab_by_colour = false;
    const tintcut::ColorHistogram histogram(pixels);
    for (double bound : {1.0, 4.0}) {
        ErrorTable t1, t2;
        const ChosenPalette a = choose_palette(histogram, by_colour, bound, t1);
        const ChosenPalette b = choose_palette(histogram, every_sample, bound, t2);
        EXPECT_EQ(a.count, b.count) << bound;
        EXPECT_EQ(a.palette.colors, b.palette.colors) << bound;
        EXPECT_EQ(a.error, b.error) << bound;
    }
    Sample mixed;
    mixed.add({1, 2, 3, 255}, {10, 0, 0});
    mixed.add({1, 2, 3, 255}, {11, 0, 0});
    EXPECT_FALSE(mixed.lab_by_colour);
}

TEST(SampledError, CountsAlphaChangesButNotWhatInvisiblePixelsHide) {
    struct Case {
        Color in, out;
        double expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 255}, {0, 0, 0, 0}, 100.0},  // a shape drawn in alpha alone
        {{0, 0, 0, 51}, {0, 0, 0, 0}, 20.0},
        {{255, 255, 255, 0}, {0, 0, 0, 0}, 0.0},          // what an invisible pixel hides does not count
        {{255, 255, 255, 0}, {255, 255, 255, 51}, 20.0},  // an invisible pixel that shows does
        {{10, 20, 30, 255}, {10, 20, 30, 255}, 0.0},
    };
    for (const Case& c : cases) {
        const Sample sample = build_sample(std::vector<Color>{c.in});
        ErrorTable table;
        EXPECT_NEAR(sampled_error(sample, std::vector<Color>{c.out}, table), c.expected, 1e-4);
    }
}

TEST(QuantizePng, ShapesDrawnInAlphaSurvive) {
    // One black colour whose shape lies in alpha alone, like a symbolic icon: one colour would
    // measure no error on R, G and B yet wipe the shape out.
    RgbaImage image{32, 32, {}};
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 32; ++x)
            image.pixels.push_back({0, 0, 0, static_cast<std::uint8_t>((x + y) * 4)});
    const auto path = write_png("alpha-shape.png", image);
    auto out = quantize_png_bytes(testing_support::read_file(path), 2.0, path.string());
    ASSERT_TRUE(out.ok()) << out.error().message();
    const RgbaImage decoded = decode_ok(out->png);
    EXPECT_LT(delivered_error(image.pixels, decoded.pixels), 10.0);
    std::filesystem::remove(path);
}

// The written pixels of a small image quantised in memory, decoded by the reference decoder.
struct Written {
    QuantizedPng result;
    std::vector<Color> pixels;
};

Written quantize_in_memory(const RgbaImage& image, double bound) {
    auto out = quantize_png_bytes(rgba_png(image), bound, "fixture.png");
    EXPECT_TRUE(out.ok()) << out.error().message();
    if (!out.ok()) return {};
    Written w{std::move(*out), {}};
    const auto decoded = testing_support::reference_decode(w.result.png);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return w;
    for (std::size_t i = 0; i < decoded->rgba.size(); i += 4)
        w.pixels.push_back({static_cast<std::uint8_t>(decoded->rgba[i] >> 8),
                            static_cast<std::uint8_t>(decoded->rgba[i + 1] >> 8),
                            static_cast<std::uint8_t>(decoded->rgba[i + 2] >> 8),
                            static_cast<std::uint8_t>(decoded->rgba[i + 3] >> 8)});
    return w;
}

RgbaImage half_opaque_white() {
    RgbaImage image{64, 64, {}};
    for (std::uint32_t i = 0; i < 64 * 64; ++i)
        image.pixels.push_back({255, 255, 255, static_cast<std::uint8_t>(i % 64 < 32 ? 255 : 127)});
    return image;
}

RgbaImage transparent_noise() {
    // One opaque colour beside a fully transparent half whose hidden R, G, B are noise.
    RgbaImage image{64, 64, {}};
    std::uint32_t state = 12345;
    for (std::uint32_t i = 0; i < 64 * 64; ++i) {
        state = state * 1664525u + 1013904223u;
        image.pixels.push_back(i % 64 < 32 ? Color{40, 90, 160, 255}
                                           : Color{static_cast<std::uint8_t>(state >> 24),
                                                   static_cast<std::uint8_t>(state >> 16),
                                                   static_cast<std::uint8_t>(state >> 8), 0});
    }
    return image;
}

RgbaImage opaque_colours(std::vector<Color> colours) {
    RgbaImage image{48, 40, {}};
    for (std::uint32_t i = 0; i < 48 * 40; ++i) image.pixels.push_back(colours[(i / 7 + i % 5) % colours.size()]);
    return image;
}

RgbaImage smooth_gradient() {
    RgbaImage image{96, 64, {}};
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 96; ++x)
            image.pixels.push_back({static_cast<std::uint8_t>(x / 2 + 60), static_cast<std::uint8_t>(y / 2 + 80),
                                    static_cast<std::uint8_t>(150 - (x + y) / 8), 255});
    return image;
}

// Every pixel keeps its alpha; invisible pixels may lose what they hid, and `exact` ones are
// returned unchanged; the written file meets the bound, and the step reports the error it has.
TEST(QuantizePng, KeepsAlphaExactColoursAndTheBound) {
    const struct Case {
        const char* name;
        RgbaImage image;
        std::vector<double> bounds;
        std::size_t colours;  // 0: any count below 256
        bool exact;
    } cases[] = {
        {"half-opaque white", half_opaque_white(), {5}, 2, true},
        {"transparent noise", transparent_noise(), {2, 5, 20}, 2, true},
        {"two opaque colours", opaque_colours({{200, 30, 30, 255}, {30, 60, 200, 255}}), {0.5, 2}, 2, true},
        {"three opaque colours, a bound nothing but exact meets",
         opaque_colours({{128, 128, 128, 255}, {30, 30, 30, 255}, {250, 240, 20, 255}}),
         {0.0001},
         3,
         true},
        {"uniform grey", opaque_colours({{128, 128, 128, 255}}), {1, 2}, 1, true},
        {"smooth gradient", smooth_gradient(), {2, 5}, 0, false},
    };
    for (const Case& c : cases) {
        for (double bound : c.bounds) {
            SCOPED_TRACE(std::string(c.name) + " at bound " + std::to_string(bound));
            const Written w = quantize_in_memory(c.image, bound);
            ASSERT_EQ(w.pixels.size(), c.image.pixels.size());
            if (c.colours) {
                EXPECT_EQ(w.result.colors, c.colours);
            } else {
                EXPECT_LT(w.result.count, 256u);
            }
            for (std::size_t i = 0; i < w.pixels.size(); ++i) {
                const Color in = c.image.pixels[i], out = w.pixels[i];
                ASSERT_EQ(out.a, in.a) << "pixel " << i;
                if (c.exact && in.a != 0) {
                    ASSERT_EQ(out, in) << "pixel " << i;
                }
            }
            // Every fixture is below the sample's size, so the step measured every pixel too.
            const double written = delivered_error(c.image.pixels, w.pixels);
            EXPECT_LE(written, bound + kLabSlack);
            EXPECT_NEAR(written, w.result.delta_e, kLabSlack);
            EXPECT_EQ(bound_note(w.result, bound), "");
        }
    }
}

TEST(BoundNote, NamesTheFigureReachedOnlyAboveTheBound) {
    // The note of a file written quantised, and of one kept lossless instead.
    const struct Case {
        std::size_t colors;
        double delta_e, bound;
        const char* note;
        const char* lossless;
    } cases[] = {
        {256, 6.23, 2, "256 colours, Delta E 6.2 above the bound 2",
         "lossless: 256 colours give Delta E 6.2, above the bound 2"},
        {251, 2.04, 2, "251 colours, Delta E 2.04 above the bound 2",
         "lossless: 251 colours give Delta E 2.04, above the bound 2"},
        {256, 1.5, 0.25, "256 colours, Delta E 1.5 above the bound 0.25",
         "lossless: 256 colours give Delta E 1.5, above the bound 0.25"},
        {256, 2, 2, "", ""},
        {40, 0.5, 2, "", ""},
    };
    for (const Case& c : cases) {
        QuantizedPng q;
        q.count = 256;
        q.colors = c.colors;
        q.delta_e = c.delta_e;
        EXPECT_EQ(bound_note(q, c.bound), c.note);
        EXPECT_EQ(lossless_instead_note(q, c.bound), c.lossless);
    }
}

TEST(QuantizePng, ReadFailuresNameThePath) {
    const auto corpus = testing_support::corpus_dir() / "png" / "broken";
    const std::string cases[] = {
        (corpus / "empty_zero_bytes.png").string(),
        (corpus / "jpeg_data_with_png_name.png").string(),
        (corpus / "truncated_mid_idat.png").string(),
        (corpus / "huge_ihdr_100000x100000_tiny_data.png").string(),
    };
    for (const std::string& path : cases) {
        auto out = quantize_png_bytes(testing_support::read_file(path), 2.0, path);
        ASSERT_FALSE(out.ok()) << path;
        EXPECT_EQ(out.error().kind(), ErrorKind::LossyRead) << out.error().message();
        EXPECT_EQ(out.error().details(), std::vector<std::string>{path});
        EXPECT_NE(out.error().cause(), nullptr);
    }
    auto huge = quantize_png_bytes(testing_support::read_file(cases[3]), 2.0, cases[3]);
    EXPECT_EQ(huge.error().category(), ErrorCategory::Limit) << huge.error().message();
}

// The lossy step reads with a decoder of its own; a damaged file must not slip through it where the
// engine refuses it (a bad CRC on the last IDAT chunk or on an ancillary chunk, no IEND), nor the
// other way round.
TEST(DecodePng, RefusesExactlyTheBrokenFilesTheEngineRefuses) {
    std::size_t refused = 0;
    for (const auto& path : testing_support::corpus_files("png/broken", ".png")) {
        SCOPED_TRACE(path.filename().string());
        const auto input = testing_support::read_file(path);
        const bool engine_reads = pressling::optimize_in_memory(input, pressling::level_options(0)).ok();
        const auto decoded = decode_png(input);
        EXPECT_EQ(decoded.ok(), engine_reads) << (decoded.ok() ? "" : decoded.error().message());
        refused += engine_reads ? 0 : 1;
    }
    EXPECT_GT(refused, 20u);
}

TEST(DecodePng, RefusesBuffersAboveTheLimit) {
    RgbaImage image{10, 10, std::vector<Color>(100, Color{1, 2, 3, 4})};
    const auto png = rgba_png(image);
    EXPECT_TRUE(decode_png(png, 400).ok());
    auto refused = decode_png(png, 399);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::ImageTooLarge);
}

// Every real-world PNG of moderate size goes through the lossy step at bound 2 to a valid PNG with
// the same dimensions and at most 256 colours, in which no opaque pixel became translucent and no
// invisible one visible, and which meets the bound wherever the search chose fewer than 256
// colours. (The benchmark covers the large ones too.)
TEST(QuantizePng, RealCorpusAtBoundTwo) {
    std::size_t done = 0;
    for (const auto& path : testing_support::corpus_files("png/real", ".png")) {
        SCOPED_TRACE(path.filename().string());
        const auto input = testing_support::read_file(path);
        auto original = testing_support::reference_decode(input);
        ASSERT_TRUE(original.has_value());
        if (std::uint64_t{original->width} * original->height > 300000) continue;
        auto out = quantize_png_bytes(input, 2.0, path.string());
        ASSERT_TRUE(out.ok()) << out.error().message();
        auto decoded = testing_support::reference_decode(out->png);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, original->width);
        EXPECT_EQ(decoded->height, original->height);
        tintcut::ColorTable<bool> colors;
        for (std::size_t i = 0; i < decoded->rgba.size(); i += 4)
            colors.find_or_insert({static_cast<std::uint8_t>(decoded->rgba[i] >> 8),
                                   static_cast<std::uint8_t>(decoded->rgba[i + 1] >> 8),
                                   static_cast<std::uint8_t>(decoded->rgba[i + 2] >> 8),
                                   static_cast<std::uint8_t>(decoded->rgba[i + 3] >> 8)});
        EXPECT_LE(colors.size(), 256u);
        for (std::size_t i = 3; i < original->rgba.size(); i += 4) {
            if (original->rgba[i] == 65535) {
                ASSERT_EQ(decoded->rgba[i], 65535) << "pixel " << i / 4;
            }
            if (original->rgba[i] == 0) {
                ASSERT_EQ(decoded->rgba[i], 0) << "pixel " << i / 4;
            }
        }
        if (out->count < 256) {
            const auto bytes = [](const testing_support::ReferencePixels& p) {
                std::vector<Color> colours;
                for (std::size_t i = 0; i < p.rgba.size(); i += 4)
                    colours.push_back({static_cast<std::uint8_t>(p.rgba[i] >> 8),
                                       static_cast<std::uint8_t>(p.rgba[i + 1] >> 8),
                                       static_cast<std::uint8_t>(p.rgba[i + 2] >> 8),
                                       static_cast<std::uint8_t>(p.rgba[i + 3] >> 8)});
                return colours;
            };
            EXPECT_LE(delivered_error(bytes(*original), bytes(*decoded)), 2.0 + kLabSlack);
        }
        ++done;
    }
    EXPECT_GT(done, 50u);
}

}  // namespace
}  // namespace minkpix::lossy
