// Adam7 interlacing undone: an interlaced image rewritten as the equivalent plain image, which
// usually compresses better and is what every later reduction expects to see.
#pragma once

#include <optional>

#include "png/raw_image.h"

namespace pressling {

// The same pixels, palette, transparent value and bit depth in plain row order; the unused low
// bits at the end of each row are 0. Nothing for an image that is not interlaced.
[[nodiscard]] std::optional<ImagePtr> deinterlace(const RawImage& image);

}  // namespace pressling
