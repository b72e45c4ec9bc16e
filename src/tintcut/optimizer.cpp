#include "optimizer.h"

#include <algorithm>

#include "colormap.h"

namespace tintcut {

std::vector<FloatColor> lloyd_iteration(std::span<const FloatColor> centroids,
                                        std::span<const WeightedColor> colors, std::vector<double>* weights) {
    const ColorMap map(std::vector<FloatColor>(centroids.begin(), centroids.end()));
    std::vector<FloatColor> sums(centroids.size());
    std::vector<double> weight(centroids.size(), 0.0);
    for (const WeightedColor& wc : colors) {
        const std::size_t j = map.find_nearest(wc.color);
        const auto count = static_cast<double>(wc.count);
        sums[j] += wc.color * count;
        weight[j] += count;
    }
    for (std::size_t j = 0; j < sums.size(); ++j) sums[j] = sums[j] * (1.0 / std::max(weight[j], 1.0));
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
