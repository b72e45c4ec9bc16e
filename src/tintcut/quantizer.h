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

// A key and the position it came from, ordered by key, then position.
struct SortKey {
    double key;
    std::uint32_t position;
    friend bool operator<(const SortKey& x, const SortKey& y) {
        return x.key < y.key || (x.key == y.key && x.position < y.position);
    }
};

// Sorts keys given in increasing order of position into (key, position) order, as std::sort with
// operator< would: a stable least-significant-digit radix sort on the key's bits, which keeps equal
// keys in position order. Node construction sorts every colour of every node twice, and a comparison
// sort was the quantiser's largest cost on photos; short lists still take std::sort. `scratch` is
// working space.
void sort_keys(std::vector<SortKey>& keys, std::vector<SortKey>& scratch);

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
