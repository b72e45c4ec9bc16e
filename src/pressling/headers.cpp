/*
 * Turns the raw bytes of IHDR, PLTE and tRNS into an ImageHeader, and works out how many bytes its
 * pixel data and its palette or transparency chunks take. parse_header fills the fields first and
 * checks how they combine last, so a header it returns has non-zero dimensions and a depth its
 * colour type allows. The size methods only read those fields. For an interlaced image they add up
 * the seven Adam7 passes, each laid out like a small image with lines of its own.
 */
#include "headers.h"

#include "png/scan_lines.h"

namespace pressling {
namespace {

// The default case is RGB and the two kinds with alpha, which have no depth below 8 bits. Indexed
// stops at 8 because a palette holds at most 256 entries.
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
    if (!interlaced) return minkpix::saturating_product(height, line_bytes(width) + 1);
    std::uint64_t total = 0;
    for (unsigned pass = 1; pass <= 7; ++pass) {
        const std::uint32_t pixels = adam7_pixels_per_line(pass, width);
        const std::uint32_t rows = adam7_rows(pass, height);
        // A pass can have rows but no pixels when the image is narrower than the pass's first
        // column. Such a pass has no lines in the stream, and counting its rows would add a filter
        // byte for each.
        if (pixels == 0 || rows == 0) continue;
        total = minkpix::saturating_sum(total, minkpix::saturating_product(rows, line_bytes(pixels) + 1));
    }
    return total;
}

std::uint64_t ImageHeader::unfiltered_size() const {
    if (!interlaced) return minkpix::saturating_product(height, line_bytes(width));
    std::uint64_t total = 0;
    for (unsigned pass = 1; pass <= 7; ++pass) {
        const std::uint32_t pixels = adam7_pixels_per_line(pass, width);
        const std::uint32_t rows = adam7_rows(pass, height);
        if (pixels == 0 || rows == 0) continue;
        // Each line is rounded up to whole bytes by itself, so passes can take more room than
        // plain rows: 8x8 pixels of 1 bit need 8 bytes plain but 15 interlaced.
        total = minkpix::saturating_sum(total, minkpix::saturating_product(rows, line_bytes(pixels)));
    }
    return total;
}

std::uint64_t ImageHeader::key_chunk_size() const {
    switch (color_type.kind) {
        case ColorKind::Indexed: {
            const Palette& palette = color_type.palette;
            std::uint64_t size = 12 + 3 * std::uint64_t{palette.size()};
            // Entries after the last one that is not opaque need no tRNS byte, so the scan runs
            // from the end. Four entries with alphas 255, 0, 255, 255 give 12 + 12 for PLTE and 12
            // + 2 for tRNS, 38 in all.
            for (std::size_t i = palette.size(); i-- > 0;) {
                if (palette[i].a != 255) {
                    size += 12 + (i + 1);
                    break;
                }
            }
            return size;
        }
        // The 12 bytes of framing plus one 2-byte sample, or three of them for RGB.
        case ColorKind::Grayscale: return color_type.transparent_shade ? 14 : 0;
        case ColorKind::RGB: return color_type.transparent_color ? 18 : 0;
        default: return 0;
    }
}

Result<ImageHeader> parse_header(std::span<const std::uint8_t> ihdr, std::span<const std::uint8_t> plte,
                                 std::span<const std::uint8_t> trns) {
    // The last field read below is byte 12, the interlace method; bytes after it are ignored.
    if (ihdr.size() < 13) return Error(ErrorKind::TruncatedData);

    ImageHeader header;
    switch (ihdr[9]) {
        case 0:
            // A tRNS too short for its colour type counts as no transparency, not as an error.
            header.color_type =
                ColorType::grayscale(trns.size() >= 2 ? std::optional(minkpix::load_be16(&trns[0])) : std::nullopt);
            break;
        case 2:
            header.color_type = ColorType::rgb(
                trns.size() >= 6 ? std::optional(Rgb{minkpix::load_be16(&trns[0]), minkpix::load_be16(&trns[2]),
                                                     minkpix::load_be16(&trns[4])})
                                 : std::nullopt);
            break;
        case 3: {
            // The division drops an incomplete last entry, and a missing PLTE gives an empty
            // palette that is rejected further down.
            Palette palette(plte.size() / 3);
            for (std::size_t i = 0; i < palette.size(); ++i) {
                palette[i] = Rgba{plte[3 * i], plte[3 * i + 1], plte[3 * i + 2], 255};
                // tRNS may be shorter than the palette: the entries it does not reach stay opaque,
                // and surplus bytes are ignored.
                if (i < trns.size()) palette[i].a = trns[i];
            }
            header.color_type = ColorType::indexed(std::move(palette));
            break;
        }
        case 4: header.color_type = ColorType::grayscale_alpha(); break;
        case 6: header.color_type = ColorType::rgba(); break;
        default: return Error(ErrorKind::UnexpectedColorType);
    }

    const auto depth = bit_depth_from_bits(ihdr[8]);
    if (!depth) return Error(ErrorKind::UnexpectedBitDepth);
    header.bit_depth = *depth;

    if (ihdr[12] > 1) return Error(ErrorKind::UnexpectedInterlace);
    header.interlaced = ihdr[12] == 1;

    header.width = minkpix::load_be32(&ihdr[0]);
    header.height = minkpix::load_be32(&ihdr[4]);

    // Beyond the checks above, reject what the PNG standard forbids and no later step could handle
    // soundly: empty images, sample depths a colour type does not have, and palettes that are missing
    // or longer than any index can address.
    if (header.width == 0 || header.height == 0) return Error(ErrorKind::ZeroDimension);
    if (!depth_allowed(header.color_type.kind, header.bit_depth)) {
        return Error(ErrorKind::BitDepthForColorType, {display(header.bit_depth), header.color_type.display()});
    }
    if (header.color_type.is(ColorKind::Indexed)) {
        if (header.color_type.palette.empty()) return Error(ErrorKind::NoPalette);
        if (header.color_type.palette.size() > 256) return Error(ErrorKind::PaletteTooLong);
    }
    return header;
}

}  // namespace pressling
