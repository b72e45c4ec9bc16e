// The lossy step of the PNG driver: decode a PNG, find the smallest colour count whose quantised
// image keeps the perceptual error (CIE76 Delta E, 95th percentile over the sampled colours) within
// a bound, remap the image to that palette with an ordered ditherer that never takes a pixel beyond
// the bound, and encode the result as a PNG.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pressling/result.h"
#include "tintcut/tintcut.h"

namespace minkpix {

struct Lab {
    double l = 0, a = 0, b = 0;
};

// CIE L*a*b* (D65 white) of the colour's R, G, B; alpha is ignored.
[[nodiscard]] Lab rgba_to_lab(tintcut::Color c);

// The pixels at which the error is measured: every `step`-th pixel from pixel 0, with the Lab of
// the input pixel and the input colour (all four channels) that groups the measurements.
struct Sample {
    std::size_t step = 1;
    std::vector<Lab> lab;
    std::vector<tintcut::Color> key;
};

[[nodiscard]] Sample build_sample(std::span<const tintcut::Color> pixels);

// The worst Delta E per sampled input colour, reused (emptied) by every measurement, and the Lab
// values of quantised colours, which recur across trials.
class ErrorTable {
public:
    tintcut::ColorTable<double> worst{1 << 16};
    tintcut::ColorTable<Lab> lab_of{1024};
    std::vector<double> values;
};

// The 95th percentile (position min(m - 1, max(ceil(0.95 m) - 1, 0)) of m sorted values) of the
// per-colour worst Delta E between the sample and `quantized`; 0 with no samples. A change of alpha
// adds to the Delta E as a change of lightness would (255 steps of alpha weigh 100 of L). A fully
// transparent input pixel that stays fully transparent is not measured at all: what it hides
// cannot be seen.
[[nodiscard]] double sampled_error(const Sample& sample, std::span<const tintcut::Color> quantized, ErrorTable& table);

// The colour count that the search settles on, its palette, and the error of the undithered
// remapping to that palette (within the bound unless even 256 colours miss it).
struct ChosenPalette {
    std::size_t count = 0;
    tintcut::Palette palette;
    double error = 0;
};

// The smallest colour count (1..256) whose undithered quantisation keeps the sampled error within
// `max_delta_e`, found by a binary search; 256 when even 256 colours do not meet it. `histogram`
// is that of the image the sample was taken from.
[[nodiscard]] ChosenPalette choose_palette(const tintcut::ColorHistogram& histogram, const Sample& sample,
                                           double max_delta_e, ErrorTable& table);

// What the lossy step hands on: the PNG, the colour count the search chose, the number of colours
// the pixels use and the error statistic measured on those pixels. The statistic is within the
// bound whenever the count is below 256.
struct QuantizedPng {
    std::vector<std::uint8_t> png;
    std::size_t count = 0;
    std::size_t colors = 0;
    double delta_e = 0;
};

// For the report line: empty when the written pixels are within the bound, otherwise the colours
// used and the figure reached, as "256 colours, Delta E 6.2 above the bound 2".
[[nodiscard]] std::string bound_note(const QuantizedPng& quantized, double max_delta_e);

// The whole step. The error is the complete message: "Failed to read PNG <path>: <decoder text>" or
// "Failed to encode quantized PNG data: <encoder text>".
[[nodiscard]] pressling::Result<QuantizedPng, std::string> quantize_png(const std::string& input, double max_delta_e);

// The same step on a PNG already in memory (the bytes are released once decoded); `input` is the
// name that a read failure shows.
[[nodiscard]] pressling::Result<QuantizedPng, std::string> quantize_png_bytes(std::vector<std::uint8_t> png,
                                                                              double max_delta_e,
                                                                              const std::string& input);

}  // namespace minkpix
