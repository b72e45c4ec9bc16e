/*
 * Copies the image and clears its fully transparent pixels in the copy, leaving header and size
 * unchanged.
 */
#include "alpha.h"

#include <algorithm>

namespace pressling {

std::optional<ImagePtr> zero_transparent_pixels(const RawImage& image) {
    const ImageHeader& header = image.header;
    if (!header.color_type.has_alpha_channel()) return std::nullopt;
    if (header.bit_depth != BitDepth::Eight && header.bit_depth != BitDepth::Sixteen) return std::nullopt;

    const std::size_t pixel = header.bytes_per_pixel();
    const std::size_t sample = header.bit_depth == BitDepth::Sixteen ? 2 : 1;
    Bytes out(image.data);
    // Leftover bytes that make no whole pixel are copied but not tested.
    const std::size_t whole = out.size() - out.size() % pixel;
    for (std::size_t at = 0; at < whole; at += pixel) {
        std::uint8_t* p = out.data() + at;
        // Alpha is the pixel's last sample. At 16 bits both its bytes must be 0, so 0x0001 does
        // not count as transparent.
        const bool transparent = sample == 1 ? p[pixel - 1] == 0 : (p[pixel - 1] | p[pixel - 2]) == 0;
        if (transparent) std::fill_n(p, pixel, std::uint8_t{0});
    }
    return make_image(header, std::move(out));
}

}  // namespace pressling
