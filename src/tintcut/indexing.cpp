// Histogram, quantiser, Lloyd polish, remapping and palette order, in that order.
//
// Empty clusters leave (0, 0, 0, 0) padding entries in the palette when a centroid loses all its
// colours during the polish. Such an entry stands for no colour of the image, yet the ordered
// ditherer's offsets can land dark colours on it, which would put transparent black pixels into an
// opaque image. The remapper therefore leaves the entries that covered no colour in the last polish
// iteration out of its colour map.
#include "histogram.h"

#include <algorithm>
#include <cassert>

#include "kmeans.h"
#include "quantizer.h"
#include "remapper.h"

namespace tintcut {

Palette make_palette(const ColorHistogram& histogram, std::size_t count) {
    count = std::clamp<std::size_t>(count, 1, 256);
    const WorkingSpace space;
    Palette palette;
    if (visible_color_count(histogram) <= count) {
        for (const ClassColors& group : colors_by_class(histogram, space))
            palette.colors.insert(palette.colors.end(), group.keys.begin(), group.keys.end());
        palette.usable.assign(palette.colors.size(), true);
        return palette;
    }
    palette.colors = build_palette(histogram, space, count);
    palette.colors = polish_palette(space, palette.colors, histogram, 8, &palette.usable);
    return palette;
}

IndexedPalette index_image(std::span<const Color> pixels, std::uint64_t width, std::size_t count,
                           const Ditherer& ditherer) {
    const ColorHistogram histogram(pixels);
    Palette palette = make_palette(histogram, count);
    const Remapper remapper(palette.colors, WorkingSpace{}, ditherer, palette.usable);
    std::optional<std::vector<std::uint8_t>> indices = remapper.remap(pixels, std::max<std::uint64_t>(width, 1));
    assert(indices.has_value());  // at most 256 entries and a width of at least 1
    return order_palette(std::move(palette.colors), std::move(*indices));
}

}  // namespace tintcut
