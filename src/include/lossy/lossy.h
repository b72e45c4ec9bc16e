// The lossy step of the PNG driver, and the check of every PNG output, which reads PNGs through the
// same decoder (libspng). The step: decode a PNG, find the smallest colour count whose quantised
// image keeps the perceptual error (CIE76 Delta E, 95th percentile over the sampled colours) within
// a bound, remap the image to that palette with an ordered ditherer that never takes a pixel beyond
// the bound, and encode the result as a PNG for the engine to optimise. This is the step's whole
// public surface, and the only header of it that code outside includes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace minkpix::lossy {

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

// For a file that keeps its lossless form because the quantised pixels miss the bound: empty when
// they are within it, otherwise "lossless: 256 colours give Delta E 6.2, above the bound 2".
[[nodiscard]] std::string lossless_instead_note(const QuantizedPng& quantized, double max_delta_e);

// For a file that keeps its lossless form (or its own bytes) because the quantised file came out no
// smaller than the input: "lossless: no smaller with 12 colours".
[[nodiscard]] std::string no_smaller_note(const QuantizedPng& quantized);

// The whole step on a PNG in memory (the bytes are released once decoded). A failure is LossyRead
// (naming `input`, the name a decoding failure shows) or LossyEncode around the reason.
[[nodiscard]] Result<QuantizedPng> quantize_png_bytes(std::vector<std::uint8_t> png, double max_delta_e,
                                                      const std::string& input);

// `output` must decode to the pixels `reference` decodes to: as RGBA (16-bit when either has 16-bit
// samples) with transparency chunks applied and no gamma, or, for two files of one colour type and
// bit depth with the same transparency chunk, on their samples as stored. With `clean_alpha` the
// colour of a pixel that is fully transparent in both does not count: the engine was allowed to
// change it. `reference` is trusted to have sound checksums; every one of `output`'s is verified. An
// output that fails is never written; its file fails with the check's reason (ErrorCategory::Verify).
// Failures: PixelsDiffer at the first pixel that differs (row 0, column 0 when the sizes differ),
// VerifyUnreadable naming the image the checking decoder cannot read.
[[nodiscard]] Status check_png_output(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> output,
                                      bool clean_alpha);

}  // namespace minkpix::lossy
