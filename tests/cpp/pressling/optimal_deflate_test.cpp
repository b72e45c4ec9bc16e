// The engine's optimal deflate encoder: every stream must inflate, through zlib, to exactly its input,
// over real images' filtered lines and over the inputs that reach the encoder's edges.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <zlib.h>

#include "pressling/deflate/optimal_deflate.h"
#include "pressling/deflate/zlib_codec.h"
#include "pressling/filters.h"
#include "pressling/png/png.h"
#include "support/corpus.h"

namespace pressling {
namespace {

// zlib's inflate, the independent judge: the data, or nothing when the stream is not exactly one
// valid zlib stream.
std::optional<Bytes> zlib_inflate(const Bytes& stream, std::size_t expected) {
    Bytes out(expected + 1);
    uLongf size = static_cast<uLongf>(out.size());
    uLong consumed = static_cast<uLong>(stream.size());
    if (uncompress2(out.data(), &size, stream.data(), &consumed) != Z_OK || consumed != stream.size())
        return std::nullopt;
    out.resize(size);
    return out;
}

Bytes noise(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct EdgeCase {
    std::string name;
    Bytes data;
};

std::vector<EdgeCase> edge_cases() {
    const Bytes phrase = noise(1000, 3);
    // A row repeated with small changes, past a master block of a million bytes: matches reach back
    // across the master blocks' edge, and the lines change their statistics midway.
    Bytes rows;
    for (int k = 0; rows.size() < 1300000; ++k) {
        Bytes row = noise(3000, static_cast<std::uint32_t>(k / 50));
        row[static_cast<std::size_t>(k) % row.size()] ^= 0x55;
        if (rows.size() > 600000) for (auto& b : row) b = static_cast<std::uint8_t>(b & 0x0F);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    Bytes long_repeats;  // a 300-byte unit over and over: matches of the largest length, 258
    const Bytes unit = noise(300, 9);
    for (int k = 0; k < 40; ++k) long_repeats.insert(long_repeats.end(), unit.begin(), unit.end());
    Bytes ramp;
    for (int k = 0; k < 5000; ++k) ramp.push_back(static_cast<std::uint8_t>(k * 7 / 13));
    return {
        {"empty", {}},
        {"one byte", {42}},
        {"two bytes", {42, 42}},
        {"100,000 equal bytes", Bytes(100000, 0xAB)},
        {"random bytes past a stored block's 65,535", noise(200000, 1)},
        {"a match exactly one window back", concat({phrase, noise(32768 - 1000, 5), phrase})},
        {"a match one byte past the window", concat({phrase, noise(32769 - 1000, 5), phrase})},
        {"matches of 258 and more", long_repeats},
        {"a ramp", ramp},
        {"rows across master blocks", rows},
    };
}

TEST(OptimalDeflate, EdgeCasesInflateToTheirInput) {
    for (const EdgeCase& c : edge_cases()) {
        for (const OptimalEffort effort : {OptimalEffort{.passes = 1, .max_blocks = 1}, OptimalEffort{.passes = 5}}) {
            SCOPED_TRACE(c.name + ", passes " + std::to_string(effort.passes));
            const auto stream = optimal_deflate(c.data, effort);
            ASSERT_TRUE(stream);
            const auto inflated = zlib_inflate(*stream, c.data.size());
            ASSERT_TRUE(inflated);
            EXPECT_TRUE(*inflated == c.data);
            // Never much worse than storing the data.
            EXPECT_LE(stream->size(), c.data.size() + c.data.size() / 65535 * 5 + 16);
        }
    }
}

TEST(OptimalDeflate, RealImagesFilteredLinesInflateToThemselvesAndBeatLibdeflatesBest) {
    std::uint64_t ours = 0, libdeflate = 0;
    CompressionContext context;
    int images = 0;
    for (const auto& path : testing_support::corpus_files("png/real", ".png")) {
        const Bytes file = testing_support::read_file(path);
        auto parsed = read_png(file);
        ASSERT_TRUE(parsed) << path;
        if (parsed->raw->header.raw_data_size() > 600000) continue;  // the encoder's time is not this test's
        ++images;
        for (LineFilter filter : {LineFilter::None, LineFilter::Paeth}) {
            const Bytes lines = filter_image_data(*parsed->raw, filter, false);
            const auto stream = optimal_deflate(lines, {.passes = 10});
            ASSERT_TRUE(stream) << path;
            const auto inflated = zlib_inflate(*stream, lines.size());
            ASSERT_TRUE(inflated && *inflated == lines) << path;
            ours += stream->size();
            auto reference = context.compress(lines, 12);
            ASSERT_TRUE(reference);
            libdeflate += reference->size();
        }
    }
    EXPECT_GE(images, 20);
    EXPECT_LT(ours, libdeflate);
}

TEST(OptimalDeflate, CapAndCancel) {
    const Bytes data = edge_cases().back().data;
    const auto whole = optimal_deflate(data, {.passes = 1});
    ASSERT_TRUE(whole);
    const auto exact = optimal_deflate(data, {.passes = 1}, whole->size());
    ASSERT_TRUE(exact);
    EXPECT_TRUE(*exact == *whole);
    for (std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{whole->size() / 2}, std::uint64_t{whole->size() - 1}}) {
        const auto capped = optimal_deflate(data, {.passes = 1}, cap);
        ASSERT_FALSE(capped) << cap;
        EXPECT_EQ(capped.error().kind(), ErrorKind::DeflatedDataTooLong);
    }
    const std::atomic<bool> cancelled{true};
    const auto stopped = optimal_deflate(data, {.passes = 1}, std::nullopt, &cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace pressling
