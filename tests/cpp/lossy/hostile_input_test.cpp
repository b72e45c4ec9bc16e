// The lossy step's decoder on files built to exhaust it: floods of tiny chunks, a zlib bomb, a
// header declaring more than the size limit. Each ends quickly in an error or in the real image.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lossy/png_codec.h"
#include "lossy/quantize.h"
#include "pressling/png/png.h"
#include "pressling/png_fixtures.h"
#include "pressling/pressling.h"

namespace minkpix::lossy {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr auto kNoHang = std::chrono::seconds(30);

using pressling::fixtures::ihdr;
using pressling::fixtures::zlib;

// A grey 64 x 64 image whose IDAT comes after `flood` copies of the chunk `type` with `data`.
Bytes flooded(const char* type, const Bytes& data, int flood) {
    Bytes file(std::begin(pressling::kPngSignature), std::end(pressling::kPngSignature));
    pressling::write_chunk("IHDR", ihdr(64, 64, 8, 0), file);
    for (int i = 0; i < flood; ++i) pressling::write_chunk(type, data, file);
    pressling::write_chunk("IDAT", zlib(Bytes(64 * 65, 0)), file);
    pressling::write_chunk("IEND", {}, file);
    return file;
}

TEST(LossyHostileInput, ChunkFloodsEndQuickly) {
    const Bytes text{'k', 0, 'v'};
    // Unknown chunks are skipped; stored ones (text) count against the decoder's chunk limit.
    const struct {
        const char* type;
        Bytes data;
        bool decodes;
    } floods[] = {
        {"zzZz", {}, true}, {"tEXt", text, false}, {"zTXt", Bytes{'k', 0, 0, 0x78, 0x9c, 0x03, 0, 0, 0, 0, 1}, false}};
    for (const auto& f : floods) {
        SCOPED_TRACE(f.type);
        const auto start = std::chrono::steady_clock::now();
        const auto decoded = decode_png(flooded(f.type, f.data, 1'000'000));
        if (f.decodes) {
            ASSERT_TRUE(decoded.ok()) << decoded.error().message();
            EXPECT_EQ(decoded->pixels.size(), 64u * 64u);
        } else {
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error().kind(), ErrorKind::ForeignMessage);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, kNoHang);
    }
}

TEST(LossyHostileInput, ZlibBombAndHugeHeaders) {
    // 16 MiB of zeros declared as a 64 x 64 image: the decoder stops at the declared size.
    Bytes bomb(std::begin(pressling::kPngSignature), std::end(pressling::kPngSignature));
    pressling::write_chunk("IHDR", ihdr(64, 64, 8, 0), bomb);
    pressling::write_chunk("IDAT", zlib(Bytes(16u << 20, 0)), bomb);
    pressling::write_chunk("IEND", {}, bomb);
    const auto start = std::chrono::steady_clock::now();
    const auto decoded = decode_png(bomb);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kNoHang);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 64u);
    EXPECT_EQ(decoded->pixels, std::vector<tintcut::Color>(64 * 64, tintcut::Color{0, 0, 0, 255}));

    // Just above the limit in RGBA (16385 x 16384 x 4 bytes), declared over a few bytes of data.
    Bytes huge(std::begin(pressling::kPngSignature), std::end(pressling::kPngSignature));
    pressling::write_chunk("IHDR", ihdr(16385, 16384, 1, 0), huge);
    pressling::write_chunk("IDAT", zlib(Bytes(8, 0)), huge);
    pressling::write_chunk("IEND", {}, huge);
    const auto refused = quantize_png_bytes(huge, 2.0, "huge.png");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), image_too_large(16385, 16384, 16385ull * 16384 * 4, kMaxRgbaBytes)
                                   .wrapped_in(ErrorKind::LossyRead, {"huge.png"}));
}

}  // namespace
}  // namespace minkpix::lossy
