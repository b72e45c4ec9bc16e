// The largest image the package will decode. Files come from folders nobody here made, and an
// image header is a few bytes that can declare any size: without a ceiling, a tiny hostile file could
// make the R session allocate (and, for a zlib bomb or a truncated JPEG that the decoder pads out,
// fill) tens of gigabytes. Every decoder checks the size the header declares against this limit
// before it allocates the pixel buffer, and refuses the file with `minkpix::image_too_large`.
#pragma once

#include <cstdint>

namespace pressling {

// 1 GiB of decoded pixel data, counted in the format the decoder produces: the PNG's own samples for
// the lossless engine, 8-bit RGBA for the lossy step, 8-bit grey or RGB for JPEG. That admits
// 268 million pixels of 8-bit RGBA (16384 x 16384), 134 million of 16-bit RGBA, 178 million of
// 16-bit RGB, and 358 million JPEG pixels: medium-format photos (about 100 megapixels) and large
// scans pass with room to spare. The engine's trials hold a few images of this size at once, so the
// ceiling also bounds a hostile file's cost to a few gigabytes, which a machine that handles real
// images of this size must have anyway.
inline constexpr std::uint64_t kMaxDecodedImageBytes = std::uint64_t{1} << 30;

}  // namespace pressling
