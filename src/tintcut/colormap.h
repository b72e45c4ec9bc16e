// Nearest-colour lookup for a palette in the working space. Every assignment of a colour to a
// palette entry (Lloyd iterations, refinement, remapping) goes through one of these, so the k-d
// tree's traversal and tie rules decide every tie in the quantiser: the entry met first wins.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "colorspace.h"

namespace tintcut {

inline constexpr double kLargestDistance = std::numeric_limits<double>::max();

class ColorMap {
public:
    // `colors` must not be empty.
    explicit ColorMap(std::vector<FloatColor> colors);
    ColorMap(std::span<const Color> palette, const WorkingSpace& space);

    std::size_t num_colors() const { return colors_.size(); }
    const std::vector<FloatColor>& colors() const { return colors_; }

    // Distance from each entry to the nearest other entry; kLargestDistance when there is none.
    const std::vector<double>& neighbor_distance() const { return neighbor_distance_; }

    // The index of the entry nearest to `q` (the first met among equals); 0 when nothing is found,
    // which only a non-finite query can cause.
    std::size_t find_nearest(const FloatColor& q) const;

    // find_nearest(q), and the distance from `q` to the nearest other entry (kLargestDistance when
    // there is none), in one search.
    struct NearestTwo {
        std::size_t index;
        double distance, second;
    };
    NearestTwo find_nearest_two(const FloatColor& q) const;

private:
    // The tree lives in one array, children by position; the root is node 0.
    struct KdNode {
        FloatColor color;
        std::uint32_t index = 0;  // palette index of this node's entry
        int axis = 0;             // splitting channel, 0..3 = r, g, b, a
        std::int32_t left = -1, right = -1;
    };

    struct Best {
        double bound;
        std::size_t index;
        bool found;
    };

    std::int32_t build(std::span<std::uint32_t> indices);
    void search(std::int32_t node, const FloatColor& q, std::size_t excluded, Best& best) const;
    void search_two(std::int32_t node, const FloatColor& q, Best& best, double& second) const;

    std::vector<FloatColor> colors_;
    std::vector<KdNode> nodes_;
    std::vector<double> neighbor_distance_;
};

}  // namespace tintcut
