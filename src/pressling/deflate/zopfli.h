// zlib compression through zopfli, the densest level's back end. zopfli searches far harder than
// libdeflate's best level (two orders of magnitude slower) and usually finds a stream a percent or
// two shorter, so the engine spends it only on the few candidates that libdeflate ranked best.
#pragma once

#include <cstdint>
#include <span>

#include "../png/raw_image.h"

namespace pressling {

// How many optimisation passes zopfli makes over `size` bytes: more passes shorten a stream a
// little and cost time in proportion, so large images get fewer.
unsigned zopfli_iterations(std::uint64_t size);

// The zlib stream of `data` (RFC 1950), the same bytes for the same input and iteration count.
// zopfli has no size cap and cannot report a failed allocation, so callers give it only images that
// have already passed the engine's size limit.
Bytes zopfli_deflate(std::span<const std::uint8_t> data, unsigned iterations);

}  // namespace pressling
