// The polish runs per alpha class, so that no Lloyd step can average an opaque colour with a
// translucent one: the class of every pixel survives quantisation by construction.
#include "kmeans.h"

#include <algorithm>

#include "colormap.h"

namespace tintcut {

LloydRun::LloydRun(std::span<const WeightedColor> colors)
    : colors_(colors), nearest_(colors.size(), 0), upper_(colors.size(), 0), lower_(colors.size(), 0) {}

const std::vector<std::uint32_t>& LloydRun::assign(std::span<const FloatColor> centroids) {
    const ColorMap map(std::vector<FloatColor>(centroids.begin(), centroids.end()));
    const std::vector<double>& neighbor = map.neighbor_distance();
    // A bound proves a centroid nearest only with room to spare for the rounding of the bounds.
    constexpr double kMargin = 1e-9;
    const bool bounded = previous_.size() == centroids.size();
    double largest_move = 0;
    std::vector<double> move(centroids.size(), 0.0);
    if (bounded) {
        for (std::size_t j = 0; j < centroids.size(); ++j) {
            move[j] = distance(previous_[j], centroids[j]);
            largest_move = std::max(largest_move, move[j]);
        }
    }
    for (std::size_t i = 0; i < colors_.size(); ++i) {
        const FloatColor& c = colors_[i].color;
        if (bounded) {
            const std::uint32_t j = nearest_[i];
            upper_[i] += move[j];
            lower_[i] -= largest_move;
            // Nearer than half the way to the closest other centroid, or than any other can be.
            const double limit = std::max(lower_[i], neighbor[j] / 2) - kMargin;
            if (upper_[i] < limit) continue;
            upper_[i] = distance(c, centroids[j]);
            if (upper_[i] < limit) continue;
        }
        const ColorMap::NearestTwo found = map.find_nearest_two(c);
        nearest_[i] = static_cast<std::uint32_t>(found.index);
        upper_[i] = found.distance;
        lower_[i] = found.second;
    }
    previous_.assign(centroids.begin(), centroids.end());
    return nearest_;
}

std::vector<FloatColor> LloydRun::iterate(std::span<const FloatColor> centroids, ClusterTally* tally) {
    const std::vector<std::uint32_t>& nearest = assign(centroids);
    std::vector<FloatColor> sums(centroids.size());
    std::vector<double> weight(centroids.size(), 0.0);
    if (tally) {
        tally->members.assign(centroids.size(), 0);
        tally->last.assign(centroids.size(), 0);
    }
    for (std::size_t i = 0; i < colors_.size(); ++i) {
        const WeightedColor& wc = colors_[i];
        const std::size_t j = nearest[i];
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

std::vector<FloatColor> lloyd_iteration(std::span<const FloatColor> centroids, std::span<const WeightedColor> colors,
                                        ClusterTally* tally) {
    return LloydRun(colors).iterate(centroids, tally);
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
        LloydRun run(members.colors);
        for (int i = 0; i < iterations; ++i) centroids = run.iterate(centroids, &tally);

        for (std::size_t e = 0; e < entries.size(); ++e) {
            const std::size_t j = entries[e];
            result[j] = tally.members[e] == 1 ? members.keys[tally.last[e]] : space.from_working(centroids[e]);
            if (covered) (*covered)[j] = tally.members[e] > 0;
        }
    }
    return result;
}

}  // namespace tintcut
