/*
 * Turns images of any colour type, depth and layout into one comparable form, and lays plain data
 * out in Adam7 order. Both directions share one walk over the scan lines, which works out where
 * each stored pixel belongs in the picture, and a pair of helpers that read and write a pixel as a
 * single number. Pixel numbers keep the first channel in the highest bits, so channels are split
 * off from the top down. The walk hands out pointers into the caller's buffer, which must stay in
 * place until it ends.
 */
#include "reduction_fixtures.h"

#include "pressling/png/scan_lines.h"

namespace pressling::testing {
namespace {

// The bits of pixel `index` of a packed line, for pixels of at most 32 bits.
std::uint64_t get_pixel(const std::uint8_t* line, std::uint64_t index, unsigned bpp) {
    // Small pixels are packed from the high bit down. With 2 bits per pixel, index 5 starts at bit
    // 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3.
    if (bpp < 8) {
        const std::uint64_t bit = index * bpp;
        return (line[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
    }
    // Whole bytes are gathered with the most significant first, as PNG stores them. A 16-bit RGBA
    // pixel fills all 64 bits, red on top.
    std::uint64_t value = 0;
    for (unsigned k = 0; k < bpp / 8; ++k) value = value << 8 | line[index * (bpp / 8) + k];
    return value;
}

void set_pixel(std::uint8_t* line, std::uint64_t index, unsigned bpp, std::uint64_t value) {
    if (bpp < 8) {
        const std::uint64_t bit = index * bpp;
        const unsigned shift = 8 - bpp - bit % 8;
        // Clears the pixel's own bits before setting them, so its neighbours in the byte survive.
        // `value` must fit in `bpp` bits or it would spill into them.
        line[bit / 8] = static_cast<std::uint8_t>((line[bit / 8] & ~(((1u << bpp) - 1) << shift)) | value << shift);
        return;
    }
    const unsigned bytes = bpp / 8;
    for (unsigned k = 0; k < bytes; ++k)
        line[index * bytes + k] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - k)));
}

struct Position {
    std::uint64_t row, column;
};

// Calls visit(line bytes, pixel index within line, position in the image) for every pixel.
template <class Visit>
void for_each_pixel(const ImageHeader& header, std::span<const std::uint8_t> data, Visit visit) {
    unsigned pass = 0;
    std::uint64_t line_in_pass = 0, plain_row = 0;
    ScanLines lines(header, data, false);
    while (auto line = lines.next()) {
        // Line numbers restart with each pass, because the row formula below counts from the
        // pass's first line. Pass 0 means a plain image, where `plain_row` and `k` are already the
        // position.
        if (line->pass != pass) pass = line->pass, line_in_pass = 0;
        for (std::uint32_t k = 0; k < line->pixels; ++k) {
            Position at{plain_row, k};
            if (pass) {
                const Adam7Pass& p = kAdam7[pass - 1];
                // In pass 7, for example, rows start at 1 and step by 2, so its third line
                // (`line_in_pass` 2) is row 5 of the image.
                at = {p.first_row + line_in_pass * p.row_step, p.first_column + std::uint64_t{k} * p.column_step};
            }
            visit(line->data.data(), k, at);
        }
        ++line_in_pass;
        ++plain_row;
    }
}

}  // namespace

ImagePtr image_of(ColorType color_type, BitDepth depth, std::uint32_t width, std::uint32_t height, Bytes data,
                  bool interlaced) {
    return make_image(ImageHeader{width, height, std::move(color_type), depth, interlaced}, std::move(data));
}

testing_support::ReferencePixels expand_rgba16(const RawImage& image) {
    const ImageHeader& h = image.header;
    testing_support::ReferencePixels out;
    out.width = h.width;
    out.height = h.height;
    out.rgba.assign(std::uint64_t{h.width} * h.height * 4, 0);
    const unsigned depth = bits(h.bit_depth);
    const unsigned channels = h.channels();
    const unsigned bpp = h.bits_per_pixel();
    // The division is exact at each depth: 65535, 21845, 4369 and 257 for 1, 2, 4 and 8 bits. The
    // largest sample therefore becomes exactly 65535, and equal shades at different depths compare
    // equal.
    const std::uint32_t scale = depth == 16 ? 1 : 65535 / ((1u << depth) - 1);
    const ColorType& ct = h.color_type;

    for_each_pixel(h, image.data, [&](const std::uint8_t* line, std::uint64_t k, Position at) {
        const std::uint64_t pixel = get_pixel(line, k, bpp);
        std::uint32_t raw[4] = {};
        for (unsigned c = 0; c < channels; ++c)
            raw[c] = static_cast<std::uint32_t>(pixel >> (depth * (channels - 1 - c))) & ((1u << depth) - 1);
        std::uint16_t* px = &out.rgba[(at.row * h.width + at.column) * 4];
        const auto s = [&](unsigned c) { return static_cast<std::uint16_t>(raw[c] * scale); };
        switch (ct.kind) {
            case ColorKind::Grayscale:
                px[0] = px[1] = px[2] = s(0);
                // The transparent shade is compared with the unscaled sample, since it is held at
                // the image's own depth. The RGB case does the same and needs all three channels
                // to match.
                px[3] = ct.transparent_shade && *ct.transparent_shade == raw[0] ? 0 : 65535;
                break;
            case ColorKind::RGB: {
                px[0] = s(0), px[1] = s(1), px[2] = s(2);
                const auto& t = ct.transparent_color;
                px[3] = t && t->r == raw[0] && t->g == raw[1] && t->b == raw[2] ? 0 : 65535;
                break;
            }
            case ColorKind::Indexed: {
                // An index beyond the palette shows as opaque black, the rule the palette tests
                // count on.
                const Rgba e = raw[0] < ct.palette.size() ? ct.palette[raw[0]] : Rgba{0, 0, 0, 255};
                // Palette entries have 8-bit channels whatever the depth of the indices, so the
                // factor is 257 and not `scale`.
                px[0] = e.r * 257, px[1] = e.g * 257, px[2] = e.b * 257, px[3] = e.a * 257;
                break;
            }
            case ColorKind::GrayscaleAlpha: px[0] = px[1] = px[2] = s(0), px[3] = s(1); break;
            case ColorKind::RGBA: px[0] = s(0), px[1] = s(1), px[2] = s(2), px[3] = s(3); break;
        }
    });
    return out;
}

Bytes interlace_data(const RawImage& plain) {
    ImageHeader interlaced = plain.header;
    interlaced.interlaced = true;
    const unsigned bpp = plain.header.bits_per_pixel();
    // `plain` must not be interlaced: its rows are taken to be equally long, each starting at a
    // multiple of this.
    const std::uint64_t row_bytes = plain.header.line_bytes(plain.header.width);
    Bytes out(interlaced.unfiltered_size(), 0);
    // Walk the (zeroed) interlaced buffer and fill every pixel from its plain position.
    for_each_pixel(interlaced, out, [&](const std::uint8_t* line, std::uint64_t k, Position at) {
        const std::uint64_t value = get_pixel(plain.data.data() + at.row * row_bytes, at.column, bpp);
        // The walk gives out const bytes, but they belong to `out`, which is not const, so writing
        // through the cast is allowed. Padding bits are not visited and stay zero.
        set_pixel(const_cast<std::uint8_t*>(line), k, bpp, value);
    });
    return out;
}

Bytes noise(std::size_t length, std::uint32_t seed) {
    Bytes out(length);
    // A xorshift generator never leaves zero; adding 1 keeps seed 0 from starting there. Unsigned
    // 32-bit arithmetic wraps, so a seed gives the same bytes on each platform.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

}  // namespace pressling::testing
