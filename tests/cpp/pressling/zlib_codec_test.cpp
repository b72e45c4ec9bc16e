#include <gtest/gtest.h>

#include "png_fixtures.h"
#include "pressling/one_shot_deflate.h"

namespace pressling {
namespace {

using fixtures::noise;

Bytes compress(const Bytes& data, DeflateLevel level = 6) {
    auto stream = deflate(data, level, std::nullopt);
    EXPECT_TRUE(stream.ok());
    return stream.ok() ? std::move(stream).value() : Bytes{};
}

// Half noise, half a repeated pattern: compressible, but not to nothing.
Bytes sample(std::size_t length) {
    // An odd length rounds the noise down: 333 gives 166 bytes of noise and 167 of pattern.
    Bytes data = noise(length / 2, 5);
    for (std::size_t i = data.size(); i < length; ++i) data.push_back(static_cast<std::uint8_t>(i % 7));
    return data;
}

TEST(Deflate, EveryLevelRoundTripsAndRepeatsItself) {
    const Bytes data = sample(5000);
    for (unsigned level = 0; level <= 12; ++level) {
        SCOPED_TRACE(level);
        const Bytes stream = compress(data, level);
        EXPECT_EQ(compress(data, level), stream);
        const auto inflated = inflate(stream, data.size());
        // Must be an ASSERT, as the next line reads the value, which a failed result does not
        // have.
        ASSERT_TRUE(inflated.ok());
        EXPECT_EQ(*inflated, data);
    }
}

TEST(Deflate, EmptyInputGivesAStreamOfNothing) {
    const Bytes stream = compress({});
    // Even with no data, a zlib stream has its header, a final block and a checksum.
    EXPECT_FALSE(stream.empty());
    const auto inflated = inflate(stream, 0);
    ASSERT_TRUE(inflated.ok());
    EXPECT_TRUE(inflated->empty());
}

TEST(Deflate, LevelZeroStoresTheData) {
    const Bytes data = noise(100, 3);
    const Bytes stream = compress(data, 0);
    // zlib header, then one final stored block: BFINAL 1, BTYPE 00, then LEN and its complement.
    ASSERT_GE(stream.size(), 2 + 5 + data.size() + 4);
    // The low three bits of the block's first byte: 1 in the lowest is BFINAL, 00 above it is
    // BTYPE.
    EXPECT_EQ(stream[2] & 0x07, 0x01);
    // Both lengths are little-endian 16-bit numbers; 100 and its complement 65435 add up to
    // 0xFFFF.
    EXPECT_EQ(stream[3] | stream[4] << 8, 100);
    EXPECT_EQ(stream[5] | stream[6] << 8, 0xFFFF - 100);
    // The data starts after 2 bytes of zlib header and 5 of block header.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), stream.begin() + 7));
}

TEST(Deflate, CapStopsStreamsThatDoNotFit) {
    const Bytes data = sample(5000);
    const Bytes uncapped = compress(data);
    // A cap of zero must fail even for empty input, since no zlib stream is empty.
    for (const Bytes& input : {Bytes{}, data}) {
        const auto none = deflate(input, 6, 0);
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error(), Error(ErrorKind::DeflatedDataTooLong));
    }
    const auto short_by_one = deflate(data, 6, uncapped.size() - 1);
    ASSERT_FALSE(short_by_one.ok());
    EXPECT_EQ(short_by_one.error(), Error(ErrorKind::DeflatedDataTooLong));

    // The cap is exact: a stream of just the cap's length fits, at every level and size.
    for (std::size_t length : {0, 1, 40, 333, 4096, 20000}) {
        const Bytes input = sample(length);
        for (unsigned level : {0u, 1u, 6u, 12u}) {
            SCOPED_TRACE(testing::Message() << length << " bytes at level " << level);
            const Bytes expected = compress(input, level);
            const auto fits = deflate(input, level, expected.size());
            ASSERT_TRUE(fits.ok());
            EXPECT_EQ(*fits, expected);
            // The subtraction cannot wrap, even for length 0, because the reference stream has at
            // least its header and checksum.
            const auto too_long = deflate(input, level, expected.size() - 1);
            ASSERT_FALSE(too_long.ok());
            EXPECT_EQ(too_long.error(), Error(ErrorKind::DeflatedDataTooLong));
        }
    }

    // A cap far above any possible stream neither fails nor changes the bytes.
    const auto generous = deflate(data, 6, std::uint64_t{1} << 40);
    ASSERT_TRUE(generous.ok());
    EXPECT_EQ(*generous, uncapped);
}

// One context serves every trial of a thread: whatever it compressed before (larger inputs, other
// levels, streams that failed their cap), each stream is the one a fresh context makes.
TEST(CompressionContext, ReuseNeverChangesAStream) {
    CompressionContext context;
    // The lengths go down and up again, so that small inputs follow large ones and leftovers of an
    // earlier stream would show.
    for (std::size_t length : {20000, 40, 5000, 0, 333}) {
        const Bytes input = sample(length);
        for (unsigned level : {12u, 1u, 6u, 0u}) {
            SCOPED_TRACE(testing::Message() << length << " bytes at level " << level);
            const Bytes expected = compress(input, level);
            // The failing call comes first, so the next one runs on a context that has just given
            // up in the middle of a stream.
            const auto failed = context.compress(input, level, expected.size() - 1);
            EXPECT_FALSE(failed.ok());
            const auto fits = context.compress(input, level, expected.size());
            ASSERT_TRUE(fits.ok());
            EXPECT_EQ(Bytes(fits->begin(), fits->end()), expected);
            const auto uncapped = context.compress(input, level);
            ASSERT_TRUE(uncapped.ok());
            EXPECT_EQ(Bytes(uncapped->begin(), uncapped->end()), expected);
        }
    }
}

// A search of its own reaches libdeflate and gets a compressor of its own: on data whose matches run
// longer than level 10's nice length, another search depth or nice length makes another stream (a
// deeper and longer one no longer a stream), and asking for the level's own search again, in the same
// context, makes the level's own stream.
TEST(CompressionContext, SearchOfItsOwnIsALevelOfItsOwn) {
    // Lines of 300 bytes that repeat with small changes: long matches at many distances.
    Bytes data;
    const Bytes line = noise(300, 9);
    for (unsigned k = 0; k < 200; ++k) {
        data.insert(data.end(), line.begin(), line.end());
        data[data.size() - 1 - (k * 37) % 300] ^= static_cast<std::uint8_t>(k);
    }
    const Bytes own = compress(data, 10);
    CompressionContext context;
    const struct {
        DeflateLevel level;
        bool wider;
    } cases[] = {{{10, 100, 150}, true}, {{10, 0, 258}, true}, {{10, 2, 0}, false}};
    for (const auto& [searched_level, wider] : cases) {
        SCOPED_TRACE(testing::Message() << searched_level.search_depth << " / " << searched_level.nice_length);
        const auto searched = context.compress(data, searched_level);
        ASSERT_TRUE(searched.ok());
        const Bytes stream(searched->begin(), searched->end());
        EXPECT_NE(stream, own);
        if (wider) {
            EXPECT_LE(stream.size(), own.size());
        }
        EXPECT_EQ(inflate(stream, data.size()).value(), data);
        EXPECT_EQ(compress(data, searched_level), stream);
        const auto plain = context.compress(data, 10);
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(Bytes(plain->begin(), plain->end()), own);
    }
}

#if defined(__x86_64__) || defined(__i386__)
}  // namespace
}  // namespace pressling
// libdeflate's record of the processor's features: 0 until first detected, then the features with
// the top bit set. Only the top bit makes it take its generic code everywhere.
extern "C" volatile std::uint32_t libdeflate_x86_cpu_features;
namespace pressling {
namespace {

// The near-optimal levels weigh eight match lengths at a time where the processor has the vector
// unit for it; the streams must be the generic code's to the bit. The data has matches of every
// length at many distances, runs that reach past the ends of blocks, and noise between them.
TEST(CompressionContext, NearOptimalStreamsDoNotDependOnTheVectorUnit) {
    Bytes data = noise(20000, 3);
    const Bytes line = noise(700, 4);
    for (unsigned k = 0; data.size() < 600000; ++k) {
        data.insert(data.end(), line.begin(), line.begin() + 3 + (k * 53) % 698);
        data[data.size() - 1 - (k * 31) % 200] ^= static_cast<std::uint8_t>(k | 1);
        if (k % 50 == 0) data.insert(data.end(), 300 + k % 7, static_cast<std::uint8_t>(k));
    }
    const DeflateLevel levels[] = {{10}, {11}, {12}, {10, 100, 150}};
    std::vector<Bytes> detected;
    for (const DeflateLevel& level : levels) detected.push_back(compress(data, level));
    libdeflate_x86_cpu_features = std::uint32_t{1} << 31;
    for (std::size_t k = 0; k < std::size(levels); ++k) {
        SCOPED_TRACE(testing::Message() << "level " << levels[k].level << ", depth " << levels[k].search_depth);
        EXPECT_EQ(compress(data, levels[k]), detected[k]);
    }
    libdeflate_x86_cpu_features = 0;
}
#endif

// Pieces of every length, so that the joins meet every bit offset at which a piece's stream ends.
std::vector<Bytes> pieces_of(const Bytes& data, std::vector<std::size_t> lengths) {
    std::vector<Bytes> pieces;
    std::size_t at = 0;
    for (std::size_t k = 0; at < data.size(); ++k) {
        const std::size_t length = std::min(lengths[k % lengths.size()], data.size() - at);
        pieces.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return pieces;
}

Result<Bytes> compress_pieces(CompressionContext& context, const std::vector<Bytes>& pieces, unsigned level,
                              std::optional<std::uint64_t> cap = std::nullopt) {
    std::size_t next = 0;
    auto stream = context.compress_pieces(
        [&]() -> std::span<const std::uint8_t> {
            if (next == pieces.size()) return {};
            return pieces[next++];
        },
        level, cap);
    if (!stream) return stream.error();
    return Bytes(stream->begin(), stream->end());
}

Result<std::uint64_t> measure_pieces(CompressionContext& context, const std::vector<Bytes>& pieces, unsigned level,
                                     std::optional<std::uint64_t> cap) {
    std::size_t next = 0;
    return context.measure_pieces(
        [&]() -> std::span<const std::uint8_t> {
            if (next == pieces.size()) return {};
            return pieces[next++];
        },
        level, cap);
}

TEST(CompressionContext, PiecesJoinIntoOneStreamOfTheirData) {
    const Bytes data = sample(30000);
    CompressionContext context;
    for (unsigned level : {0u, 1u, 6u, 10u, 12u}) {
        // One piece (or none) is the stream compress() makes.
        for (const Bytes& input : {Bytes{}, data}) {
            SCOPED_TRACE(testing::Message() << "one piece of " << input.size() << " at level " << level);
            const auto one =
                compress_pieces(context, input.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{input}, level);
            ASSERT_TRUE(one.ok());
            EXPECT_EQ(*one, compress(input, level));
        }
        for (const auto& lengths : std::vector<std::vector<std::size_t>>{{1000}, {1, 2, 3, 5, 8, 13, 700}, {7000}}) {
            SCOPED_TRACE(testing::Message() << lengths.size() << " lengths from " << lengths[0] << " at level " << level);
            const auto joined = compress_pieces(context, pieces_of(data, lengths), level);
            ASSERT_TRUE(joined.ok());
            const auto inflated = inflate(*joined, data.size());
            ASSERT_TRUE(inflated.ok());
            EXPECT_EQ(*inflated, data);
            EXPECT_EQ(compress_pieces(context, pieces_of(data, lengths), level).value(), *joined);
            // The cap is exact here too, and measuring gives the length of the joined stream.
            EXPECT_TRUE(compress_pieces(context, pieces_of(data, lengths), level, joined->size()).ok());
            const auto too_long = compress_pieces(context, pieces_of(data, lengths), level, joined->size() - 1);
            ASSERT_FALSE(too_long.ok());
            EXPECT_EQ(too_long.error(), Error(ErrorKind::DeflatedDataTooLong));
            for (const std::optional<std::uint64_t> cap : {std::optional<std::uint64_t>{}, std::optional{joined->size()}}) {
                const auto measured = measure_pieces(context, pieces_of(data, lengths), level, cap);
                ASSERT_TRUE(measured.ok());
                EXPECT_EQ(*measured, joined->size());
            }
            EXPECT_EQ(measure_pieces(context, pieces_of(data, lengths), level, joined->size() - 1).error(),
                      Error(ErrorKind::DeflatedDataTooLong));
        }
    }
}

TEST(Inflate, CapacityIsExact) {
    const Bytes data = sample(1000);
    const Bytes stream = compress(data);

    // Too little room is reported as a length error, not as invalid data, so a caller can tell a
    // small capacity from a damaged stream.
    const auto one_short = inflate(stream, data.size() - 1);
    ASSERT_FALSE(one_short.ok());
    EXPECT_EQ(one_short.error(), Error(ErrorKind::InflatedDataTooLong));

    const auto exact = inflate(stream, data.size());
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(*exact, data);

    // Room for one byte more succeeds with the actual length, one below the capacity.
    const auto roomy = inflate(stream, data.size() + 1);
    ASSERT_TRUE(roomy.ok());
    EXPECT_EQ(*roomy, data);
}

TEST(Inflate, IgnoresBytesAfterTheStream) {
    const Bytes data = sample(300);
    Bytes stream = compress(data);
    // The stream marks its own end, so the five extra bytes must neither fail the call nor reach
    // the output.
    stream.insert(stream.end(), {1, 2, 3, 4, 5});
    const auto inflated = inflate(stream, data.size());
    ASSERT_TRUE(inflated.ok());
    EXPECT_EQ(*inflated, data);
}

TEST(Inflate, RejectsCorruptStreams) {
    const Bytes data = sample(300);
    const Bytes good = compress(data);
    // Flips bits in a fresh copy, so the cases do not affect each other.
    const auto damaged = [&](std::size_t at, std::uint8_t mask) {
        Bytes stream = good;
        stream[at] ^= mask;
        return stream;
    };
    // The first case leaves the compressed data whole and breaks just the checksum. Changing
    // either header byte also upsets the rule that the two, read as a 16-bit number, are a
    // multiple of 31. Cutting 5 bytes removes the 4-byte checksum and the last byte of the
    // compressed data.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"adler32", damaged(good.size() - 1, 0x01)},
        {"header check bits", damaged(1, 0x01)},
        {"compression method", damaged(0, 0x01)},
        {"cut short", Bytes(good.begin(), good.end() - 5)},
        {"empty", {}},
        {"not zlib", noise(64, 9)},
    };
    for (const auto& [name, stream] : cases) {
        SCOPED_TRACE(name);
        // The capacity is large enough for the good stream, so the errors expected here come from
        // the content.
        const auto inflated = inflate(stream, data.size());
        ASSERT_FALSE(inflated.ok());
        EXPECT_EQ(inflated.error(), Error(ErrorKind::InvalidData));
    }
}

TEST(Crc32, MatchesThePngStandard) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32(Bytes(check.begin(), check.end())), 0xCBF43926u);
    // A PNG chunk's CRC covers its type and data; IEND has no data, so this is the value that ends
    // a PNG file.
    EXPECT_EQ(crc32(Bytes{'I', 'E', 'N', 'D'}), 0xAE426082u);
    EXPECT_EQ(crc32({}), 0u);
}

}  // namespace
}  // namespace pressling
