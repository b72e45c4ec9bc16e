/*
 * Rebuilds the bytes of one scan line by adding a prediction, made from neighbours that are
 * already reconstructed, to the stored residuals. unfilter_line picks a template instance by pixel
 * distance and the instance picks the loop by filter type. Lines must come from top to bottom,
 * since the line above is an input in its final form.
 */
#include "unfilter.h"

#include <cstdlib>
#include <cstring>

#include "common/bytes.h"

namespace pressling {
namespace {


// The left-dependent filters with the pixel distance as a constant, so that the common pixel sizes
// get loops the compiler can unroll; Bpp = 0 means "use the runtime distance".
template <std::size_t Bpp>
bool unfilter(std::uint8_t filter, const std::uint8_t* raw, const std::uint8_t* up, std::uint8_t* cur,
              std::size_t length, std::size_t runtime_bpp) {
    const std::size_t bpp = Bpp ? Bpp : runtime_bpp;
    // The first pixel's bytes have no left neighbour and get their own treatment. The cap keeps a
    // line shorter than one pixel within its length.
    const std::size_t head = bpp < length ? bpp : length;
    switch (filter) {
        case 0: std::memcpy(cur, raw, length); return true;
        case 1:
            std::memcpy(cur, raw, head);
            // The order must be ascending, because cur[i - bpp] has to be final before it is used.
            // Sums wrap modulo 256: 200 + 100 gives 44.
            for (std::size_t i = head; i < length; ++i) cur[i] = static_cast<std::uint8_t>(raw[i] + cur[i - bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < length; ++i) cur[i] = static_cast<std::uint8_t>(raw[i] + up[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < head; ++i) cur[i] = static_cast<std::uint8_t>(raw[i] + (up[i] >> 1));
            // The sum is halved before it is cut to a byte, so its carry counts: 255 and 254
            // average to 254, where a wrapped sum would give 126.
            for (std::size_t i = head; i < length; ++i)
                cur[i] = static_cast<std::uint8_t>(raw[i] + ((unsigned{cur[i - bpp]} + up[i]) >> 1));
            return true;
        case 4:
            // With no pixel to the left, left and upper-left are 0 and the predictor is the byte above.
            for (std::size_t i = 0; i < head; ++i) cur[i] = static_cast<std::uint8_t>(raw[i] + up[i]);
            // Left 10, above 20 and upper-left 12 have distances 8, 2 and 6, so 20 is added.
            for (std::size_t i = head; i < length; ++i)
                cur[i] = static_cast<std::uint8_t>(raw[i] + paeth_predictor(cur[i - bpp], up[i], up[i - bpp]));
            return true;
        default: return false;
    }
}

}  // namespace

bool unfilter_line(std::uint8_t filter, std::span<const std::uint8_t> residuals, std::span<const std::uint8_t> previous,
                   std::span<std::uint8_t> current, std::size_t bytes_per_pixel) {
    const std::uint8_t* raw = residuals.data();
    const std::uint8_t* up = previous.data();
    std::uint8_t* cur = current.data();
    const std::size_t length = current.size();
    switch (bytes_per_pixel) {
        case 1: return unfilter<1>(filter, raw, up, cur, length, 1);
        case 2: return unfilter<2>(filter, raw, up, cur, length, 2);
        case 3: return unfilter<3>(filter, raw, up, cur, length, 3);
        case 4: return unfilter<4>(filter, raw, up, cur, length, 4);
        case 6: return unfilter<6>(filter, raw, up, cur, length, 6);
        case 8: return unfilter<8>(filter, raw, up, cur, length, 8);
        default: return unfilter<0>(filter, raw, up, cur, length, bytes_per_pixel);
    }
}

}  // namespace pressling
