#include "interlace.h"

#include <cstring>

#include "png/scan_lines.h"

namespace pressling {

std::optional<ImagePtr> deinterlace(const RawImage& image) {
    const ImageHeader& in = image.header;
    if (!in.interlaced) return std::nullopt;

    ImageHeader out_header = in;
    out_header.interlaced = false;
    const std::uint64_t row_bytes = out_header.line_bytes(in.width);
    Bytes out(out_header.unfiltered_size(), 0);

    const unsigned bpp = in.bits_per_pixel();
    const std::size_t pixel_bytes = bpp / 8;  // whole bytes per pixel, at 8 bits per pixel and more
    unsigned current_pass = 0;
    std::uint64_t line_in_pass = 0;

    ScanLines lines(in, image.data, false);
    while (auto line = lines.next()) {
        if (line->pass != current_pass) {
            current_pass = line->pass;
            line_in_pass = 0;
        }
        const Adam7Pass& pass = kAdam7[current_pass - 1];
        const std::uint64_t row = pass.first_row + line_in_pass * pass.row_step;
        ++line_in_pass;
        if (row >= in.height) continue;  // cannot happen for a well-formed walk; never write out of bounds
        std::uint8_t* dst = out.data() + row * row_bytes;
        const std::uint8_t* src = line->data.data();

        if (bpp >= 8) {
            std::size_t column = pass.first_column;
            for (std::uint32_t k = 0; k < line->pixels; ++k, column += pass.column_step)
                std::memcpy(dst + column * pixel_bytes, src + k * pixel_bytes, pixel_bytes);
        } else {
            // Bit groups below 8 bits: read pixel k from the packed line, OR it into its output slot.
            const unsigned mask = (1u << bpp) - 1;
            std::uint64_t column = pass.first_column;
            for (std::uint32_t k = 0; k < line->pixels; ++k, column += pass.column_step) {
                const std::uint64_t src_bit = std::uint64_t{k} * bpp;
                const unsigned value = (src[src_bit >> 3] >> (8 - bpp - (src_bit & 7))) & mask;
                const std::uint64_t dst_bit = column * bpp;
                dst[dst_bit >> 3] |= static_cast<std::uint8_t>(value << (8 - bpp - (dst_bit & 7)));
            }
        }
    }
    return make_image(std::move(out_header), std::move(out));
}

}  // namespace pressling
