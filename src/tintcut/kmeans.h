// k-means refinement of a palette: Lloyd iterations over the histogram's colours, each colour only
// ever assigned to an entry of its own alpha class.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "colorspace.h"
#include "histogram.h"

namespace tintcut {

// Who chose each centroid in one Lloyd iteration.
struct ClusterTally {
    std::vector<double> weight;          // total count; 0 marks a centroid no colour chose
    std::vector<std::uint32_t> members;  // distinct colours
    std::vector<std::uint32_t> last;     // position in the colour list of the last one to choose it
};

// Successive Lloyd iterations over one list of colours. Between iterations each colour keeps its
// centroid, an upper bound on its distance to it and a lower bound on its distance to every other
// centroid, both moved by how far the centroids moved. A colour whose bounds prove its centroid
// strictly nearest is not searched again; any other goes through the colour map's search. Only a
// strictly nearest centroid is taken on the bounds' word, so every assignment is the one the map's
// search (with its tie rule) would make: the bounds save time and change nothing.
class LloydRun {
public:
    explicit LloydRun(std::span<const WeightedColor> colors);

    // The index of each colour's nearest centroid, in colour order.
    const std::vector<std::uint32_t>& assign(std::span<const FloatColor> centroids);

    // One Lloyd iteration from `centroids`: each moves to the count-weighted mean of the colours
    // nearest to it; one that no colour chose becomes (0, 0, 0, 0).
    [[nodiscard]] std::vector<FloatColor> iterate(std::span<const FloatColor> centroids, ClusterTally* tally = nullptr);

private:
    std::span<const WeightedColor> colors_;
    std::vector<FloatColor> previous_;  // the centroids of the last assignment
    std::vector<std::uint32_t> nearest_;
    std::vector<double> upper_, lower_;
};

// One Lloyd iteration on its own (LloydRun's first).
[[nodiscard]] std::vector<FloatColor> lloyd_iteration(std::span<const FloatColor> centroids,
                                                      std::span<const WeightedColor> colors,
                                                      ClusterTally* tally = nullptr);

// `iterations` Lloyd iterations of `palette` over the histogram's colours, class by class: an
// entry's alpha class (from its alpha) is the only class whose colours it may take. An entry that
// stands for exactly one colour in the last iteration becomes that colour itself. When `covered` is
// given it receives one flag per entry: false for an entry that stood for no colour and so came out
// as (0, 0, 0, 0) padding.
[[nodiscard]] std::vector<Color> polish_palette(const WorkingSpace& space, std::span<const Color> palette,
                                                const ColorHistogram& histogram, int iterations,
                                                std::vector<bool>* covered = nullptr);

}  // namespace tintcut
