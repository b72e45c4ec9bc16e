// The decoded PNG image header and the sizes derived from it. Sizes are computed in 64 bits and
// saturate rather than wrap, so a hostile header can make a size huge but never small.
#pragma once

#include <cstdint>
#include <span>

#include "colors.h"
#include "pressling/pressling.h"

namespace pressling {

constexpr std::uint64_t kSizeSaturated = UINT64_MAX;

struct ImageHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ColorType color_type;
    BitDepth bit_depth = BitDepth::Eight;
    bool interlaced = false;

    unsigned channels() const { return color_type.channels(); }
    unsigned bits_per_pixel() const { return channels() * bits(bit_depth); }
    // The filters' distance between corresponding bytes: at least 1.
    unsigned bytes_per_pixel() const { return bits_per_pixel() < 8 ? 1 : bits_per_pixel() / 8; }
    // ceil(pixels * bits per pixel / 8), without the filter byte.
    std::uint64_t line_bytes(std::uint64_t pixels) const { return (pixels * bits_per_pixel() + 7) / 8; }
    // Pixel data with one filter byte per line: the exact length of the decompressed image stream.
    std::uint64_t raw_data_size() const;
    // Pixel data without filter bytes: the length of RawImage::data.
    std::uint64_t unfiltered_size() const;
    // Bytes that PLTE and tRNS add to a file, each chunk with its 12 bytes of framing.
    std::uint64_t key_chunk_size() const;

    friend bool operator==(const ImageHeader&, const ImageHeader&) = default;
};

// Decodes IHDR (and the PLTE and tRNS data when the file has them) into a header with its
// colour-type payload.
Result<ImageHeader> parse_header(std::span<const std::uint8_t> ihdr, std::span<const std::uint8_t> plte,
                                 std::span<const std::uint8_t> trns);

}  // namespace pressling
