// Reversing the PNG standard's five scan-line filters, one line at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace pressling {

// The PNG standard's Paeth predictor: whichever of left, above and upper-left is closest to
// left + above - upper-left, ties going to left, then above.
inline std::uint8_t paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    // Two selections rather than nested branches, so that it compiles to conditional moves: the
    // outcome is data-dependent and mispredicts badly on photographs.
    int best = pa, value = a;
    if (pb < best) best = pb, value = b;
    if (pc < best) value = c;
    return static_cast<std::uint8_t>(value);
}

// Reconstructs one line from its filter type, its filtered bytes and the reconstructed line above
// (all zeros for the first line of an image or of an Adam7 pass). `residuals`, `previous` and
// `current` have the same length; `current` must not overlap the other two. `bytes_per_pixel` is
// the distance to the corresponding byte of the pixel to the left (at least 1). Returns false for a
// filter type above 4, leaving `current` unspecified.
bool unfilter_line(std::uint8_t filter, std::span<const std::uint8_t> residuals, std::span<const std::uint8_t> previous,
                   std::span<std::uint8_t> current, std::size_t bytes_per_pixel);

}  // namespace pressling
