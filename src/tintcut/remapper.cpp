// Remapping is a pure function of a pixel's colour (and, with ordered dithering, of its position
// in the 2x2 pattern), so each distinct colour is converted to the working space and looked up
// once; later pixels of the same colour cost one hash lookup. The result is the same as converting
// and searching every pixel. Each alpha class has its own colour map, so the class of a pixel
// decides which entries it can reach before any distance is measured.
#include "remapper.h"

#include <algorithm>

#include "histogram.h"

namespace tintcut {

Remapper::Remapper(std::span<const Color> palette, const WorkingSpace& space, Ditherer ditherer,
                   const std::vector<bool>& usable)
    : palette_(palette.begin(), palette.end()), space_(space), ditherer_(std::move(ditherer)) {
    if (palette_.size() > 256) return;  // remap refuses such a palette
    bool any_usable = false;
    for (std::size_t i = 0; i < usable.size() && i < palette_.size(); ++i) any_usable |= usable[i];
    std::array<std::vector<FloatColor>, kAlphaClasses + 1> colors;
    for (std::size_t i = 0; i < palette_.size(); ++i) {
        if (any_usable && (i >= usable.size() || !usable[i])) continue;
        const FloatColor c = space_.to_working(palette_[i]);
        for (int k : {static_cast<int>(alpha_class(palette_[i])), kEveryClass}) {
            colors[k].push_back(c);
            maps_[k].palette_index.push_back(static_cast<std::uint8_t>(i));
        }
    }
    for (int k = 0; k <= kEveryClass; ++k)
        if (!colors[k].empty()) maps_[k].map.emplace(std::move(colors[k]));
}

namespace {

// Per distinct colour: its map, its nearest entry in that map and, for the ordered ditherer, the
// entry at each of the four pattern positions (-1 until needed) and the nearest entry's error under
// the ditherer's measure (negative until needed). The working-space point is recomputed when a
// pattern position needs it: a photo has hundreds of thousands of distinct colours, and this table
// (half the size it had with the point in it) was a large share of the remap's time in page faults.
struct CachedColor {
    double own_error = -1;
    std::int16_t nearest = -1;
    std::int16_t at_cell[4] = {-1, -1, -1, -1};
    std::uint8_t map = 0;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> Remapper::remap(std::span<const Color> pixels, std::uint64_t width,
                                                         std::size_t expected_colors) const {
    if (palette_.size() > 256 || palette_.empty() || width == 0) return std::nullopt;
    std::vector<std::uint8_t> indices(pixels.size());
    ColorTable<CachedColor> cache(std::max<std::size_t>(1024, std::min(expected_colors, pixels.size())));
    const OrderedDither* ordered = std::get_if<OrderedDither>(&ditherer_);

    CachedColor* entry = nullptr;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // A run of equal pixels reuses the entry of the previous one (no insertion happened since).
        if (!entry || !(pixels[i] == pixels[i - 1])) {
            bool inserted = false;
            entry = &cache.find_or_insert(pixels[i], &inserted);
            if (inserted) {
                const Color c = visible_form(pixels[i]);
                const int k = static_cast<int>(alpha_class(c));
                entry->map = static_cast<std::uint8_t>(maps_[k].map ? k : kEveryClass);
                entry->nearest = static_cast<std::int16_t>(maps_[entry->map].map->find_nearest(space_.to_working(c)));
            }
        }
        const ClassMap& cm = maps_[entry->map];
        std::size_t j = static_cast<std::size_t>(entry->nearest);
        if (ordered) {
            const int cell = dither_cell(i, width);
            if (entry->at_cell[cell] < 0) {
                const std::size_t near = cm.palette_index[j];
                if (ordered->error && entry->own_error < 0) {
                    entry->own_error = ordered->error(pixels[i], near);
                    // Within the bound: the pixel keeps its entry at every position of the pattern.
                    if (entry->own_error <= ordered->bound)
                        for (std::int16_t& t : entry->at_cell) t = entry->nearest;
                }
            }
            if (entry->at_cell[cell] < 0) {
                std::size_t t = dithered_index(*cm.map, space_.to_working(visible_form(pixels[i])), j, cell);
                if (t != j) {
                    const std::size_t near = cm.palette_index[j], candidate = cm.palette_index[t];
                    if (palette_[candidate].a != palette_[near].a ||
                        (ordered->error && ordered->error(pixels[i], candidate) > entry->own_error))
                        t = j;
                }
                entry->at_cell[cell] = static_cast<std::int16_t>(t);
            }
            j = static_cast<std::size_t>(entry->at_cell[cell]);
        }
        indices[i] = cm.palette_index[j];
    }
    return indices;
}

std::optional<std::vector<std::uint8_t>> remap_pixels(std::span<const Color> palette, const std::vector<bool>& usable,
                                                      const Ditherer& ditherer, std::span<const Color> pixels,
                                                      std::uint64_t width, std::size_t expected_colors) {
    return Remapper(palette, WorkingSpace{}, ditherer, usable).remap(pixels, width, expected_colors);
}

}  // namespace tintcut
