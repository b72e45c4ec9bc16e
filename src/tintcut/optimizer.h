// k-means refinement of a palette: Lloyd iterations over the histogram's colours.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "colorspace.h"
#include "histogram.h"

namespace tintcut {

// One Lloyd iteration: each centroid moves to the count-weighted mean of the colours nearest to
// it. A centroid that no colour chose becomes (0, 0, 0, 0). When `weights` is given it receives
// each centroid's total count in this iteration (0 marks such an emptied centroid).
[[nodiscard]] std::vector<FloatColor> lloyd_iteration(std::span<const FloatColor> centroids,
                                                      std::span<const WeightedColor> colors,
                                                      std::vector<double>* weights = nullptr);

// `iterations` Lloyd iterations of `palette` over the histogram's colours. When `covered` is given
// it receives one flag per entry: false for an entry that stood for no colour in the last
// iteration and so came out as (0, 0, 0, 0) padding.
[[nodiscard]] std::vector<Color> polish_palette(const WorkingSpace& space, std::span<const Color> palette,
                                                const ColorHistogram& histogram, int iterations,
                                                std::vector<bool>* covered = nullptr);

}  // namespace tintcut
