/*
 * Tests how ScanLines cuts a raw pixel buffer into lines, and the sizes ImageHeader computes. The
 * interlaced cases use images so small that some of the seven Adam7 passes are empty, since an
 * empty pass must yield no line and no filter byte. The size tests cover the bytes of the palette
 * and transparency chunks and the limit for huge images.
 */
#include <gtest/gtest.h>

#include "pressling/png/scan_lines.h"

namespace pressling {
namespace {

ImageHeader grey8(std::uint32_t width, std::uint32_t height, bool interlaced) {
    return ImageHeader{width, height, ColorType::grayscale(), BitDepth::Eight, interlaced};
}

struct WalkedLine {
    unsigned pass;
    std::uint32_t pixels;
    friend bool operator==(const WalkedLine&, const WalkedLine&) = default;
};

// Runs a walker to its end over a zeroed buffer and records pass and width of each line. The
// records hold no pointer into the buffer, so they may outlive it.
std::vector<WalkedLine> walk(const ImageHeader& header, std::size_t buffer_length, bool with_filter_bytes) {
    std::vector<std::uint8_t> buffer(buffer_length);
    std::vector<WalkedLine> lines;
    ScanLines walker(header, buffer, with_filter_bytes);
    while (auto line = walker.next()) lines.push_back({line->pass, line->pixels});
    return lines;
}

TEST(ScanLines, InterlacedOneByOneHasOneLineOfPassOne) {
    const auto header = grey8(1, 1, true);
    EXPECT_EQ(header.raw_data_size(), 2u);
    EXPECT_EQ(walk(header, 2, true), (std::vector<WalkedLine>{{1, 1}}));
}

TEST(ScanLines, InterlacedThreeByThreeSkipsEmptyPasses) {
    const auto header = grey8(3, 3, true);
    // Passes 2 and 3 start at column 4 and row 4 and are empty. The others, each line with a
    // filter byte, take 2 + 2 + 3 + 4 + 4 = 15 bytes, pass 6 having two lines.
    EXPECT_EQ(header.raw_data_size(), 15u);
    EXPECT_EQ(walk(header, 15, true), (std::vector<WalkedLine>{{1, 1}, {4, 1}, {5, 2}, {6, 1}, {6, 1}, {7, 3}}));
}

TEST(ScanLines, WidthFourSkipsPassTwoButKeepsPassFour) {
    const auto header = grey8(4, 8, true);
    const auto lines = walk(header, header.raw_data_size(), true);
    bool saw_pass2 = false, saw_pass4 = false;
    for (const auto& line : lines) {
        // Pass 2 starts at column 4, just past this image; pass 4 starts at column 2 and takes
        // every fourth, so one pixel.
        saw_pass2 |= line.pass == 2;
        if (line.pass == 4) {
            saw_pass4 = true;
            EXPECT_EQ(line.pixels, 1u);
        }
    }
    EXPECT_FALSE(saw_pass2);
    EXPECT_TRUE(saw_pass4);
}

TEST(ScanLines, InterlacedSingleRowHasNoPassSevenEvenWithBytesToSpare) {
    // Pass 7 starts at row 1: an image one row high has none of it, however long the buffer.
    const auto header = grey8(8, 1, true);
    EXPECT_EQ(walk(header, header.raw_data_size() + 100, true),
              (std::vector<WalkedLine>{{1, 1}, {2, 1}, {4, 2}, {6, 4}}));
}

TEST(ScanLines, ShortBufferDropsOnlyTheIncompleteLastLine) {
    const auto header = grey8(5, 4, false);
    // Four lines of 1 + 5 bytes make 24; with 23 the last one is incomplete.
    EXPECT_EQ(walk(header, header.raw_data_size() - 1, true).size(), 3u);
}

TEST(ScanLines, OneBitLineOfNinePixelsIsTwoBytes) {
    ImageHeader header{9, 1, ColorType::grayscale(), BitDepth::One, false};
    EXPECT_EQ(header.raw_data_size(), 3u);
    std::vector<std::uint8_t> buffer(3);
    ScanLines walker(header, buffer, true);
    auto line = walker.next();
    ASSERT_TRUE(line);
    // The line's data leaves out the filter byte that raw_data_size counts.
    EXPECT_EQ(line->data.size(), 2u);
    EXPECT_FALSE(walker.next());
}

TEST(ImageHeaderSizes, KeyChunkSize) {
    Palette palette(4, Rgba{1, 2, 3, 255});
    palette[1].a = 10;
    // The palette chunk takes 12 bytes of framing plus 4 * 3. Alpha is stored up to the last entry
    // that is not opaque, here two bytes plus 12: 24 + 14 = 38.
    EXPECT_EQ((ImageHeader{1, 1, ColorType::indexed(palette), BitDepth::Eight, false}).key_chunk_size(), 38u);
    palette[1].a = 255;
    EXPECT_EQ((ImageHeader{1, 1, ColorType::indexed(palette), BitDepth::Eight, false}).key_chunk_size(), 24u);
    EXPECT_EQ(grey8(1, 1, false).key_chunk_size(), 0u);
    // A grey value takes 2 bytes and an RGB one 6, each with 12 bytes of framing.
    EXPECT_EQ((ImageHeader{1, 1, ColorType::grayscale(7), BitDepth::Eight, false}).key_chunk_size(), 14u);
    EXPECT_EQ((ImageHeader{1, 1, ColorType::rgb(Rgb{1, 2, 3}), BitDepth::Eight, false}).key_chunk_size(), 18u);
}

TEST(ImageHeaderSizes, HugeDimensionsSaturateInsteadOfWrapping) {
    ImageHeader header{0xFFFFFFFFu, 0xFFFFFFFFu, ColorType::rgba(), BitDepth::Sixteen, false};
    EXPECT_EQ(header.raw_data_size(), kSizeSaturated);
}

}  // namespace
}  // namespace pressling
