// Colour-type reductions: lossless rewrites of an image into a colour type with fewer channels or
// a palette, and the way back from a palette to channels for small images. Each is a pure function
// that returns a new image or nothing when the image is outside its domain or cannot be rewritten
// without loss. Only the colour stored under fully transparent pixels may change, and only when the
// caller passes `clean_alpha`.
#pragma once

#include <optional>

#include "../png/raw_image.h"

namespace pressling {

// RGB or RGBA at 8 or 16 bits whose pixels are all grey: Grayscale or GrayscaleAlpha.
[[nodiscard]] std::optional<ImagePtr> rgb_to_grey(const RawImage& image);

// GrayscaleAlpha or RGBA at 8 or 16 bits without translucent pixels: Grayscale or RGB. Fully
// transparent pixels that all have one colour no opaque pixel has keep it as the image's transparent
// value; with `clean_alpha` any fully transparent pixels are allowed, and get a colour no opaque pixel
// has, which becomes the transparent value.
[[nodiscard]] std::optional<ImagePtr> strip_alpha(const RawImage& image, bool clean_alpha);

// Indexed at 8 bits: the palette's colours written out as channels, for images small enough that
// the growth stays below 20,000 bytes.
[[nodiscard]] std::optional<ImagePtr> palette_to_channels(const RawImage& image, bool clean_alpha,
                                                          bool reduce_grayscale);

// Any channel type at 8 bits (grey types only with `reduce_grayscale`) with at most 256 distinct
// pixel values: Indexed at 8 bits, indices given in order of first appearance.
[[nodiscard]] std::optional<ImagePtr> channels_to_palette(const RawImage& image, bool reduce_grayscale);

}  // namespace pressling
