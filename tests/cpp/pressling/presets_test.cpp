/*
 * Pins the option records that preset_options and level_options return for numeric levels, and the
 * ordering rule of FilterSet. The level tests compare a table field by field, then whole records,
 * so a changed default shows up here. Filter order matters throughout, because sets are compared
 * as sequences.
 */
#include <gtest/gtest.h>

#include "pressling/pressling.h"

namespace pressling {
namespace {

// Plain ints let the expected filters be written as number literals; the set's iteration order is
// kept, not sorted.
std::vector<int> ids(const FilterSet& set) {
    std::vector<int> out;
    for (LineFilter id : set) out.push_back(static_cast<int>(id));
    return out;
}

TEST(Presets, EachLevelGivesItsRecord) {
    struct Row {
        std::uint8_t level;
        std::vector<int> filters;  // in insertion order
        unsigned deflate_level;
        bool quick;
        unsigned finalists;  // 0: every filter at the final level
        // Rows that leave this out expect 0; only level 3 sets it, to 10.
        unsigned optimal_passes = 0;
    };
    const Row rows[] = {
        {0, {}, 5, true, 0},
        {1, {}, 10, true, 0},
        {2, {0, 1, 6, 7}, 10, true, 0},
        {3, {0, 1, 6, 7}, 7, true, 0, 10},
        {4, {0, 7, 8, 9}, 12, false, 3},
        {5, {0, 1, 6, 7, 2, 5, 8, 9}, 12, false, 3},
        {6, {0, 1, 6, 7, 3, 4, 2, 5, 8, 9}, 12, false, 3},
    };
    for (const Row& row : rows) {
        const OptimizeOptions options = preset_options(row.level);
        EXPECT_EQ(ids(options.filter_set), row.filters) << "level " << int(row.level);
        EXPECT_EQ(options.deflate_level, row.deflate_level) << "level " << int(row.level);
        EXPECT_EQ(options.quick_evaluation, row.quick) << "level " << int(row.level);
        EXPECT_EQ(options.finalists, row.finalists) << "level " << int(row.level);
        EXPECT_EQ(options.optimal_passes, row.optimal_passes) << "level " << int(row.level);
        // Everything else is the same at every level.
        EXPECT_FALSE(options.clean_alpha);
        EXPECT_EQ(options.strip, StripPolicy::All);
        EXPECT_EQ(options.interlace_target, InterlaceTarget::NonInterlaced);
        EXPECT_TRUE(options.reduce_bit_depth && options.reduce_color_type && options.reduce_palette &&
                    options.reduce_grayscale);
        EXPECT_FALSE(options.force_output);
        // Quick evaluation never survives libdeflate's top level.
        EXPECT_EQ(options.quick(), row.quick && row.deflate_level < 12);
    }
}

TEST(Presets, LevelsAboveSixActAsSix) {
    // Ints, so that a failure prints a number rather than a character; 255 is the largest level
    // the parameter can hold.
    for (int level : {7, 8, 100, 255})
        EXPECT_EQ(preset_options(static_cast<std::uint8_t>(level)), preset_options(6)) << level;
}

TEST(Presets, TheDensestLevelIsSixsSearchThenZopfliAndNoPresetOfItsOwn) {
    for (unsigned level = 0; level < kDensestLevel; ++level)
        EXPECT_EQ(level_options(level), preset_options(static_cast<std::uint8_t>(level))) << level;
    // Whole records are compared below, so level 7 may differ from level 6 in these three fields
    // only.
    OptimizeOptions six_with_zopfli = preset_options(6);
    six_with_zopfli.zopfli_candidates = 1;
    six_with_zopfli.finalists = 1;
    six_with_zopfli.prerank_gap_per_mille = 100;
    // 1000 is passed uncast: narrowed to eight bits it would become 232.
    for (unsigned level : {7u, 8u, 1000u}) EXPECT_EQ(level_options(level), six_with_zopfli) << level;
    EXPECT_EQ(preset_options(7).zopfli_candidates, 0);
}

TEST(FilterSetOrder, KeepsInsertionOrderAndIgnoresRepeats) {
    FilterSet set{LineFilter::Paeth, LineFilter::None};
    set.insert(LineFilter::Sub);
    set.insert(LineFilter::Paeth);
    // Paeth (4) and None (0) come from the initializer, then Sub (1); inserting Paeth again does
    // not move it to the end.
    EXPECT_EQ(ids(set), (std::vector<int>{4, 0, 1}));
    EXPECT_TRUE(set.contains(LineFilter::Sub));
    EXPECT_FALSE(set.contains(LineFilter::Up));
}

}  // namespace
}  // namespace pressling
