// A k-d tree over at most a few hundred entries, split at the median of the channel with the
// largest spread. The search is the textbook branch-and-bound one; its order (near side first,
// p = 0 counted as the left side, strict improvement only) fixes which of two equidistant entries
// is returned, and the quantiser's results depend on that.
#include "colormap.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace tintcut {

namespace {

constexpr std::size_t kNoExclusion = static_cast<std::size_t>(-1);

}  // namespace

ColorMap::ColorMap(std::vector<FloatColor> colors) : colors_(std::move(colors)) {
    assert(!colors_.empty());
    nodes_.reserve(colors_.size());
    std::vector<std::uint32_t> indices(colors_.size());
    std::iota(indices.begin(), indices.end(), 0u);
    build(indices);

    neighbor_distance_.resize(colors_.size(), kLargestDistance);
    for (std::size_t j = 0; j < colors_.size(); ++j) {
        Best best{kLargestDistance, 0, false};
        search(0, colors_[j], j, best);
        if (best.found) neighbor_distance_[j] = best.bound;
    }
}

static std::vector<FloatColor> to_working_all(std::span<const Color> palette, const WorkingSpace& space) {
    std::vector<FloatColor> colors;
    colors.reserve(palette.size());
    for (Color c : palette) colors.push_back(space.to_working(c));
    return colors;
}

ColorMap::ColorMap(std::span<const Color> palette, const WorkingSpace& space)
    : ColorMap(to_working_all(palette, space)) {}

std::int32_t ColorMap::build(std::span<std::uint32_t> indices) {
    double sum[4] = {0, 0, 0, 0}, sum_sq[4] = {0, 0, 0, 0};
    for (std::uint32_t i : indices) {
        for (int k = 0; k < 4; ++k) {
            const double v = colors_[i].channel(k);
            sum[k] += v;
            sum_sq[k] += v * v;
        }
    }
    double spread[4];
    for (int k = 0; k < 4; ++k) spread[k] = sum_sq[k] - sum[k] * sum[k] / static_cast<double>(indices.size());

    const int axis = widest_channel(spread);

    std::stable_sort(indices.begin(), indices.end(), [&](std::uint32_t x, std::uint32_t y) {
        return colors_[x].channel(axis) < colors_[y].channel(axis);
    });

    const std::size_t median = indices.size() / 2;
    const auto self = static_cast<std::int32_t>(nodes_.size());
    nodes_.push_back({colors_[indices[median]], indices[median], axis, -1, -1});
    if (median > 0) {
        const std::int32_t left = build(indices.first(median));
        nodes_[self].left = left;
    }
    if (median + 1 < indices.size()) {
        const std::int32_t right = build(indices.subspan(median + 1));
        nodes_[self].right = right;
    }
    return self;
}

void ColorMap::search(std::int32_t at, const FloatColor& q, std::size_t excluded, Best& best) const {
    const KdNode& node = nodes_[static_cast<std::size_t>(at)];
    const double d = distance(q, node.color);
    if (best.bound > d && node.index != excluded) {
        best = {d, node.index, true};
    }
    // The dot product with a unit axis is the difference in that one channel.
    const double p = q.channel(node.axis) - node.color.channel(node.axis);
    if (p <= 0) {
        if (node.left >= 0) search(node.left, q, excluded, best);
        if (node.right >= 0 && best.bound > -p) search(node.right, q, excluded, best);
    } else {
        if (node.right >= 0) search(node.right, q, excluded, best);
        if (node.left >= 0 && best.bound > p) search(node.left, q, excluded, best);
    }
}

std::size_t ColorMap::find_nearest(const FloatColor& q) const {
    Best best{kLargestDistance, 0, false};
    search(0, q, kNoExclusion, best);
    return best.found ? best.index : 0;
}

// The same traversal as search(), pruned by the second distance instead of the first: it visits
// every node that search() visits, in the same order, and more. A node that search() would not
// visit cannot hold an entry strictly nearer than the best at that point, and only a strictly
// nearer entry replaces the best, so the nearest found is the one find_nearest returns.
void ColorMap::search_two(std::int32_t at, const FloatColor& q, Best& best, double& second) const {
    const KdNode& node = nodes_[static_cast<std::size_t>(at)];
    const double d = distance(q, node.color);
    if (best.bound > d) {
        second = best.bound;
        best = {d, node.index, true};
    } else if (second > d) {
        second = d;
    }
    const double p = q.channel(node.axis) - node.color.channel(node.axis);
    if (p <= 0) {
        if (node.left >= 0) search_two(node.left, q, best, second);
        if (node.right >= 0 && second > -p) search_two(node.right, q, best, second);
    } else {
        if (node.right >= 0) search_two(node.right, q, best, second);
        if (node.left >= 0 && second > p) search_two(node.left, q, best, second);
    }
}

ColorMap::NearestTwo ColorMap::find_nearest_two(const FloatColor& q) const {
    Best best{kLargestDistance, 0, false};
    double second = kLargestDistance;
    search_two(0, q, best, second);
    return {best.found ? best.index : 0, best.bound, second};
}

}  // namespace tintcut
