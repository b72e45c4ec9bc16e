// Histogram, quantiser, Lloyd polish, remapping and palette order, in that order.
//
// Empty clusters leave (0, 0, 0, 0) padding entries in the palette: when more colours are asked for
// than the image has, or when a centroid loses all its colours during the polish. Such an entry
// stands for no colour of the image, yet the ordered ditherer's offsets can land dark colours on it,
// which would put transparent black pixels into an opaque image. The remapper therefore leaves the
// entries that covered no colour in the last polish iteration out of its colour map.
#include "basicapi.h"

#include <algorithm>
#include <cassert>

#include "histogram.h"
#include "optimizer.h"
#include "quantizer.h"
#include "remapper.h"

namespace tintcut {

IndexedPalette index_image(std::span<const Color> pixels, std::uint64_t width, std::size_t count,
                           const Ditherer& ditherer) {
    count = std::clamp<std::size_t>(count, 1, 256);
    const WorkingSpace space;
    const ColorHistogram histogram(pixels);
    std::vector<Color> palette = build_palette(histogram, space, count);
    std::vector<bool> covered;
    palette = polish_palette(space, palette, histogram, 8, &covered);
    const Remapper remapper(palette, space, ditherer, covered);
    std::optional<std::vector<std::uint8_t>> indices = remapper.remap(pixels, std::max<std::uint64_t>(width, 1));
    assert(indices.has_value());  // at most 256 entries and a width of at least 1
    return order_palette(std::move(palette), std::move(*indices));
}

}  // namespace tintcut
