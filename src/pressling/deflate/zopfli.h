// zlib compression through zopfli, the densest level's back end. zopfli searches far harder than
// libdeflate's best level (two orders of magnitude slower) and usually finds a stream a percent or
// two shorter, so the engine spends it only on the candidate that libdeflate ranked best.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "../png/raw_image.h"

namespace pressling {

// How hard zopfli works on an input.
struct ZopfliEffort {
    // Optimisation passes over each deflate block: more shorten a stream a little and cost time in
    // proportion.
    unsigned iterations = 15;
    // The most deflate blocks zopfli splits each of its master blocks into (0: as many as shorten
    // the stream).
    unsigned max_blocks = 15;
};

// The effort for `size` bytes of filtered lines.
ZopfliEffort zopfli_effort(std::uint64_t size);

// The zlib stream of `data` (RFC 1950), byte for byte what zopfli's own zlib container writes with
// the same options. The data goes through zopfli in its master blocks of a million bytes, and
// `cancel` (when given) is looked at between them: once it is set the result is none. zopfli has no
// size cap and cannot report a failed allocation, so callers give it only images that passed the
// engine's size limit.
std::optional<Bytes> zopfli_deflate(std::span<const std::uint8_t> data, ZopfliEffort effort,
                                    const std::atomic<bool>* cancel = nullptr);

}  // namespace pressling
