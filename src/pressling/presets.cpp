#include "pressling/pressling.h"

namespace pressling {
namespace {

// How many filters of a thorough level's cheap ranking get the final compression at most: those close
// to the ranking's best. Over the benchmark's mid-sized real files 2, 3 and 6 finalists gave the same
// bytes, and each costs a compression at libdeflate's slowest level (pressling_bench with
// PRESSLING_FINALISTS measures other counts; 0 compresses every filter at the final level).
constexpr std::uint8_t kThoroughFinalists = 3;

// libdeflate's levels for the stream that is written: 10 for the default level's speed, 11 about
// 1 % smaller for half as much time again, 12 smaller still for the thorough levels
// (bench/REPORT.md).
constexpr std::uint8_t kDefaultFinalLevel = 10;
constexpr std::uint8_t kThoroughFinalLevel = 11;
constexpr std::uint8_t kTopFinalLevel = 12;
// The default level's final stream searches matches as level 11 does (depth 100, nice length 150)
// under level 10's two parsing passes. Over the benchmark's real files that gave 0.9 % fewer bytes
// than level 10's own search for about a fifth more time of the whole level, where level 11 took half
// as much again: level 10 stops at matches half as long, which costs most on drawings and screenshots
// (bench/REPORT.md).
constexpr std::uint16_t kDefaultSearchDepth = 100;
constexpr std::uint16_t kDefaultNiceLength = 150;

// The middle level: the default level's search with its trials' streams at libdeflate 7 kept as the
// candidates' own, then the engine's optimal encoder on the winner, up to this many parsing passes.
// Over the benchmark's small real files that gave 2.4 % fewer bytes than the default level for
// under three times its time, and 1.2 % fewer than the four pair and trial filters at libdeflate 11
// in two thirds of their time (bench/REPORT.md); passes are cheap beside the match search,
// and most blocks stop before the last.
constexpr std::uint8_t kMiddleRankingLevel = 7;
constexpr std::uint8_t kMiddleOptimalPasses = 10;

// The palette orders proposed beside the brightness order. Each costs two cheap trials per indexed
// image; the default level leaves out the two that bought least there, the colour walk also the one
// that cost most time.
const std::vector<PaletteSort> kQuickPaletteSorts = {PaletteSort::FirstUse, PaletteSort::Adjacency,
                                                     PaletteSort::AdjacencyGrowth};
const std::vector<PaletteSort> kThoroughPaletteSorts = {PaletteSort::Frequency, PaletteSort::ColourWalk,
                                                        PaletteSort::FirstUse, PaletteSort::Adjacency,
                                                        PaletteSort::AdjacencyGrowth};

}  // namespace

OptimizeOptions preset_options(std::uint8_t level) {
    OptimizeOptions options;
    options.filter_set = {LineFilter::None, LineFilter::Sub, LineFilter::ByteEntropy, LineFilter::FewestPairs};
    options.deflate_level = kDefaultFinalLevel;

    // Level 4 trades the cheap strategies for the pair-based and trial ones.
    const auto thorough_pair_filters = [&options] {
        options.deflate_level = kThoroughFinalLevel;
        options.quick_evaluation = false;
        options.palette_sorts = kThoroughPaletteSorts;
        options.filter_set = {LineFilter::None, LineFilter::FewestPairs, LineFilter::PairEntropy,
                              LineFilter::TrialDeflate};
    };
    // Levels 5 and 6 keep the base filters and add to them.
    const auto thorough_all_filters = [&options] {
        options.quick_evaluation = false;
        for (LineFilter id :
             {LineFilter::Up, LineFilter::SmallestMagnitude, LineFilter::PairEntropy, LineFilter::TrialDeflate})
            options.filter_set.insert(id);
        options.deflate_level = kTopFinalLevel;
        options.finalists = kThoroughFinalists;
        options.palette_sorts = kThoroughPaletteSorts;
    };

    switch (level) {
        case 0:
            options.filter_set = {};
            options.deflate_level = 5;
            break;
        case 1:
            options.filter_set = {};
            options.deflate_level = 10;
            break;
        case 2:
            options.palette_sorts = kQuickPaletteSorts;
            options.search_depth = kDefaultSearchDepth;
            options.nice_length = kDefaultNiceLength;
            break;
        case 3:
            options.palette_sorts = kQuickPaletteSorts;
            options.deflate_level = kMiddleRankingLevel;
            options.optimal_passes = kMiddleOptimalPasses;
            break;
        case 4:
            thorough_pair_filters();
            // Level 12 only on the filters that come close at level 10: as dense as 12 on every
            // filter over the mid-sized real files, in less time.
            options.deflate_level = kTopFinalLevel;
            options.finalists = kThoroughFinalists;
            break;
        case 5: thorough_all_filters(); break;
        default:
            options.filter_set.insert(LineFilter::Average);
            options.filter_set.insert(LineFilter::Paeth);
            thorough_all_filters();
            break;
    }
    return options;
}

OptimizeOptions level_options(unsigned level) {
    if (level < kDensestLevel) return preset_options(static_cast<std::uint8_t>(level));
    // Level 6's search, then zopfli on its winner, which must beat libdeflate's level 12 on the same
    // lines to be written: on photographs and large images, where zopfli runs few iterations, level 12
    // often packs them tighter (without that guard the densest level came out larger than level 6 on
    // half the mid-sized real files). The guard runs on the ranking's best alone: level 6's other
    // finalists win at level 12 by a few bytes in a thousand, far less than zopfli wins over the
    // winner, and zopfli on more candidates than the best bought about one byte in ten thousand for
    // twice the time. Nothing then binds level 7 to level 6's size, but on every real file of the
    // benchmark it stays at or below it, for a tenth less time (bench/REPORT.md).
    OptimizeOptions options = preset_options(6);
    options.zopfli_candidates = 1;
    options.finalists = 1;
    // Filters more than 10 % behind level 8's best leave before the ranking at level 10: a tenth of the
    // level's time on the small real files, not one byte more there or on the mid-sized ones, where
    // hardly a filter leaves and the cheap trials cost a few per cent (bench/REPORT.md).
    options.prerank_gap_per_mille = 100;
    return options;
}

}  // namespace pressling
