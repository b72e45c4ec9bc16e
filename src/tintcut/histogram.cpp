#include "histogram.h"

namespace tintcut {

ColorHistogram::ColorHistogram(std::span<const Color> pixels) {
    // Runs of equal pixels are common in screenshots and flat art: count them with one lookup.
    std::size_t i = 0;
    while (i < pixels.size()) {
        const Color c = pixels[i];
        std::size_t j = i + 1;
        while (j < pixels.size() && pixels[j] == c) ++j;
        table_.find_or_insert(c) += j - i;
        i = j;
    }
}

std::vector<WeightedColor> color_list(const ColorHistogram& histogram, const WorkingSpace& space) {
    std::vector<WeightedColor> list;
    list.reserve(histogram.size());
    histogram.for_each([&](Color c, std::uint64_t n) { list.push_back({space.to_working(c), n}); });
    return list;
}

}  // namespace tintcut
