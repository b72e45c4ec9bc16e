// Small helpers for the reduction tests: building images from literal bytes, and reading any image
// of the model back as 16-bit RGBA samples (tRNS and palette alpha applied) so that two images in
// different pixel formats can be compared sample for sample.
#pragma once

#include <cstdint>
#include <vector>

#include "pressling/png/raw_image.h"
#include "support/reference_decoder.h"

namespace pressling::testing {

ImagePtr image_of(ColorType color_type, BitDepth depth, std::uint32_t width, std::uint32_t height, Bytes data,
                  bool interlaced = false);

// Pixels in plain row order whatever the image's layout; works out pass positions on its own.
testing_support::ReferencePixels expand_rgba16(const RawImage& image);

// The Adam7 layout of a plain image, built pixel by pixel (the reverse of deinterlacing).
Bytes interlace_data(const RawImage& plain);

// Deterministic pseudo-random bytes.
Bytes noise(std::size_t length, std::uint32_t seed);

}  // namespace pressling::testing
