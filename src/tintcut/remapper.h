// Turns pixels into palette indices through a colour map and a ditherer.
#pragma once

#include <array>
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
    // the colour maps, so no pixel is ever mapped to them (the quantiser uses this for entries that
    // stand for no colour of the image). With no usable entry at all, every entry is used.
    Remapper(std::span<const Color> palette, const WorkingSpace& space, Ditherer ditherer,
             const std::vector<bool>& usable = {});

    std::size_t num_colors() const { return palette_.size(); }

    // One index per pixel, in pixel order; nullopt when the palette has more than 256 entries (an
    // index is one byte) or `width` is 0. A pixel only takes an entry of its own alpha class when
    // the palette has one (fully transparent pixels the invisible entry, opaque pixels opaque ones).
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> remap(std::span<const Color> pixels,
                                                                 std::uint64_t width) const;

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
