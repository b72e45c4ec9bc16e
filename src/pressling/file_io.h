// The engine's entry points for one file.
#pragma once

#include <span>
#include <string>

#include "options.h"
#include "png/raw_image.h"
#include "result.h"

namespace pressling {

// Reads `input`, optimises it and writes the result (or a copy of the input when nothing smaller was
// found) to `output`. When output and input are the same path and nothing was gained, nothing is
// written. With `preserve` the output gets the input's permission bits and access/modification times.
Status optimize_file(const std::string& input, const std::string& output, bool preserve,
                     const OptimizeOptions& options);

// The optimised PNG, or a copy of the input bytes when the result is not strictly smaller.
Result<Bytes> optimize_in_memory(std::span<const std::uint8_t> png, const OptimizeOptions& options);

}  // namespace pressling
