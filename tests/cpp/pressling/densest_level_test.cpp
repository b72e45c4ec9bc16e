// The densest level: level 6's search with zopfli on its winner. Its output must decode to the
// input's pixels and never be longer than level 6's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <zopfli/zlib_container.h>
#include <zopfli/zopfli.h>

#include "pressling/deflate/zlib_codec.h"
#include "pressling/deflate/zopfli.h"
#include "pressling/one_shot_deflate.h"
#include "pressling/png_fixtures.h"
#include "pressling/pressling.h"
#include "support/corpus.h"
#include "support/reference_decoder.h"

namespace pressling {
namespace {

using testing_support::corpus_files;
using testing_support::read_file;
using testing_support::reference_decode;

// zopfli's own zlib container, the reference for the stream that the engine builds block by block.
Bytes zopfli_reference(const Bytes& data, ZopfliEffort effort) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = static_cast<int>(effort.iterations);
    options.blocksplittingmax = static_cast<int>(effort.max_blocks);
    options.binarytree = effort.match_tree ? 1 : 0;
    options.blocksplittingexhaustive = static_cast<int>(effort.exhaustive_split);
    unsigned char* out = nullptr;
    std::size_t size = 0;
    ZopfliZlibCompress(&options, data.data(), data.size(), &out, &size);
    Bytes stream(out, out + size);
    std::free(out);
    return stream;
}

TEST(ZopfliDeflate, TheSameStreamAsZopflisOwnContainerAcrossMasterBlocks) {
    Bytes gradient, long_noise;
    for (int k = 0; k < 5000; ++k) gradient.push_back(static_cast<std::uint8_t>(k * 7 / 13));
    std::uint32_t state = 7;
    for (int k = 0; k < 1100000; ++k) {  // past zopfli's first master block of a million bytes, which ends mid-byte
        state = state * 1664525u + 1013904223u;
        long_noise.push_back(static_cast<std::uint8_t>((k / 3) % 61 + (state >> 30)));
    }
    // A stored block pads to a byte boundary of the whole stream: incompressible bytes after a first
    // master block that ends mid-byte.
    Bytes then_random(1000000);
    for (std::size_t k = 0; k < then_random.size(); ++k) then_random[k] = static_cast<std::uint8_t>(k % 251 / 7);
    for (int k = 0; k < 300000; ++k) {
        state = state * 1664525u + 1013904223u;
        then_random.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    // Master blocks compressed side by side, the last first, join into the same bits.
    const BlockRunner side_by_side_last_first = [](std::size_t count, const std::function<void(std::size_t)>& task) {
        std::vector<std::thread> threads;
        for (std::size_t k = count; k-- > 0;) threads.emplace_back(task, k);
        for (std::thread& thread : threads) thread.join();
    };
    for (const Bytes& data : std::vector<Bytes>{{}, {42}, gradient, long_noise, then_random}) {
        const ZopfliEffort effort{.iterations = data.size() > 100000 ? 1u : 5u, .max_blocks = 15};
        const Bytes reference = zopfli_reference(data, effort);
        for (const BlockRunner& runner : {BlockRunner{}, side_by_side_last_first}) {
            const auto stream = zopfli_deflate(data, effort, nullptr, runner);
            ASSERT_TRUE(stream);
            EXPECT_EQ(*stream, reference) << data.size();
        }
        const auto inflated = inflate(reference, data.size());
        ASSERT_TRUE(inflated) << data.size();
        EXPECT_EQ(*inflated, data);
    }
    EXPECT_LT(zopfli_deflate(gradient, {.iterations = 5})->size(), deflate(gradient, 12, std::nullopt)->size());

    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(zopfli_deflate(gradient, {.iterations = 5}, &cancelled));
}

TEST(ZopfliDeflate, TheMatchTreeFindsTheClosestMatchesTheChainsFind) {
    // Where zopfli's hash chains are not cut short they find, for every length, the closest match;
    // the tree must find the very same, so both searches give the same stream. Each case stresses
    // one part of the tree: lines repeated a row apart (a match at every position, the longest ones
    // ending at the input's end), runs of one byte (strings equal over the longest length), two
    // symbols (many strings under one hash), inputs shorter than a match, and a window that the
    // second master block inherits from the first.
    Bytes rows, run(70000, 9), two_symbols, long_rows;
    std::uint32_t state = 11;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 301; ++x) rows.push_back(static_cast<std::uint8_t>(x * 3 + (y / 8) * 5 + (next() >> 31)));
    for (int k = 0; k < 20000; ++k) two_symbols.push_back((next() >> 28) < 3 ? 'b' : 'a');
    for (int k = 0; k < 1003000; ++k)
        long_rows.push_back(static_cast<std::uint8_t>((k % 997) / 4 + ((k / 997) % 17 == 0 ? next() >> 29 : 0)));
    const std::vector<Bytes> cases = {{},   {1}, {1, 2},      {7, 7, 7}, {1, 2, 3, 1, 2, 3, 1},
                                      rows, run, two_symbols, long_rows};
    for (const Bytes& data : cases) {
        SCOPED_TRACE(data.size());
        ZopfliEffort tree{.iterations = 2, .max_blocks = 15}, chains = tree;
        chains.match_tree = false;
        const auto by_tree = zopfli_deflate(data, tree), by_chains = zopfli_deflate(data, chains);
        ASSERT_TRUE(by_tree && by_chains);
        EXPECT_EQ(*by_tree, *by_chains);
        const auto inflated = inflate(*by_tree, data.size());
        ASSERT_TRUE(inflated);
        EXPECT_EQ(*inflated, data);
    }
}

TEST(ZopfliDeflate, TheBlockLimitIsZopflisAndLiftingItHelpsDataOfManyRegions) {
    // Thirty-two regions over alphabets of their own, each worth a Huffman code of its own.
    Bytes regions;
    std::uint32_t state = 3;
    for (int region = 0; region < 32; ++region) {
        const int base = (region * 37) % 200, span = 4 + region % 5 * 6;
        for (int k = 0; k < 800; ++k) {
            state = state * 1664525u + 1013904223u;
            regions.push_back(static_cast<std::uint8_t>(base + (state >> 8) % span));
        }
    }
    const ZopfliEffort limited{.iterations = 1, .max_blocks = 15}, unlimited{.iterations = 1, .max_blocks = 0};
    const auto few = zopfli_deflate(regions, limited), many = zopfli_deflate(regions, unlimited);
    ASSERT_TRUE(few && many);
    EXPECT_EQ(*many, zopfli_reference(regions, unlimited));
    EXPECT_LT(many->size(), few->size());
    const auto inflated = inflate(*many, regions.size());
    ASSERT_TRUE(inflated);
    EXPECT_EQ(*inflated, regions);
}

TEST(DensestLevel, PixelIdenticalAndNeverLongerThanLevelSix) {
    // Every pixel format of the suite (its "bas" files) and the real icons: zopfli takes tens of
    // milliseconds even on a tiny image, and seconds on a large one.
    std::vector<std::filesystem::path> files;
    for (const auto& path : corpus_files("png/suite", ".png"))
        if (path.filename().string().starts_with("bas")) files.push_back(path);
    for (const auto& path : corpus_files("png/real", ".png")) files.push_back(path);
    ASSERT_GE(files.size(), 20u) << "no corpus at " << testing_support::corpus_dir();

    std::uint64_t six_total = 0, seven_total = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes input = read_file(path);
        const auto expected = reference_decode(input);
        if (!expected) continue;  // the suite's deliberately broken files
        if (std::uint64_t{expected->width} * expected->height > 4096) continue;
        const auto six = optimize_in_memory(input, level_options(6));
        const auto seven = optimize_in_memory(input, level_options(kDensestLevel));
        ASSERT_TRUE(six && seven);
        EXPECT_LE(seven->bytes.size(), six->bytes.size());
        const auto decoded = reference_decode(seven->bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, *expected);
        six_total += six->bytes.size();
        seven_total += seven->bytes.size();
    }
    // Across many files zopfli must win somewhere, or the level does nothing.
    EXPECT_LT(seven_total, six_total);
}

// The output sizes of levels 6 and 7 on a real file, once level 7's output has decoded to the
// input's pixels.
struct SixAndSeven {
    std::size_t six = 0, seven = 0;
};
SixAndSeven six_and_seven(const char* name) {
    const Bytes input = read_file(testing_support::corpus_dir() / "png/real" / name);
    const auto six = optimize_in_memory(input, level_options(6));
    const auto seven = optimize_in_memory(input, level_options(kDensestLevel));
    EXPECT_TRUE(six && seven);
    if (!six || !seven) return {};
    const auto expected = reference_decode(input), decoded = reference_decode(seven->bytes);
    EXPECT_TRUE(expected && decoded);
    if (expected && decoded) {
        EXPECT_EQ(*decoded, *expected);
    }
    return {six->bytes.size(), seven->bytes.size()};
}

TEST(DensestLevel, NeverLongerThanLevelSixOnPhotographs) {
    // Photographs get few zopfli iterations for their size, and there libdeflate's top level on
    // level 6's finalists can pack the lines tighter than zopfli does: the densest level must keep
    // level 6's stream then.
    for (const char* name : {"gimphelp_taj-orig_photo_rgb_300.png", "skimage_astronaut_photo_rgb_512.png"}) {
        SCOPED_TRACE(name);
        const SixAndSeven sizes = six_and_seven(name);
        EXPECT_LE(sizes.seven, sizes.six);
    }
}

TEST(DensestLevel, NeverLongerThanLevelSixWhereLevelEightMisjudgesTheFilters) {
    // Level 8 sends filters away before the ranking at level 10. On this chessboard's few hundred
    // bytes its best filter is 14 % ahead of level 6's winner at level 12, and on this palette glow
    // it puts level 6's winner 5.8 % behind: both must stay in the ranking.
    for (const char* name :
         {"skimage_chessboard_rgb16_200.png", "debianbase_moonlight_glow_palette8_trns_iccp_504x502.png"}) {
        SCOPED_TRACE(name);
        const SixAndSeven sizes = six_and_seven(name);
        EXPECT_LE(sizes.seven, sizes.six);
    }
}

TEST(DensestLevel, APaletteImagesUnfilteredLinesWinThroughZopfli) {
    // Level 6 picks Sub on every line of this background, and zopfli packs those lines longer than
    // libdeflate did: only its unfiltered lines, run through zopfli as well, make level 7 shorter.
    const SixAndSeven sizes = six_and_seven("debianbase_spacefun_background_palette8_2048x1542.png");
    EXPECT_LT(sizes.seven, sizes.six);
}

TEST(DensestLevel, SeveralMasterBlocksJoinIntoTheWinningStreamOnAnyThreadCount) {
    // 1,101,000 bytes of lines: two of zopfli's master blocks, which more threads compress side by side.
    const std::uint32_t width = 1100, height = 1000;
    ImageHeader header{
        .width = width, .height = height, .color_type = ColorType::grayscale(), .bit_depth = BitDepth::Eight};
    Bytes pixels;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels.push_back(static_cast<std::uint8_t>((x / 16 * 7 + y / 16 * 13) & 0xFF));
    const Bytes input = fixtures::png_file({{"IHDR", fixtures::ihdr(width, height, 8, 0)},
                                            {"IDAT", fixtures::zlib(fixtures::unfiltered_stream(header, pixels))},
                                            {"IEND", {}}});
    const auto expected = reference_decode(input);
    ASSERT_TRUE(expected);

    OptimizeOptions options = level_options(kDensestLevel);
    const auto one = optimize_in_memory(input, options);
    ASSERT_TRUE(one);
    const auto decoded = reference_decode(one->bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, *expected);
    // zopfli's joined stream won over the best libdeflate stream of the same search.
    OptimizeOptions without_zopfli = options;
    without_zopfli.zopfli_candidates = 0;
    const auto libdeflate_only = optimize_in_memory(input, without_zopfli);
    ASSERT_TRUE(libdeflate_only);
    EXPECT_LT(one->bytes.size(), libdeflate_only->bytes.size());
    for (unsigned threads : {2u, 3u}) {
        options.threads = threads;
        const auto many = optimize_in_memory(input, options);
        ASSERT_TRUE(many);
        EXPECT_EQ(many->bytes, one->bytes) << threads << " threads";
    }
}

}  // namespace
}  // namespace pressling
