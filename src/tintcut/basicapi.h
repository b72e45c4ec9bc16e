// The conversion pipeline: pixels and a colour count in, a palette and one index per pixel out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "colorspace.h"
#include "ditherer.h"
#include "histogram.h"
#include "palettesort.h"

namespace tintcut {

// A palette and, per entry, whether it stands for any colour of the image. An entry that does not
// (the padding of an empty cluster) must never be given to a pixel.
struct Palette {
    std::vector<Color> colors;
    std::vector<bool> usable;
};

// The palette for the image whose histogram is given, for `count` colours (clamped to 1..256).
// An image with at most `count` colours (every fully transparent colour counting as one) gets its
// own colours, so that it comes back unchanged. Otherwise the palette has `count` entries, or one
// per alpha class of the image when that is more; an entry that stands for exactly one colour of
// the image is that colour.
[[nodiscard]] Palette make_palette(const ColorHistogram& histogram, std::size_t count);

// Quantises `pixels` (row by row, `width` per row) with make_palette and remaps them with the
// ditherer. Padding entries are never used by any index, so the pixels that the indices describe
// only carry colours that the quantiser derived from the image. `width` matters to the ordered
// ditherer only and must be at least 1.
[[nodiscard]] IndexedPalette index_image(std::span<const Color> pixels, std::uint64_t width, std::size_t count,
                                         const Ditherer& ditherer);

}  // namespace tintcut
