// The JPEG targets: the similarity measure against values scikit-image's structural_similarity gave
// (defaults, uint8 input) for the same planes, and the quality searches against a scan of every
// quality, which the bisection must agree with while encoding far fewer times.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"
#include "jpeg/luma.h"
#include "jpeg/ssim.h"
#include "jpeg/target.h"
#include "support/corpus.h"

namespace minkpix::jpeg {
namespace {

using testing_support::read_file;

std::vector<std::uint8_t> corpus_jpeg(const std::string& name) {
    return read_file(testing_support::corpus_dir() / "jpeg" / name);
}

// A deterministic plane both this test and the reference script can make: a gradient with noise from
// the C library's classic linear congruential generator.
std::vector<std::uint8_t> lcg_plane(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < out.size(); ++i) {
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        out[i] = static_cast<std::uint8_t>(((i % width) * 3 + (i / width) * 2 + ((x >> 16) % 41)) % 256);
    }
    return out;
}

TEST(LumaSsim, AgreesWithScikitImageOnSyntheticPlanes) {
    // structural_similarity(plane(w, h, 1), plane(w, h, 2)) in scikit-image 0.19.3.
    struct Case {
        std::uint32_t width, height;
        double expected;
    };
    for (const Case& c : {Case{31, 17, 0.3819902621}, Case{7, 7, 0.1289010818}, Case{64, 9, 0.3950185148}}) {
        const auto a = lcg_plane(c.width, c.height, 1), b = lcg_plane(c.width, c.height, 2);
        const auto ssim = luma_ssim({a, c.width, c.height}, {b, c.width, c.height});
        ASSERT_TRUE(ssim.has_value());
        EXPECT_NEAR(*ssim, c.expected, 1e-9) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(*luma_ssim({a, c.width, c.height}, {a, c.width, c.height}), 1.0);
    }
}

TEST(LumaSsim, AgreesWithScikitImageOnDecodedCorpusFiles) {
    // The reference lumas are Pillow's grey decode (draft mode "L": the decoder's own Y channel).
    struct Case {
        const char* original;
        const char* other;
        double expected;
    };
    const Case cases[] = {
        {"goimage_video-001_baseline_444.jpg", "goimage_video-001_progressive_420_q50.jpg", 0.9249359077},
        {"goimage_video-001_baseline_444.jpg", "goimage_video-001_rgb_no_ycc_adobe.jpg", 0.8893899705},
        {"goimage_video-005_grayscale.jpg", "goimage_video-005_grayscale_progressive.jpg", 0.9517458930},
        {"mozjpeg_testorig_baseline.jpg", "mozjpeg_testimgint_baseline.jpg", 0.9994559645},
    };
    for (const Case& c : cases) {
        auto a = read_luma(corpus_jpeg(c.original));
        auto b = read_luma(corpus_jpeg(c.other));
        ASSERT_TRUE(a.ok() && a->has_value() && b.ok() && b->has_value()) << c.other;
        const auto ssim = luma_ssim((*a)->view(), (*b)->view());
        ASSERT_TRUE(ssim.has_value());
        // The bound the measure promises is 0.002; the same planes give the same sums.
        EXPECT_NEAR(*ssim, c.expected, 1e-6) << c.other;
    }
}

TEST(LumaSsim, RefusesPlanesOfDifferentSizesAndCmykHasNoLuma) {
    const auto a = lcg_plane(8, 8, 1);
    EXPECT_FALSE(luma_ssim({a, 8, 8}, {a, 16, 4}).has_value());
    EXPECT_FALSE(luma_ssim({a, 8, 8}, {std::span(a).first(60), 8, 8}).has_value());
    auto cmyk = read_luma(corpus_jpeg("goimage_video-001_cmyk_adobe.jpg"));
    ASSERT_TRUE(cmyk.ok());
    EXPECT_FALSE(cmyk->has_value());
}

// Every quality from `low` to `top`, encoded: what a search without bisection would find.
struct Scan {
    std::vector<std::size_t> size;  // by quality
    std::vector<double> ssim;
};

Scan scan(const std::vector<std::uint8_t>& jpeg, int low, int top) {
    Scan s;
    s.size.assign(top + 1, 0);
    s.ssim.assign(top + 1, 0.0);
    auto original = read_luma(jpeg);
    for (int q = low; q <= top; ++q) {
        auto encoded = reencode_jpeg(jpeg, q);
        EXPECT_TRUE(encoded.ok());
        s.size[q] = encoded->bytes().size();
        auto luma = read_luma(encoded->bytes());
        s.ssim[q] = *luma_ssim((*original)->view(), (*luma)->view());
    }
    return s;
}

TEST(JpegTargetSearch, FindsWhatAScanOfEveryQualityFindsWithFewEncodes) {
    const auto jpeg = corpus_jpeg("mpl_grace_hopper_photo.jpg");
    const int low = 40, top = 80;
    const Scan s = scan(jpeg, low, top);
    // Bisection halves 40 qualities at each step: the two ends and at most six more.
    const int most_encodes = 2 + 6;

    for (double fraction : {1.5, 0.8, 0.6, 0.3}) {
        JpegTarget target;
        target.min_quality = low;
        target.max_size = static_cast<std::uint64_t>(s.size[top] * fraction);
        auto found = search_jpeg_quality(jpeg, top, target, StripPolicy::All);
        ASSERT_TRUE(found.ok());
        int expected = 0;  // the highest quality that fits; none when even the lowest does not
        for (int q = low; q <= top; ++q)
            if (s.size[q] <= target.max_size) expected = q;
        EXPECT_EQ(found->reached, expected != 0) << fraction;
        EXPECT_EQ(found->quality, expected != 0 ? expected : low) << fraction;
        ASSERT_TRUE(found->encoded.has_value());
        EXPECT_EQ(found->encoded->bytes().size(), s.size[found->quality]) << fraction;
        EXPECT_LE(found->encodes, fraction >= 1 ? 1 : most_encodes) << fraction;
    }

    for (double bound : {0.90, 0.95, 0.97, 0.999}) {
        JpegTarget target;
        target.min_quality = low;
        target.min_ssim = bound;
        auto found = search_jpeg_quality(jpeg, top, target, StripPolicy::All);
        ASSERT_TRUE(found.ok());
        int expected = 0;  // the lowest quality that keeps the bound
        for (int q = top; q >= low; --q)
            if (s.ssim[q] >= bound) expected = q;
        EXPECT_EQ(found->reached, expected != 0) << bound;
        EXPECT_EQ(found->encoded.has_value(), expected != 0) << bound;
        if (expected != 0) {
            EXPECT_EQ(found->quality, expected) << bound;
            EXPECT_DOUBLE_EQ(found->ssim, s.ssim[expected]) << bound;
        }
        EXPECT_LE(found->encodes, most_encodes) << bound;
    }
}

TEST(JpegTargetSearch, NotesNameTheQualityAndTheTarget) {
    TargetSearch fitted;
    fitted.quality = 62;
    fitted.reached = true;
    JpegTarget size;
    size.max_size = 150 * 1024;
    EXPECT_EQ(target_note(fitted, size), "re-encoded at quality 62 to fit 150 KB");
    size.max_size = 1536 * 1024;
    EXPECT_EQ(target_note(fitted, size), "re-encoded at quality 62 to fit 1.5 MB");
    // Fitting at the first, highest quality: re-encoded for the quality, not to fit.
    fitted.at_ceiling = true;
    EXPECT_EQ(target_note(fitted, size), "re-encoded at quality 62, fits 1.5 MB");
    fitted.at_ceiling = false;
    JpegTarget similar;
    similar.min_ssim = 0.98;
    fitted.ssim = 0.98312;
    EXPECT_EQ(target_note(fitted, similar), "re-encoded at quality 62 for SSIM 0.9831 (at least 0.98)");
}

}  // namespace
}  // namespace minkpix::jpeg
