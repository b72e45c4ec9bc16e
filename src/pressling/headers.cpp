#include "headers.h"

#include "png/scan_lines.h"

namespace pressling {
namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? kSizeSaturated : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kSizeSaturated : sum;
}

std::uint16_t big_endian16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::uint32_t big_endian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

bool depth_allowed(ColorKind kind, BitDepth depth) {
    switch (kind) {
        case ColorKind::Grayscale: return true;
        case ColorKind::Indexed: return depth != BitDepth::Sixteen;
        default: return depth == BitDepth::Eight || depth == BitDepth::Sixteen;
    }
}

}  // namespace

std::uint64_t ImageHeader::raw_data_size() const {
    // Every (pixels, rows) pair below is at most 2^32 x 2^32, so only the products can overflow.
    if (!interlaced) return saturating_mul(height, line_bytes(width) + 1);
    std::uint64_t total = 0;
    for (unsigned pass = 1; pass <= 7; ++pass) {
        const std::uint32_t pixels = adam7_pixels_per_line(pass, width);
        const std::uint32_t rows = adam7_rows(pass, height);
        if (pixels == 0 || rows == 0) continue;
        total = saturating_add(total, saturating_mul(rows, line_bytes(pixels) + 1));
    }
    return total;
}

std::uint64_t ImageHeader::unfiltered_size() const {
    if (!interlaced) return saturating_mul(height, line_bytes(width));
    std::uint64_t total = 0;
    for (unsigned pass = 1; pass <= 7; ++pass) {
        const std::uint32_t pixels = adam7_pixels_per_line(pass, width);
        const std::uint32_t rows = adam7_rows(pass, height);
        if (pixels == 0 || rows == 0) continue;
        total = saturating_add(total, saturating_mul(rows, line_bytes(pixels)));
    }
    return total;
}

std::uint64_t ImageHeader::key_chunk_size() const {
    switch (color_type.kind) {
        case ColorKind::Indexed: {
            const Palette& palette = color_type.palette;
            std::uint64_t size = 12 + 3 * std::uint64_t{palette.size()};
            for (std::size_t i = palette.size(); i-- > 0;) {
                if (palette[i].a != 255) {
                    size += 12 + (i + 1);
                    break;
                }
            }
            return size;
        }
        case ColorKind::Grayscale: return color_type.transparent_shade ? 14 : 0;
        case ColorKind::RGB: return color_type.transparent_color ? 18 : 0;
        default: return 0;
    }
}

Result<ImageHeader> parse_header(std::span<const std::uint8_t> ihdr, std::span<const std::uint8_t> plte,
                                 std::span<const std::uint8_t> trns) {
    if (ihdr.size() < 13) return EngineError::truncated_data();

    ImageHeader header;
    switch (ihdr[9]) {
        case 0:
            header.color_type =
                ColorType::grayscale(trns.size() >= 2 ? std::optional(big_endian16(trns, 0)) : std::nullopt);
            break;
        case 2:
            header.color_type = ColorType::rgb(
                trns.size() >= 6
                    ? std::optional(Rgb{big_endian16(trns, 0), big_endian16(trns, 2), big_endian16(trns, 4)})
                    : std::nullopt);
            break;
        case 3: {
            Palette palette(plte.size() / 3);
            for (std::size_t i = 0; i < palette.size(); ++i) {
                palette[i] = Rgba{plte[3 * i], plte[3 * i + 1], plte[3 * i + 2], 255};
                if (i < trns.size()) palette[i].a = trns[i];
            }
            header.color_type = ColorType::indexed(std::move(palette));
            break;
        }
        case 4: header.color_type = ColorType::grayscale_alpha(); break;
        case 6: header.color_type = ColorType::rgba(); break;
        default: return EngineError::other("Unexpected color type in header");
    }

    const auto depth = bit_depth_from_bits(ihdr[8]);
    if (!depth) return EngineError::other("Unexpected bit depth");
    header.bit_depth = *depth;

    if (ihdr[12] > 1) return EngineError::other("Unexpected interlacing in header");
    header.interlaced = ihdr[12] == 1;

    header.width = big_endian32(ihdr, 0);
    header.height = big_endian32(ihdr, 4);

    // Beyond the checks above, reject what the PNG standard forbids and no later step could handle
    // soundly: empty images, sample depths a colour type does not have, and palettes that are missing
    // or longer than any index can address.
    if (header.width == 0 || header.height == 0) return EngineError::other("Image width and height must not be 0");
    if (!depth_allowed(header.color_type.kind, header.bit_depth)) {
        return EngineError::other("Unexpected bit depth " + display(header.bit_depth) + " for color type " +
                                  header.color_type.display());
    }
    if (header.color_type.is(ColorKind::Indexed)) {
        if (header.color_type.palette.empty()) return EngineError::other("no palette in indexed image");
        if (header.color_type.palette.size() > 256) return EngineError::other("palette has more than 256 entries");
    }
    return header;
}

}  // namespace pressling
