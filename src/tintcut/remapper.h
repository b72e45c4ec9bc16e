// Turns pixels into palette indices through a colour map and a ditherer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "colormap.h"
#include "colorspace.h"
#include "ditherer.h"

namespace tintcut {

class Remapper {
public:
    // `usable`, when not empty, has one flag per palette entry; entries flagged false stay out of
    // the colour map, so no pixel is ever mapped to them (the quantiser uses this for entries that
    // stand for no colour of the image). With no usable entry at all, every entry is used.
    Remapper(std::span<const Color> palette, const WorkingSpace& space, Ditherer ditherer,
             const std::vector<bool>& usable = {});

    std::size_t num_colors() const { return palette_size_; }

    // One index per pixel, in pixel order; nullopt when the palette has more than 256 entries (an
    // index is one byte) or `width` is 0.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> remap(std::span<const Color> pixels,
                                                                 std::uint64_t width) const;

private:
    static ColorMap make_map(std::span<const Color> palette, const WorkingSpace& space, const std::vector<bool>& usable,
                             std::vector<std::uint8_t>& palette_index);

    std::size_t palette_size_;
    std::vector<std::uint8_t> palette_index_;  // map entry -> palette index
    ColorMap map_;
    WorkingSpace space_;
    Ditherer ditherer_;
};

}  // namespace tintcut
