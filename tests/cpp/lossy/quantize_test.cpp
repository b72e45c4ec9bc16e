#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "lossy/png_codec.h"
#include "lossy/quantize.h"
#include "support/corpus.h"
#include "support/reference_decoder.h"

namespace minkpix {
namespace {

using tintcut::Color;

std::filesystem::path write_png(const std::string& name, const RgbaImage& image) {
    auto encoded = encode_png(image);
    EXPECT_TRUE(encoded.ok());
    const auto path = std::filesystem::temp_directory_path() / ("lossy_test_" + std::to_string(::getpid()) + name);
    testing_support::write_file(path, *encoded);
    return path;
}

RgbaImage decode_ok(const std::vector<std::uint8_t>& png) {
    auto decoded = decode_png(png);
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message());
    return decoded.ok() ? *decoded : RgbaImage{};
}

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
        for (std::size_t k = 0; k < c.m; ++k) {
            sample.key.push_back({static_cast<std::uint8_t>(k), 0, 0, 255});
            sample.lab.push_back({static_cast<double>(c.m - k), 0, 0});
        }
        // A second sample of the first colour with a smaller error: the larger one counts.
        sample.key.push_back(sample.key.front());
        sample.lab.push_back({0.5, 0, 0});
        const std::vector<Color> black(sample.key.size(), Color{0, 0, 0, 255});
        ErrorTable table;
        EXPECT_DOUBLE_EQ(sampled_error(sample, black, table), c.expected) << c.m;
    }
    ErrorTable table;
    EXPECT_EQ(sampled_error(Sample{}, {}, table), 0.0);
}

TEST(SampledError, CountsAlphaChangesAndTransparentColourChanges) {
    struct Case {
        Color in, out;
        double expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 255}, {0, 0, 0, 0}, 100.0},  // a shape drawn in alpha alone
        {{0, 0, 0, 51}, {0, 0, 0, 0}, 20.0},
        {{255, 255, 255, 0}, {0, 0, 0, 0}, 100.0},  // transparent: its R, G, B still count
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
    auto out = quantize_png(path.string(), 2.0);
    ASSERT_TRUE(out.ok()) << out.error().message();
    const RgbaImage decoded = decode_ok(*out);
    ErrorTable table;
    const double error = sampled_error(build_sample(image.pixels), decoded.pixels, table);
    EXPECT_LT(error, 10.0);
    std::filesystem::remove(path);
}

TEST(ChooseColorCount, UniformGreyAgainstBoundsOneAndTwo) {
    const std::vector<Color> grey(40 * 30, Color{128, 128, 128, 255});
    const Sample sample = build_sample(grey);
    ErrorTable table;
    const std::vector<Color> q = quantize_pixels(grey, 256);
    for (Color c : q) ASSERT_EQ(c, (Color{132, 132, 132, 255}));
    EXPECT_NEAR(sampled_error(sample, q, table), 1.563, 1e-3);
    EXPECT_EQ(choose_color_count(grey, sample, 2.0, table), 1u);
    EXPECT_EQ(choose_color_count(grey, sample, 1.0, table), 256u);
}

TEST(QuantizePng, UniformGreyComesOutAsItsRoundTripAtEitherBound) {
    // At bound 1 the count is 256 and 255 palette entries are empty clusters; none of them may show
    // up as a transparent black pixel in the opaque output.
    RgbaImage image{40, 30, std::vector<Color>(40 * 30, Color{128, 128, 128, 255})};
    const auto path = write_png("grey.png", image);
    for (double bound : {2.0, 1.0}) {
        auto out = quantize_png(path.string(), bound);
        ASSERT_TRUE(out.ok()) << out.error().message();
        const RgbaImage decoded = decode_ok(*out);
        ASSERT_EQ(decoded.width, 40u);
        ASSERT_EQ(decoded.height, 30u);
        for (Color c : decoded.pixels) ASSERT_EQ(c, (Color{132, 132, 132, 255})) << "bound " << bound;
    }
    std::filesystem::remove(path);
}

TEST(QuantizePng, OpaqueImagesGainNoTransparentPixels) {
    // A few opaque colours with a bound too tight for even 256 colours: the final quantisation asks
    // for far more colours than the image has.
    RgbaImage image{64, 48, {}};
    for (std::uint32_t i = 0; i < 64 * 48; ++i)
        image.pixels.push_back(i % 3 == 0   ? Color{128, 128, 128, 255}
                               : i % 3 == 1 ? Color{30, 30, 30, 255}
                                            : Color{250, 240, 20, 255});
    const auto path = write_png("opaque.png", image);
    auto out = quantize_png(path.string(), 0.0001);
    ASSERT_TRUE(out.ok()) << out.error().message();
    for (Color c : decode_ok(*out).pixels) ASSERT_EQ(c.a, 255);
    std::filesystem::remove(path);
}

TEST(QuantizePng, ReadFailuresNameThePath) {
    const auto corpus = testing_support::corpus_dir() / "png" / "broken";
    const std::string cases[] = {
        "/nonexistent/dir/missing.png",
        (corpus / "empty_zero_bytes.png").string(),
        (corpus / "jpeg_data_with_png_name.png").string(),
        (corpus / "truncated_mid_idat.png").string(),
        (corpus / "huge_ihdr_100000x100000_tiny_data.png").string(),
    };
    for (const std::string& path : cases) {
        auto out = quantize_png(path, 2.0);
        ASSERT_FALSE(out.ok()) << path;
        EXPECT_EQ(out.error().kind(), ErrorKind::LossyRead) << out.error().message();
        EXPECT_EQ(out.error().details(), std::vector<std::string>{path});
        EXPECT_NE(out.error().cause(), nullptr);
    }
    auto huge = quantize_png(cases[4], 2.0);
    EXPECT_EQ(huge.error().category(), ErrorCategory::Limit) << huge.error().message();
}

TEST(DecodePng, RefusesBuffersAboveTheLimit) {
    RgbaImage image{10, 10, std::vector<Color>(100, Color{1, 2, 3, 4})};
    auto png = encode_png(image);
    ASSERT_TRUE(png.ok());
    EXPECT_TRUE(decode_png(*png, 400).ok());
    auto refused = decode_png(*png, 399);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::ImageTooLarge);
}

// Every real-world PNG of moderate size goes through the lossy step to a valid PNG with the same
// dimensions and at most 256 colours. (The benchmark covers the large ones too.)
TEST(QuantizePng, RealCorpusAtBoundTwo) {
    std::size_t done = 0;
    for (const auto& path : testing_support::corpus_files("png/real", ".png")) {
        const auto input = testing_support::read_file(path);
        auto original = testing_support::reference_decode(input);
        ASSERT_TRUE(original.has_value()) << path;
        if (std::uint64_t{original->width} * original->height > 300000) continue;
        auto out = quantize_png(path.string(), 2.0);
        ASSERT_TRUE(out.ok()) << out.error().message();
        auto decoded = testing_support::reference_decode(*out);
        ASSERT_TRUE(decoded.has_value()) << path;
        EXPECT_EQ(decoded->width, original->width);
        EXPECT_EQ(decoded->height, original->height);
        tintcut::ColorTable<bool> colors;
        for (std::size_t i = 0; i < decoded->rgba.size(); i += 4)
            colors.find_or_insert({static_cast<std::uint8_t>(decoded->rgba[i] >> 8),
                                   static_cast<std::uint8_t>(decoded->rgba[i + 1] >> 8),
                                   static_cast<std::uint8_t>(decoded->rgba[i + 2] >> 8),
                                   static_cast<std::uint8_t>(decoded->rgba[i + 3] >> 8)});
        EXPECT_LE(colors.size(), 256u) << path;
        // An opaque input stays opaque.
        bool opaque = true;
        for (std::size_t i = 3; i < original->rgba.size() && opaque; i += 4) opaque = original->rgba[i] == 65535;
        if (opaque) {
            for (std::size_t i = 3; i < decoded->rgba.size(); i += 4) ASSERT_EQ(decoded->rgba[i], 65535) << path;
        }
        ++done;
    }
    EXPECT_GT(done, 50u);
}

}  // namespace
}  // namespace minkpix
