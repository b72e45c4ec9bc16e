// Files built to exhaust the reader: headers declaring huge images, zlib bombs, floods of tiny chunks.
// Each must end, quickly and without a large allocation, in an error or in the image it really holds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "png_fixtures.h"
#include "pressling/pressling.h"
#include "support/own_process.h"

namespace pressling {
namespace {

using namespace fixtures;

// Wall-clock guard against a hang or quadratic work; every case here takes milliseconds.
constexpr auto kNoHang = std::chrono::seconds(30);

Bytes file_of(const Bytes& header, const std::vector<Bytes>& idat_chunks) {
    Bytes out(std::begin(kPngSignature), std::end(kPngSignature));
    write_chunk("IHDR", header, out);
    for (const Bytes& data : idat_chunks) write_chunk("IDAT", data, out);
    write_chunk("IEND", {}, out);
    return out;
}

// The zlib stream of `length` zero bytes: about a thousandth of that in size.
Bytes zeros_stream(std::size_t length) { return zlib(Bytes(length, 0)); }

TEST(HostileInput, DeclaredSizeIsCheckedAgainstTheLimitBeforeInflating) {
    // 16 MiB of zeros in about 16 KB: a bomb whose every byte would be inflated if the size of the
    // declared image were not checked first.
    const Bytes bomb = zeros_stream(16u << 20);
    const struct {
        std::uint32_t width, height;
        std::uint8_t depth, color, interlace;
        std::uint64_t decoded;  // 0: within the limit
    } cases[] = {
        {16384, 16384, 8, 6, 0, 0},                      // 1 GiB of RGBA: the largest accepted
        {16384, 16384, 8, 6, 1, 0},                      // the same interlaced
        {16384, 8192, 16, 6, 0, 0},                      // 1 GiB of 16-bit RGBA
        {32768, 32768, 8, 0, 0, 0},                      // 1 GiB of grey
        {16385, 16384, 8, 6, 0, 1073807360},             // one column too many
        {16384, 16385, 8, 6, 1, 1073807360},             // one row too many, interlaced
        {100000, 100000, 1, 0, 0, 1250000000},           // bilevel, 10 gigapixels
        {0x7FFFFFFF, 0x7FFFFFFF, 16, 6, 0, UINT64_MAX},  // a decoded size beyond 64 bits
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto result = read_png(file_of(ihdr(c.width, c.height, c.depth, c.color, c.interlace), {bomb}));
        ASSERT_FALSE(result.ok());
        if (c.decoded == 0) {
            // Within the limit the bomb is inflated only as far as its size allows, then found short.
            EXPECT_EQ(result.error(), Error(ErrorKind::TruncatedData));
        } else {
            EXPECT_EQ(result.error(), minkpix::image_too_large(c.width, c.height, c.decoded, kMaxDecodedImageBytes));
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kNoHang);

    // Memory, in a process of its own so that the high-water mark is these reads' alone: the bomb
    // inflates to 16 MiB at the most, and no declared size is ever committed.
    const auto child = testing_support::run_in_own_process([&]() -> std::string {
        for (const auto& c : cases)
            if (read_png(file_of(ihdr(c.width, c.height, c.depth, c.color, c.interlace), {bomb})).ok())
                return "read a bomb as an image";
        return "";
    });
    EXPECT_EQ(child.failure, "");
    if (!testing_support::kAddressSanitizer) {
        EXPECT_LT(child.peak_growth_kib, 64 * 1024);
    }
}

TEST(HostileInput, ZlibBombStopsAtTheDeclaredSize) {
    // The same 16 MiB of zeros declared as a 1024 x 1024 RGBA image (4 MiB and change): inflating
    // stops at the declared size.
    const Bytes bomb = zeros_stream(16u << 20);
    const auto small = read_png(file_of(ihdr(1024, 1024, 8, 6), {bomb}));
    ASSERT_FALSE(small.ok());
    EXPECT_EQ(small.error(), Error(ErrorKind::InflatedDataTooLong));

    // Declared at exactly its size, the bomb is just a black image; optimising it shrinks it further.
    const Bytes black = zeros_stream(std::size_t{4096} * (4096 + 1));
    const Bytes file = file_of(ihdr(4096, 4096, 8, 0), {black});
    const auto parsed = read_png(file);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->raw->data, Bytes(std::size_t{4096} * 4096, 0));
    const auto optimized = optimize_in_memory(file, preset_options(0));
    ASSERT_TRUE(optimized.ok()) << optimized.error().message();
    EXPECT_LE(optimized->bytes.size(), file.size());
}

TEST(HostileInput, FloodsOfTinyChunksTakeLinearTime) {
    const ImageHeader header{256, 256, ColorType::rgb(), BitDepth::Eight, false};
    const Bytes pixels = noise(256 * 256 * 3, 7);
    const Bytes stream = zlib(unfiltered_stream(header, pixels));

    // A million empty ancillary chunks, then the stream split into one-byte IDAT chunks.
    Bytes flood(std::begin(kPngSignature), std::end(kPngSignature));
    write_chunk("IHDR", ihdr(256, 256, 8, 2), flood);
    for (int i = 0; i < 1'000'000; ++i) write_chunk("zzZz", {}, flood);
    for (std::uint8_t byte : stream) write_chunk("IDAT", Bytes{byte}, flood);
    Bytes damaged = flood;
    write_chunk("IEND", {}, flood);

    const auto start = std::chrono::steady_clock::now();
    const auto parsed = read_png(flood);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->raw->data, pixels);
    EXPECT_EQ(parsed->joined_idat(), stream);
    const auto optimized = optimize_in_memory(flood, preset_options(0));
    ASSERT_TRUE(optimized.ok()) << optimized.error().message();
    EXPECT_LT(optimized->bytes.size(), stream.size() + 1000);  // the flood is gone

    // A CRC storm: every chunk is checked, and the one bad checksum at the very end still counts.
    write_chunk("zzZz", Bytes{1, 2, 3}, damaged);
    damaged.back() ^= 0xFF;
    write_chunk("IEND", {}, damaged);
    const auto failed = read_png(damaged);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), Error(ErrorKind::CrcMismatch, {"zzZz"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kNoHang);
}

TEST(HostileInput, ChunkLengthsBeyondTheFileAreTruncationNotReads) {
    // Lengths up to 2^32 - 1 on a file of a few dozen bytes, also where framing plus length would
    // wrap a 32-bit sum.
    for (std::uint32_t length : {0x7FFFFFFFu, 0xFFFFFFF4u, 0xFFFFFFFFu}) {
        Bytes file = file_of(ihdr(1, 1, 8, 0), {zlib({0, 0})});
        const std::size_t idat_length_at = 8 + 25;
        for (int k = 0; k < 4; ++k) file[idat_length_at + k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
        const auto result = read_png(file);
        ASSERT_FALSE(result.ok());
        // Beyond PNG's limit of 2^31 - 1 the bytes are no chunk; the routines call both truncation.
        EXPECT_EQ(result.error().message(), Error(ErrorKind::TruncatedData).message());
    }
}

}  // namespace
}  // namespace pressling
