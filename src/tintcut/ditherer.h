// The two ways a pixel's colour becomes a palette index: the plain nearest entry, or a 2x2 ordered
// pattern that pushes the colour by a fraction of the distance to the nearest entry's closest
// neighbour before the second lookup. The push moves R, G and B only: alpha is never dithered, and
// a pattern entry whose alpha differs from the nearest entry's is not taken. The set is closed, so
// it is a variant rather than a hierarchy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>

#include "colormap.h"

namespace tintcut {

struct NoDither {
    std::size_t index_of(const ColorMap& map, const FloatColor& c) const { return map.find_nearest(c); }
};

struct OrderedDither {
    static constexpr double kPattern[4] = {-0.375, 0.125, 0.375, -0.125};

    // When set, the caller's error measure limits the pattern: error(pixel, entry) for a palette
    // index. A pixel whose nearest entry is within `bound` keeps it; any other pixel takes the
    // pattern's entry only when that entry's error is no larger than the nearest entry's. The lossy
    // step uses it so that dithering never takes a pixel further from its colour.
    std::function<double(Color pixel, std::size_t entry)> error;
    double bound = 0;

    // Position 0..3 in the pattern of the pixel with running number i in an image `width` wide.
    static int cell(std::uint64_t i, std::uint64_t width) {
        const std::uint64_t x = i % width, y = i / width;
        return static_cast<int>((x % 2) + 2 * (y % 2));
    }

    // The map entry for colour `c` at pattern position `cell`, `nearest` being find_nearest(c).
    static std::size_t index_at(const ColorMap& map, const FloatColor& c, std::size_t nearest, int cell) {
        const double o = kPattern[cell] * map.neighbor_distance()[nearest] * 0.75;
        return map.find_nearest(c + FloatColor{o, o, o, 0});
    }
};

using Ditherer = std::variant<NoDither, OrderedDither>;

}  // namespace tintcut
