// Every reduction over real files nobody here made: whatever a transform or the reduction sequence
// gives shows the same pixels as the file (judged against libspng's decoding of the file), and with
// alpha cleaning only the colour under fully transparent pixels may differ.
#include <gtest/gtest.h>

#include <functional>

#include "pressling/deflate/zlib_codec.h"
#include "pressling/interlace.h"
#include "pressling/one_shot_deflate.h"
#include "pressling/png/png.h"
#include "pressling/png/scan_lines.h"
#include "pressling/reduction/alpha.h"
#include "pressling/reduction/bit_depth.h"
#include "pressling/reduction/color.h"
#include "pressling/reduction/palette.h"
#include "pressling/reduction/sequence.h"
#include "reduction_fixtures.h"
#include "support/corpus.h"

namespace pressling {
namespace {

using testing_support::ReferencePixels;
using testing_support::same_pixels;

// One reduction under test. An empty optional from `apply` means it has nothing to give for that
// image, and the loops below skip it. `cleans_alpha` selects the comparison: if it is false, a
// change of colour under a transparent pixel counts as a failure.
struct Transform {
    const char* name;
    bool cleans_alpha;
    std::function<std::optional<ImagePtr>(const RawImage&)> apply;
};

const std::vector<Transform>& transforms() {
    // Built on the first call and shared by both loops. The lambdas fix the extra arguments so
    // that every entry fits the one-argument signature. A reduction with a cleaning switch is
    // listed once per setting, and its `cleans_alpha` must match the value passed.
    static const std::vector<Transform> all = {
        {"deinterlace", false, deinterlace},
        {"zero_transparent_pixels", true, zero_transparent_pixels},
        {"narrow_16_to_8", false, narrow_16_to_8},
        {"rgb_to_grey", false, rgb_to_grey},
        {"widen_to_8_bits", false, widen_to_8_bits},
        {"pack_below_8_bits", false, pack_below_8_bits},
        {"strip_alpha", false, [](const RawImage& i) { return strip_alpha(i, false); }},
        {"strip_alpha clean", true, [](const RawImage& i) { return strip_alpha(i, true); }},
        {"palette_to_channels", false, [](const RawImage& i) { return palette_to_channels(i, false, true); }},
        {"palette_to_channels clean", true, [](const RawImage& i) { return palette_to_channels(i, true, true); }},
        {"channels_to_palette", false, [](const RawImage& i) { return channels_to_palette(i, true); }},
        {"shrink_palette", false, [](const RawImage& i) { return shrink_palette(i, false); }},
        {"shrink_palette clean", true, [](const RawImage& i) { return shrink_palette(i, true); }},
        {"luma_sort", false, luma_sort},
        {"battiato_sort", false, battiato_sort},
        {"mzeng_sort", false, mzeng_sort},
    };
    return all;
}

// The image written as a PNG (filter None) and decoded by libspng, independently of the test helper.
std::optional<ReferencePixels> decode_written(const RawImage& image) {
    Bytes filtered;
    ScanLines lines(image.header, image.data, false);
    while (auto line = lines.next()) {
        // PNG wants a filter type byte before each scan line, in interlaced images before each
        // line of each pass. Type 0 leaves the bytes as they are, so the line can be copied
        // unchanged.
        filtered.push_back(0);
        filtered.insert(filtered.end(), line->data.begin(), line->data.end());
    }
    // Filter None and a low level are enough here, because the pixels are compared and the size is
    // not. A failed compression gives an empty result, which the caller asserts on.
    auto stream = deflate(filtered, 1, std::nullopt);
    if (!stream.ok()) return std::nullopt;
    return testing_support::reference_decode(write_png(image, *stream));
}

class ReductionCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(ReductionCorpus, EveryResultShowsTheFilesPixels) {
    const auto files = testing_support::corpus_files(GetParam(), ".png");
    ASSERT_FALSE(files.empty());
    // The second check compresses and decodes every result again, so it runs for the suite
    // directory and not for the other one.
    const bool small_files = std::string(GetParam()) == "png/suite";
    std::size_t checked = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes file = testing_support::read_file(path);
        auto parsed = read_png(file);
        if (!parsed.ok()) continue;  // what the reader rejects is its own tests' concern
        const ImagePtr input = parsed->raw;
        const auto reference = testing_support::reference_decode(file);
        ASSERT_TRUE(reference);
        // Later comparisons rest on `expand_rgba16`, so it is first held against the reference on
        // the untouched file. Otherwise a mistake in the helper would look like a mistake in a
        // reduction.
        ASSERT_TRUE(same_pixels(testing::expand_rgba16(*input), *reference)) << "the test's own expansion disagrees";

        // An ASSERT in here leaves just the lambda, so the loops carry on with the next result
        // after a failure.
        const auto check = [&](const ImagePtr& image, bool cleaned, const std::string& what) {
            ++checked;
            EXPECT_TRUE(same_pixels(testing::expand_rgba16(*image), *reference, cleaned)) << what;
            if (small_files) {
                const auto decoded = decode_written(*image);
                ASSERT_TRUE(decoded) << what;
                EXPECT_TRUE(same_pixels(*decoded, *reference, cleaned)) << what;
            }
        };

        // Every transform on the file's image and, one step further, on each of its results.
        std::vector<std::pair<ImagePtr, bool>> sources = {{input, false}};
        for (const Transform& t : transforms()) {
            if (auto r = t.apply(*input)) {
                check(*r, t.cleans_alpha, t.name);
                sources.emplace_back(*r, t.cleans_alpha);
            }
        }
        // Starts at 1 because source 0 is the file's own image, done above. Nothing is added to
        // `sources` here, so chains stop at two steps: with 16 transforms, at most 16 + 16 x 16 =
        // 272 results per file.
        for (std::size_t s = 1; s < sources.size(); ++s) {
            for (const Transform& t : transforms())
                if (auto r = t.apply(*sources[s].first))
                    check(*r, sources[s].second || t.cleans_alpha, std::string("then ") + t.name);
        }

        // The whole sequence, quick and thorough, with and without alpha cleaning.
        for (std::uint8_t level : {2, 6}) {
            for (bool clean : {false, true}) {
                OptimizeOptions options = preset_options(level);
                // Set after the preset, so both settings run whatever the preset chose.
                options.clean_alpha = clean;
                const std::string what = "sequence level " + std::to_string(level) + (clean ? " clean" : "");
                // The callback sees each proposal as it is made, and the returned baseline is
                // checked separately below. Proposals must not be interlaced; the baseline is held
                // to its pixels alone.
                const ImagePtr baseline = run_reductions(input, options, [&](const ImagePtr& proposed) {
                    EXPECT_FALSE(proposed->header.interlaced);
                    check(proposed, clean, what + " proposal");
                });
                check(baseline, clean, what + " baseline");
            }
        }
    }
    // Each file that is read adds at least its four baselines, two levels by two cleaning
    // settings. If the reader rejected every file, the loop would compare nothing and this would
    // fail.
    EXPECT_GT(checked, files.size());
}

// Test names may not contain a slash, so the first four characters, "png/", are cut off, leaving
// "suite" and "real". A new directory needs the same prefix.
INSTANTIATE_TEST_SUITE_P(Corpus, ReductionCorpus, ::testing::Values("png/suite", "png/real"),
                         [](const auto& info) { return std::string(info.param).substr(4); });

}  // namespace
}  // namespace pressling
