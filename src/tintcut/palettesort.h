// Orders a palette so that entries which meet in the image sit next to each other, starting with
// the most frequent one; neighbouring palette entries compress better after the PNG filters.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "colorspace.h"

namespace tintcut {

struct IndexedPalette {
    std::vector<Color> palette;
    std::vector<std::uint8_t> indices;
};

// Every index must be below the palette length.
[[nodiscard]] IndexedPalette order_palette(std::vector<Color> palette, std::vector<std::uint8_t> indices);

}  // namespace tintcut
