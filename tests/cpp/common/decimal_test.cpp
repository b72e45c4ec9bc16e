// Numbers as text, independent of the locale and of the standard library: the shortest round-trip
// form against a table and, where the library has it, against std::to_chars over many doubles; the
// report's one decimal against printf's rounding of the exact binary value.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "common/text.h"

namespace minkpix {
namespace {

TEST(ShortestDecimal, WritesTheFewestDigitsThatReadBack) {
    const struct {
        double value;
        const char* text;
    } table[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {2.5, "2.5"},
        {-3.75, "-3.75"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {100.0, "100"},
        {1e15, "1e+15"},
        {123456789.0, "123456789"},
        {1e20, "1e+20"},
        {1.5e-5, "1.5e-05"},
        {0.0001, "1e-04"},
        {0.001, "0.001"},
        {1e-7, "1e-07"},
        {2.0000000000000004, "2.0000000000000004"},
        {9007199254740993.0, "9007199254740992"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::ldexp(1.0, 60), "1152921504606846976"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& row : table) EXPECT_EQ(shortest_decimal(row.value), row.text) << row.text;
}

#if defined(__cpp_lib_to_chars) || defined(__GLIBCXX__)
// Every kind of double: random bit patterns cover all exponents, including subnormals and the powers
// of two whose lower neighbour is nearer; short decimals cover the values users type.
TEST(ShortestDecimal, AgreesWithTheStandardLibrary) {
    std::mt19937_64 rng(20261217);
    const auto standard = [](double value) {
        char text[64];
        return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
    };
    for (int i = 0; i < 20000; ++i) {
        double value = std::bit_cast<double>(rng());
        if (i % 4 == 1) value = static_cast<double>(rng() % 100000) / 1000.0;
        if (i % 4 == 2) value = std::ldexp(1.0, static_cast<int>(rng() % 2098) - 1074);
        if (!std::isfinite(value)) continue;
        ASSERT_EQ(shortest_decimal(value), standard(value)) << std::bit_cast<std::uint64_t>(value);
    }
}
#endif

TEST(FixedDecimal, RoundsTheExactBinaryValueToNearestWithTiesToEven) {
    const struct {
        double value;
        int places;
        const char* text;
    } table[] = {
        {0.0, 1, "0.0"},        {0.04, 1, "0.0"},       {0.05, 1, "0.1"},  // 0.05 is a little above
        {0.25, 1, "0.2"},       {0.35, 1, "0.3"},       {0.75, 1, "0.8"},  // exact ties go to even; 0.35 is below
        {9.96, 1, "10.0"},      {99.95, 1, "100.0"},    {1023.999, 1, "1024.0"},
        {12.345, 2, "12.35"},   {2.5, 0, "2"},          {3.5, 0, "4"},
        {-1.25, 1, "-1.2"},     {1e21, 1, "1000000000000000000000.0"},
        {100.0, 1, "100.0"},    {5e-324, 1, "0.0"},
    };
    for (const auto& row : table) EXPECT_EQ(fixed_decimal(row.value, row.places), row.text) << row.text;
}

#if defined(__cpp_lib_to_chars) || defined(__GLIBCXX__)
TEST(FixedDecimal, AgreesWithTheStandardLibraryOnReportFigures) {
    std::mt19937_64 rng(1217);
    for (int i = 0; i < 20000; ++i) {
        const double value = static_cast<double>(rng() % 10000000) / static_cast<double>(1 + rng() % 4096);
        char text[64];
        const std::string expected(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr);
        ASSERT_EQ(fixed_decimal(value, 1), expected) << value;
    }
}
#endif

}  // namespace
}  // namespace minkpix
