// The lossy step's PNG decoder and encoder, both libspng: any valid PNG to 8-bit RGBA pixels, and
// the quantised image back to an indexed PNG, unfiltered and quickly compressed, for the engine to
// optimise.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "pressling/pressling.h"
#include "tintcut/tintcut.h"

namespace minkpix::lossy {

struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<tintcut::Color> pixels;  // row by row from the top, straight alpha
};

// The largest RGBA buffer the lossy step decodes: the package's decoded-size limit (1 GiB, 268 million
// pixels); larger images are refused with an error that names the limit instead of risking the R
// session on an allocation the machine cannot give.
inline constexpr std::uint64_t kMaxRgbaBytes = pressling::kMaxDecodedImageBytes;

// A failure is the decoder's own description (ForeignMessage), a refusal by size or a lack of memory.
[[nodiscard]] Result<RgbaImage> decode_png(std::span<const std::uint8_t> png,
                                           std::uint64_t max_rgba_bytes = kMaxRgbaBytes);

// An 8-bit indexed PNG of `indices` (one per pixel, row by row) into `palette` (1 to 256 entries,
// alpha in a tRNS chunk where any entry is not opaque). A failure is the encoder's own description (ForeignMessage) or
// a lack of memory.
[[nodiscard]] Result<Bytes> encode_indexed_png(std::uint32_t width, std::uint32_t height,
                                               std::span<const tintcut::Color> palette,
                                               std::span<const std::uint8_t> indices);

}  // namespace minkpix::lossy
