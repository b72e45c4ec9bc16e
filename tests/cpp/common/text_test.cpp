// Texts that carry a file's bytes or a library's words out to R: whatever they hold, they come out
// as plain, whole strings.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace minkpix {
namespace {

TEST(CStringText, KeepsWellFormedTextAndMakesTheRestSafe) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Failed to optimize a.png", "Failed to optimize a.png"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {std::string("a\0b\0", 4), "a\\x00b\\x00"},
        {"x\xff\xc3", "x\uFFFD\uFFFD"},
        {std::string("\xe2\x82\0", 3), "\uFFFD\\x00"},
    };
    for (const auto& c : cases) {
        const std::string out = c_string_text(c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(out.find('\0'), std::string::npos);
    }
}

}  // namespace
}  // namespace minkpix
