#include "optimizer.h"

#include <algorithm>

#include "colormap.h"

namespace tintcut {

std::vector<FloatColor> lloyd_iteration(std::span<const FloatColor> centroids, std::span<const WeightedColor> colors,
                                        std::vector<double>* weights) {
    const ColorMap map(std::vector<FloatColor>(centroids.begin(), centroids.end()));
    std::vector<FloatColor> sums(centroids.size());
    std::vector<double> weight(centroids.size(), 0.0);
    for (const WeightedColor& wc : colors) {
        const std::size_t j = map.find_nearest(wc.color);
        const auto count = static_cast<double>(wc.count);
        sums[j] += wc.color * count;
        weight[j] += count;
    }
    // Divided rather than multiplied by the reciprocal: a cluster of opaque colours then keeps an
    // alpha of exactly 0.75, which comes back as 255. With the reciprocal the mean can land one
    // ulp below, which comes back as 254 and would make an opaque image slightly translucent.
    for (std::size_t j = 0; j < sums.size(); ++j) {
        const double w = std::max(weight[j], 1.0);
        sums[j] = {sums[j].r / w, sums[j].g / w, sums[j].b / w, sums[j].a / w};
    }
    if (weights) *weights = std::move(weight);
    return sums;
}

std::vector<Color> polish_palette(const WorkingSpace& space, std::span<const Color> palette,
                                  const ColorHistogram& histogram, int iterations, std::vector<bool>* covered) {
    const std::vector<WeightedColor> colors = color_list(histogram, space);
    std::vector<FloatColor> centroids;
    centroids.reserve(palette.size());
    for (Color c : palette) centroids.push_back(space.to_working(c));

    std::vector<double> weights;
    for (int i = 0; i < iterations; ++i) centroids = lloyd_iteration(centroids, colors, &weights);

    std::vector<Color> result;
    result.reserve(centroids.size());
    for (const FloatColor& c : centroids) result.push_back(space.from_working(c));
    if (covered) {
        covered->assign(result.size(), true);
        if (iterations > 0)
            for (std::size_t j = 0; j < weights.size(); ++j) (*covered)[j] = weights[j] > 0;
    }
    return result;
}

}  // namespace tintcut
