// The engine's decision-making core: reductions propose, the evaluator measures, the final filter and
// compression trials run on the winner, and the result is kept only when it beats the input.
#pragma once

#include <optional>

#include "png/png.h"
#include "pressling/pressling.h"

namespace pressling {

struct ImageStageResult {
    ImagePtr image;
    Bytes stream;
    LineFilter filter = LineFilter::None;
};

// The bytes of a complete PNG file. Never fails once the input has been parsed.
Bytes optimize_png(ParsedPng parsed, const OptimizeOptions& options);

// None when nothing beats `limit` (stream length + key chunk size).
std::optional<ImageStageResult> optimize_image(const ImagePtr& image, const OptimizeOptions& options,
                                               std::optional<std::uint64_t> limit);

}  // namespace pressling
