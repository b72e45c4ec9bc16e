// Alpha cleaning: the colour under a fully transparent pixel is invisible, so when the caller allows
// it every such pixel is given one common colour (all zero), which lets later reductions succeed and
// compresses better.
#pragma once

#include <optional>

#include "../png/raw_image.h"

namespace pressling {

// GrayscaleAlpha and RGBA at 8 or 16 bits: a new image in which every pixel whose alpha sample is
// all zero bytes has become all zero bytes. Returned even when nothing changed. Nothing for any
// other colour type.
[[nodiscard]] std::optional<ImagePtr> zero_transparent_pixels(const RawImage& image);

}  // namespace pressling
