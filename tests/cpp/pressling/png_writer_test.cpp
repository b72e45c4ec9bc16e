/*
 * Checks that write_chunk and write_png produce well-formed PNG files. Layout cases pass an
 * arbitrary IDAT stream, split the resulting file with chunks_of and compare its chunks, in order,
 * with a list built by hand. Round-trip cases compress real scanlines instead and hand the file to
 * read_png and to the reference decoder. Both groups take their palettes from palette_with_alpha.
 */
#include <gtest/gtest.h>

#include "png_fixtures.h"
#include "support/reference_decoder.h"

namespace pressling {
namespace {

using namespace fixtures;

struct WrittenChunk {
    std::string type;
    Bytes data;
    friend bool operator==(const WrittenChunk&, const WrittenChunk&) = default;
};

// Reads four bytes, most significant first: 0, 0, 1, 0x2C give 300. The shifted bytes are widened
// to unsigned 32 bits first, which keeps a top byte of 0x80 or more out of the sign bit of an int.
// The caller must make sure that at + 3 lies inside the vector.
std::uint32_t load_be32(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

// The chunks of a file, each checked for a correct CRC; fails the test on a malformed file.
std::vector<WrittenChunk> chunks_of(const Bytes& file) {
    std::vector<WrittenChunk> chunks;
    EXPECT_TRUE(std::equal(std::begin(kPngSignature), std::end(kPngSignature), file.begin()));
    std::size_t at = 8;
    // A chunk takes 12 bytes besides its data: length, type and CRC, four each. A shorter tail
    // ends the loop unparsed and is reported by the size comparison after it.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = load_be32(file, at);
        // The CRC covers type and data but not the length field, so the span starts 4 bytes into
        // the chunk.
        const auto body = std::span<const std::uint8_t>(file).subspan(at + 4, 4 + length);
        EXPECT_EQ(crc32(body), load_be32(file, at + 8 + length));
        chunks.push_back({std::string(body.begin(), body.begin() + 4), Bytes(body.begin() + 4, body.end())});
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size());
    return chunks;
}

TEST(WriteChunk, AppendsLengthTypeDataAndCrc) {
    Bytes out = {0xAA};
    write_chunk("IEND", {}, out);
    // The CRC of a bare IEND is the same in every PNG file.
    EXPECT_EQ(out, (Bytes{0xAA, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));

    out.clear();
    write_chunk("tEXt", Bytes{1, 2, 3}, out);
    // 4 + 4 + 3 + 4 bytes. The check is fatal because the lines below read up to byte 14, where
    // the CRC that starts at 11 ends.
    ASSERT_EQ(out.size(), 15u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 11), (Bytes{0, 0, 0, 3, 't', 'E', 'X', 't', 1, 2, 3}));
    EXPECT_EQ(load_be32(out, 11), crc32(std::span<const std::uint8_t>(out).subspan(4, 7)));
}

struct LayoutCase {
    const char* name;
    ColorType color;
    BitDepth depth;
    bool interlaced;
    std::vector<WrittenChunk> key_chunks;  // what comes between IHDR and IDAT
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class WriteLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(WriteLayout, EmitsOnlyTheChunksTheColourTypeNeeds) {
    const LayoutCase& c = GetParam();
    // Both dimensions need several bytes, which exposes a wrong byte order: 300 is 0x012C and
    // 70000 is 0x00011170.
    const ImageHeader header{300, 70000, c.color, c.depth, c.interlaced};
    const Bytes stream = {0x78, 0x01, 9, 8, 7};  // written as given, never examined
    const RawImage image{header, {}};
    const Bytes file = write_png(image, stream);

    std::vector<WrittenChunk> expected{
        {"IHDR",
         {0, 0, 0x01, 0x2C, 0, 0x01, 0x11, 0x70, static_cast<std::uint8_t>(bits(c.depth)), c.color.png_code(), 0, 0,
          static_cast<std::uint8_t>(c.interlaced)}}};
    expected.insert(expected.end(), c.key_chunks.begin(), c.key_chunks.end());
    expected.push_back({"IDAT", stream});
    expected.push_back({"IEND", {}});
    // In the size check below, 8 is the signature, 25 is IHDR with 13 data bytes, and each 12 is
    // the framing of IDAT or IEND. key_chunk_size() has to include framing too: a 12-byte PLTE and
    // a 2-byte tRNS make 24 + 14 = 38.
    EXPECT_EQ(chunks_of(file), expected);
    // The figure trials are compared by is exactly what the file spends beyond the stream.
    EXPECT_EQ(file.size(), 8 + 25 + header.key_chunk_size() + 12 + stream.size() + 12);
}

// Entry k, counted from 0, gets the colour (10 + 10k, 11 + 10k, 12 + 10k), so the colours of these
// short palettes are distinct.
Palette palette_with_alpha(std::initializer_list<std::uint8_t> alphas) {
    Palette palette;
    std::uint8_t value = 10;
    for (std::uint8_t alpha : alphas) {
        palette.push_back(
            Rgba{value, static_cast<std::uint8_t>(value + 1), static_cast<std::uint8_t>(value + 2), alpha});
        value += 10;
    }
    return palette;
}

const Bytes kPaletteRgb = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};

// A palette's tRNS stops after its last entry that is not opaque, because entries beyond its end
// count as opaque: alphas 255, 0, 255, 255 shrink to 255, 0, and four opaque entries need no tRNS.
// Grey and RGB values take two bytes per channel whatever the bit depth, so the 8-bit RGB case
// still writes 0x0203 in full.
INSTANTIATE_TEST_SUITE_P(
    WritePng, WriteLayout,
    testing::Values(
        LayoutCase{"IndexedAllOpaque",
                   ColorType::indexed(palette_with_alpha({255, 255, 255, 255})),
                   BitDepth::Two,
                   false,
                   {{"PLTE", kPaletteRgb}}},
        LayoutCase{"IndexedLastEntryTranslucent",
                   ColorType::indexed(palette_with_alpha({255, 255, 255, 128})),
                   BitDepth::Eight,
                   true,
                   {{"PLTE", kPaletteRgb}, {"tRNS", {255, 255, 255, 128}}}},
        LayoutCase{"IndexedSecondEntryTransparent",
                   ColorType::indexed(palette_with_alpha({255, 0, 255, 255})),
                   BitDepth::Four,
                   false,
                   {{"PLTE", kPaletteRgb}, {"tRNS", {255, 0}}}},
        LayoutCase{"GreyWithShade", ColorType::grayscale(0x0102), BitDepth::Sixteen, false, {{"tRNS", {1, 2}}}},
        LayoutCase{"GreyWithoutShade", ColorType::grayscale(), BitDepth::One, false, {}},
        LayoutCase{
            "RgbWithColour", ColorType::rgb(Rgb{1, 0x0203, 4}), BitDepth::Eight, false, {{"tRNS", {0, 1, 2, 3, 0, 4}}}},
        LayoutCase{"RgbWithoutColour", ColorType::rgb(), BitDepth::Sixteen, true, {}},
        LayoutCase{"GreyAlpha", ColorType::grayscale_alpha(), BitDepth::Eight, false, {}},
        LayoutCase{"Rgba", ColorType::rgba(), BitDepth::Sixteen, false, {}}),
    [](const auto& info) { return info.param.name; });

// What write_png writes, read_png reads back unchanged, and libspng agrees on the pixels.
class WriteRoundTrip : public testing::TestWithParam<ImageHeader> {};

TEST_P(WriteRoundTrip, ReadsBackTheSameImage) {
    const ImageHeader& header = GetParam();
    Bytes pixels = noise(static_cast<std::size_t>(header.unfiltered_size()), header.width * 7 + header.height);
    if (header.color_type.is(ColorKind::Indexed)) {
        // Keep every index inside the palette so that the independent decoder accepts the file.
        for (auto& byte : pixels) byte %= static_cast<std::uint8_t>(header.color_type.palette.size());
    }
    const RawImage image{header, pixels};
    const Bytes file = write_png(image, zlib(unfiltered_stream(header, pixels)));

    const auto parsed = read_png(file);
    // Fatal, since the lines below dereference the parsed result, which holds an image only on
    // success.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->raw->header, header);
    EXPECT_EQ(parsed->raw->data, pixels);

    std::string error;
    ASSERT_TRUE(testing_support::reference_decode(file, &error)) << error;
}

// The 5 x 3 one-bit lines leave three padding bits each, and these must read back as written too.
INSTANTIATE_TEST_SUITE_P(
    WritePng, WriteRoundTrip,
    testing::Values(ImageHeader{5, 3, ColorType::grayscale(), BitDepth::One, false},
                    ImageHeader{9, 9, ColorType::grayscale(3), BitDepth::Four, true},
                    ImageHeader{4, 2, ColorType::grayscale(0xFFFF), BitDepth::Sixteen, false},
                    ImageHeader{6, 5, ColorType::rgb(Rgb{1, 2, 3}), BitDepth::Eight, true},
                    ImageHeader{3, 7, ColorType::rgb(), BitDepth::Sixteen, false},
                    ImageHeader{7, 2, ColorType::indexed(palette_with_alpha({255, 0, 9})), BitDepth::Eight, false},
                    ImageHeader{10, 10, ColorType::indexed(palette_with_alpha({255, 255})), BitDepth::One, true},
                    ImageHeader{2, 8, ColorType::grayscale_alpha(), BitDepth::Sixteen, true},
                    ImageHeader{1, 1, ColorType::rgba(), BitDepth::Eight, true}));

}  // namespace
}  // namespace pressling
