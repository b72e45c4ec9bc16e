// The compression context's memory while it joins or measures a large image's pieces, measured in a
// forked child (its peak resident growth), which only POSIX systems give.
#include <gtest/gtest.h>

#include "png_fixtures.h"
#include "pressling/one_shot_deflate.h"
#include "support/own_process.h"

namespace pressling {
namespace {

using fixtures::noise;

// The pieces handed over one at a time, as a large image's trial hands them over.
auto one_at_a_time(const std::vector<Bytes>& pieces) {
    return [&pieces, next = std::size_t{0}]() mutable -> std::span<const std::uint8_t> {
        if (next == pieces.size()) return {};
        return pieces[next++];
    };
}

TEST(CompressionContext, PiecesAreHeldOnceOrNotAtAll) {
    // 40 MiB that do not compress, in pieces of 8 MiB, as a large image's trial hands them over: the
    // stream is as long as the data. Grown piece by piece, its buffer would move from 32 MiB to 64
    // and hold both for a moment; reserved for the length it is held once, beside one piece's output.
    constexpr std::size_t kPiece = std::size_t{8} << 20, kPieces = 5;
    const Bytes data = noise(kPieces * kPiece, 11);
    std::vector<Bytes> pieces;
    for (std::size_t at = 0; at < data.size(); at += kPiece)
        pieces.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + kPiece));
    const auto child = testing_support::run_in_own_process([&]() -> std::string {
        CompressionContext context;
        const auto stream = context.compress_pieces(one_at_a_time(pieces), 1, std::nullopt, kPieces * kPiece);
        if (!stream.ok()) return stream.error().message();
        return stream->size() > kPieces * kPiece ? "" : "the noise compressed";
    });
    EXPECT_EQ(child.failure, "");
    if (!testing_support::kAddressSanitizer) {
        EXPECT_LT(child.peak_growth_kib, 60 * 1024);
    }

    // Measured, no stream is held, only the buffer one piece is compressed into.
    const auto measured = testing_support::run_in_own_process([&]() -> std::string {
        CompressionContext context;
        const auto length = context.measure_pieces(one_at_a_time(pieces), 1, std::nullopt);
        if (!length.ok()) return length.error().message();
        return *length > kPieces * kPiece ? "" : "the noise compressed";
    });
    EXPECT_EQ(measured.failure, "");
    if (!testing_support::kAddressSanitizer) {
        EXPECT_LT(measured.peak_growth_kib, 16 * 1024);
    }
}

}  // namespace
}  // namespace pressling
