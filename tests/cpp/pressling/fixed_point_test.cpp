// A level's output is its own fixed point: the same level run on it finds nothing smaller, so a
// second run never shrinks what the first one wrote.
#include <gtest/gtest.h>

#include "pressling/pressling.h"
#include "support/corpus.h"

namespace pressling {
namespace {

using testing_support::corpus_files;
using testing_support::read_file;

TEST(FixedPoint, LevelTwoLeavesItsOwnOutputsUnchanged) {
    const OptimizeOptions options = preset_options(2);
    const auto files = corpus_files("png/real", ".png");
    ASSERT_FALSE(files.empty()) << "no corpus at " << testing_support::corpus_dir();
    for (const auto& path : files) {
        const auto first = optimize_in_memory(read_file(path), options);
        ASSERT_TRUE(first.ok()) << path.filename() << ": " << first.error().message();
        const auto second = optimize_in_memory(first->bytes, options);
        ASSERT_TRUE(second.ok()) << path.filename() << ": " << second.error().message();
        EXPECT_EQ(second->bytes.size(), first->bytes.size()) << path.filename();
        EXPECT_EQ(second->bytes, first->bytes) << path.filename();
    }
}

}  // namespace
}  // namespace pressling
