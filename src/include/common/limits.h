// The size limit every decoder of the package shares: the PNG engine, the lossy step and the JPEG
// drivers refuse an image whose decoded pixels would exceed it, before allocating them.
#pragma once

#include <cstdint>

namespace minkpix {

// 1 GiB of decoded pixel data, counted in the format the decoder produces: the PNG's own samples for
// the lossless engine, 8-bit RGBA for the lossy step, 8-bit grey, RGB or CMYK for JPEG. That admits
// 268 million pixels of 8-bit RGBA (16384 x 16384), 134 million of 16-bit RGBA, 178 million of
// 16-bit RGB, and 358 million JPEG pixels: medium-format photos (about 100 megapixels) and large
// scans pass with room to spare. The engine's trials hold a few images of this size at once, so the
// ceiling also bounds a hostile file's cost to a few gigabytes, which a machine that handles real
// images of this size must have anyway.
inline constexpr std::uint64_t kMaxDecodedImageBytes = std::uint64_t{1} << 30;

}  // namespace minkpix
