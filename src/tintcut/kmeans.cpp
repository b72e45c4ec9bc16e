// The polish runs per alpha class, so that no Lloyd step can average an opaque colour with a
// translucent one: the class of every pixel survives quantisation by construction.
#include "kmeans.h"

#include <algorithm>

#include "colormap.h"

namespace tintcut {

std::vector<FloatColor> lloyd_iteration(std::span<const FloatColor> centroids, std::span<const WeightedColor> colors,
                                        ClusterTally* tally) {
    const ColorMap map(std::vector<FloatColor>(centroids.begin(), centroids.end()));
    std::vector<FloatColor> sums(centroids.size());
    std::vector<double> weight(centroids.size(), 0.0);
    if (tally) {
        tally->members.assign(centroids.size(), 0);
        tally->last.assign(centroids.size(), 0);
    }
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const WeightedColor& wc = colors[i];
        const std::size_t j = map.find_nearest(wc.color);
        const auto count = static_cast<double>(wc.count);
        sums[j] += wc.color * count;
        weight[j] += count;
        if (tally) {
            ++tally->members[j];
            tally->last[j] = static_cast<std::uint32_t>(i);
        }
    }
    // Divided rather than multiplied by the reciprocal: a cluster of opaque colours then keeps an
    // alpha of exactly 0.75.
    for (std::size_t j = 0; j < sums.size(); ++j) {
        const double w = std::max(weight[j], 1.0);
        sums[j] = {sums[j].r / w, sums[j].g / w, sums[j].b / w, sums[j].a / w};
    }
    if (tally) tally->weight = std::move(weight);
    return sums;
}

std::vector<Color> polish_palette(const WorkingSpace& space, std::span<const Color> palette,
                                  const ColorHistogram& histogram, int iterations, std::vector<bool>* covered) {
    std::vector<Color> result(palette.begin(), palette.end());
    if (covered) covered->assign(result.size(), true);
    if (iterations <= 0) return result;

    const auto classes = colors_by_class(histogram, space);
    for (int k = 0; k < kAlphaClasses; ++k) {
        std::vector<std::size_t> entries;
        for (std::size_t j = 0; j < palette.size(); ++j)
            if (static_cast<int>(alpha_class(palette[j])) == k) entries.push_back(j);
        if (entries.empty()) continue;
        const ClassColors& members = classes[k];
        if (members.colors.empty()) {
            // Entries of a class the image does not have (such as the padding of empty clusters).
            for (std::size_t j : entries) {
                result[j] = Color{};
                if (covered) (*covered)[j] = false;
            }
            continue;
        }

        std::vector<FloatColor> centroids;
        centroids.reserve(entries.size());
        for (std::size_t j : entries) centroids.push_back(space.to_working(palette[j]));
        ClusterTally tally;
        for (int i = 0; i < iterations; ++i) centroids = lloyd_iteration(centroids, members.colors, &tally);

        for (std::size_t e = 0; e < entries.size(); ++e) {
            const std::size_t j = entries[e];
            result[j] = tally.members[e] == 1 ? members.keys[tally.last[e]] : space.from_working(centroids[e]);
            if (covered) (*covered)[j] = tally.members[e] > 0;
        }
    }
    return result;
}

}  // namespace tintcut
