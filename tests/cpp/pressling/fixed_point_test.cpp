// A level's output is its own fixed point: the same level run on it finds nothing smaller, so a
// second run never shrinks what the first one wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "pressling/pressling.h"
#include "support/corpus.h"

namespace pressling {
namespace {

using testing_support::corpus_files;
using testing_support::read_file;

TEST(FixedPoint, LevelsLeaveTheirOwnOutputsUnchanged) {
    const auto files = corpus_files("png/real", ".png");
    ASSERT_FALSE(files.empty()) << "no corpus at " << testing_support::corpus_dir();
    struct Run {
        std::uint8_t level;
        std::uintmax_t max_input_bytes;  // the middle level's optimal encoder takes seconds on the largest
    };
    for (const Run run : {Run{2, UINTMAX_MAX}, Run{3, 150000}}) {
        const OptimizeOptions options = preset_options(run.level);
        for (const auto& path : files) {
            if (std::filesystem::file_size(path) > run.max_input_bytes) continue;
            SCOPED_TRACE(path.filename().string() + " at level " + std::to_string(run.level));
            const auto first = optimize_in_memory(read_file(path), options);
            ASSERT_TRUE(first.ok()) << first.error().message();
            const auto second = optimize_in_memory(first->bytes, options);
            ASSERT_TRUE(second.ok()) << second.error().message();
            EXPECT_EQ(second->bytes.size(), first->bytes.size());
            EXPECT_EQ(second->bytes, first->bytes);
        }
    }
}

}  // namespace
}  // namespace pressling
