// The divisive quantiser: start with one cluster of every histogram colour, keep splitting the
// cluster whose best cut along its approximate principal axis removes the most variance, and
// refine all clusters by k-means every so many splits. It starts with one cluster per alpha class
// that the image has, so clusters never mix transparent, translucent and opaque colours.
#pragma once

#include <cstdint>
#include <vector>

#include "colorspace.h"
#include "histogram.h"

namespace tintcut {

struct QuantizerNode {
    // Builds the node and sorts `colors` along its axis; the list is taken over, not copied.
    explicit QuantizerNode(std::vector<WeightedColor> colors);

    std::vector<WeightedColor> colors;      // sorted along the node's axis
    FloatColor mean;                        // count-weighted; (0, 0, 0, 0) when empty
    double priority = 0;                    // variance removed by the best split
    std::uint64_t split_index = 0;          // colours that go to the lower part of that split
    AlphaClass group = AlphaClass::Opaque;  // the class of every colour of the node
};

class Quantizer {
public:
    Quantizer(const ColorHistogram& histogram, const WorkingSpace& space);

    // Splits the node with the highest priority (the last among equals) into two.
    void step();
    // Re-clusters every colour around the node means of its class after `iterations` Lloyd
    // iterations.
    void refine(int iterations);

    const std::vector<QuantizerNode>& nodes() const { return nodes_; }

private:
    // The refined nodes of the nodes at `members`, whose colours they take.
    std::vector<QuantizerNode> refine_group(const std::vector<std::size_t>& members, int iterations);

    std::vector<QuantizerNode> nodes_;
};

// How many splits pass between refinements when building `count` colours.
[[nodiscard]] std::size_t refinement_interval(std::size_t count);

// A palette of max(count, classes) entries, `classes` being the number of alpha classes in the
// histogram (at least one); entries of empty clusters are (0, 0, 0, 0).
[[nodiscard]] std::vector<Color> build_palette(const ColorHistogram& histogram, const WorkingSpace& space,
                                               std::size_t count);

}  // namespace tintcut
