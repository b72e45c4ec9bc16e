// Turns pixels into palette indices through a colour map and a ditherer (remap_pixels' engine).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "colormap.h"
#include "colorspace.h"
#include "tintcut/tintcut.h"

namespace tintcut {

// The ordered ditherer's 2x2 pattern, as fractions of the distance to the nearest entry's closest
// neighbour.
inline constexpr double kDitherPattern[4] = {-0.375, 0.125, 0.375, -0.125};

// Position 0..3 in the pattern of the pixel with running number i in an image `width` wide.
inline int dither_cell(std::uint64_t i, std::uint64_t width) {
    const std::uint64_t x = i % width, y = i / width;
    return static_cast<int>((x % 2) + 2 * (y % 2));
}

// The map entry for colour `c` at pattern position `cell`, `nearest` being find_nearest(c).
inline std::size_t dithered_index(const ColorMap& map, const FloatColor& c, std::size_t nearest, int cell) {
    const double o = kDitherPattern[cell] * map.neighbor_distance()[nearest] * 0.75;
    return map.find_nearest(c + FloatColor{o, o, o, 0});
}

class Remapper {
public:
    // `usable`, when not empty, has one flag per palette entry; entries flagged false stay out of
    // the colour maps, so no pixel is ever mapped to them (the quantiser uses this for entries that
    // stand for no colour of the image). With no usable entry at all, every entry is used.
    Remapper(std::span<const Color> palette, const WorkingSpace& space, Ditherer ditherer,
             const std::vector<bool>& usable = {});

    std::size_t num_colors() const { return palette_.size(); }

    // One index per pixel, in pixel order; nullopt when the palette has more than 256 entries (an
    // index is one byte) or `width` is 0. A pixel only takes an entry of its own alpha class when
    // the palette has one (fully transparent pixels the invisible entry, opaque pixels opaque ones).
    // `expected_colors` (the pixels' distinct colours, when known) sizes the per-colour cache.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> remap(std::span<const Color> pixels, std::uint64_t width,
                                                                 std::size_t expected_colors = 0) const;

private:
    // The usable entries of one alpha class (or, in the last slot, of every class) and the palette
    // index of each map entry.
    struct ClassMap {
        std::optional<ColorMap> map;
        std::vector<std::uint8_t> palette_index;
    };
    static constexpr int kEveryClass = kAlphaClasses;

    std::vector<Color> palette_;
    std::array<ClassMap, kAlphaClasses + 1> maps_;
    WorkingSpace space_;
    Ditherer ditherer_;
};

}  // namespace tintcut
