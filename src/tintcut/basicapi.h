// The conversion pipeline: pixels and a colour count in, a palette and one index per pixel out.
#pragma once

#include <cstdint>
#include <span>

#include "colorspace.h"
#include "ditherer.h"
#include "palettesort.h"

namespace tintcut {

// Quantises `pixels` (row by row, `width` per row) to at most `count` colours, clamped to 1..256.
// The palette has exactly that many entries; an entry that stands for no colour of the image (the
// padding of an empty cluster) is never used by any index, so the pixels that the indices describe
// only carry colours that the quantiser derived from the image. `width` matters to the ordered
// ditherer only and must be at least 1.
[[nodiscard]] IndexedPalette index_image(std::span<const Color> pixels, std::uint64_t width, std::size_t count,
                                         const Ditherer& ditherer);

}  // namespace tintcut
