// zlib compression through zopfli, the densest level's back end. zopfli searches far harder than
// libdeflate's best level (two orders of magnitude slower) and usually finds a stream a percent or
// two shorter, so the engine spends it only on the few candidates that libdeflate ranked best.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "../png/raw_image.h"

namespace pressling {

// How many optimisation passes zopfli makes over `size` bytes: more passes shorten a stream a
// little and cost time in proportion, so large images get fewer.
unsigned zopfli_iterations(std::uint64_t size);

// The zlib stream of `data` (RFC 1950), byte for byte what zopfli's own zlib container writes. The
// data goes through zopfli in its master blocks of a million bytes, and `cancel` (when given) is
// looked at between them: once it is set the result is none. zopfli has no size cap and cannot
// report a failed allocation, so callers give it only images that passed the engine's size limit.
std::optional<Bytes> zopfli_deflate(std::span<const std::uint8_t> data, unsigned iterations,
                                    const std::atomic<bool>* cancel = nullptr);

}  // namespace pressling
