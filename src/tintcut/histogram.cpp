/*
 * Counts an image's pixels per colour and converts the counts into the quantiser's inputs. The
 * flat list keeps fully transparent colours apart when their hidden channels differ, while the
 * class split and the distinct count merge them into one.
 */
#include "histogram.h"

namespace tintcut {

ColorHistogram::ColorHistogram(std::span<const Color> pixels) {
    // Runs of equal pixels are common in screenshots and flat art: count them with one lookup.
    std::size_t i = 0;
    while (i < pixels.size()) {
        const Color c = pixels[i];
        std::size_t j = i + 1;
        while (j < pixels.size() && pixels[j] == c) ++j;
        // For pixels A A A B, the first pass adds 3 to A and the second adds 1 to B.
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

std::array<ClassColors, kAlphaClasses> colors_by_class(const ColorHistogram& histogram, const WorkingSpace& space) {
    std::array<ClassColors, kAlphaClasses> classes;
    std::uint64_t invisible = 0;
    histogram.for_each([&](Color c, std::uint64_t n) {
        if (c.a == 0) {
            invisible += n;
            return;
        }
        ClassColors& group = classes[static_cast<int>(alpha_class(c))];
        // Both vectors grow together, so a position means the same colour in each.
        group.colors.push_back({space.to_working(c), n});
        group.keys.push_back(c);
    });
    // Without this condition, an image with no invisible pixels would gain an entry of count 0.
    if (invisible > 0) {
        ClassColors& group = classes[static_cast<int>(AlphaClass::Transparent)];
        group.colors.push_back({space.to_working(Color{}), invisible});
        group.keys.push_back(Color{});
    }
    return classes;
}

std::size_t visible_color_count(const ColorHistogram& histogram) {
    std::size_t count = 0;
    bool invisible = false;
    histogram.for_each([&](Color c, std::uint64_t) {
        if (c.a == 0)
            invisible = true;
        else
            ++count;
    });
    // Two differently hidden transparent colours and one opaque red give 2.
    return count + (invisible ? 1 : 0);
}

}  // namespace tintcut
