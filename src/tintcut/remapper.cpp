// Remapping is a pure function of a pixel's colour (and, with ordered dithering, of its position
// in the 2x2 pattern), so each distinct colour is converted to the working space and looked up
// once; later pixels of the same colour cost one hash lookup. The result is the same as converting
// and searching every pixel.
#include "remapper.h"

#include "histogram.h"

namespace tintcut {

ColorMap Remapper::make_map(std::span<const Color> palette, const WorkingSpace& space, const std::vector<bool>& usable,
                            std::vector<std::uint8_t>& palette_index) {
    bool any_usable = false;
    for (std::size_t i = 0; i < usable.size() && i < palette.size(); ++i) any_usable |= usable[i];
    std::vector<FloatColor> colors;
    colors.reserve(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (any_usable && (i >= usable.size() || !usable[i])) continue;
        colors.push_back(space.to_working(palette[i]));
        palette_index.push_back(static_cast<std::uint8_t>(i));
    }
    return ColorMap(std::move(colors));
}

Remapper::Remapper(std::span<const Color> palette, const WorkingSpace& space, Ditherer ditherer,
                   const std::vector<bool>& usable)
    : palette_size_(palette.size()),
      map_(make_map(palette, space, usable, palette_index_)),
      space_(space),
      ditherer_(ditherer) {}

namespace {

// Per distinct colour: its working-space point, its nearest entry and, for the ordered ditherer,
// the entry at each of the four pattern positions (-1 until needed).
struct CachedColor {
    FloatColor color;
    std::int16_t nearest = -1;
    std::int16_t at_cell[4] = {-1, -1, -1, -1};
};

}  // namespace

std::optional<std::vector<std::uint8_t>> Remapper::remap(std::span<const Color> pixels, std::uint64_t width) const {
    if (palette_size_ > 256 || width == 0) return std::nullopt;
    std::vector<std::uint8_t> indices(pixels.size());
    ColorTable<CachedColor> cache(1024);
    const bool ordered = std::holds_alternative<OrderedDither>(ditherer_);

    CachedColor* entry = nullptr;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // A run of equal pixels reuses the entry of the previous one (no insertion happened since).
        if (!entry || !(pixels[i] == pixels[i - 1])) {
            bool inserted = false;
            entry = &cache.find_or_insert(pixels[i], &inserted);
            if (inserted) {
                entry->color = space_.to_working(pixels[i]);
                entry->nearest = static_cast<std::int16_t>(map_.find_nearest(entry->color));
            }
        }
        std::size_t j = static_cast<std::size_t>(entry->nearest);
        if (ordered) {
            const int cell = OrderedDither::cell(i, width);
            if (entry->at_cell[cell] < 0)
                entry->at_cell[cell] = static_cast<std::int16_t>(OrderedDither::index_at(map_, entry->color, j, cell));
            j = static_cast<std::size_t>(entry->at_cell[cell]);
        }
        indices[i] = palette_index_[j];
    }
    return indices;
}

}  // namespace tintcut
