// The histogram's colours as the quantiser works on them: in the working space, and by alpha class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "colorspace.h"

namespace tintcut {

// One histogram entry carried into the working space.
struct WeightedColor {
    FloatColor color;
    std::uint64_t count = 0;
};

// The histogram's entries in its enumeration order, each colour through to_working. Two lists of
// the same histogram have the same order.
std::vector<WeightedColor> color_list(const ColorHistogram& histogram, const WorkingSpace& space);

// The colours of one alpha class in the histogram's enumeration order, each through to_working,
// with the byte colour each stands for.
struct ClassColors {
    std::vector<WeightedColor> colors;
    std::vector<Color> keys;
};

// The histogram's colours by alpha class (indexed by AlphaClass). Every fully transparent colour is
// counted as the one invisible colour (0, 0, 0, 0), whatever it hides.
std::array<ClassColors, kAlphaClasses> colors_by_class(const ColorHistogram& histogram, const WorkingSpace& space);

// Distinct colours once every fully transparent one counts as the same invisible colour.
std::size_t visible_color_count(const ColorHistogram& histogram);

}  // namespace tintcut
