// Bit-depth reductions: lossless rewrites of an image at a smaller (or, as a step towards other
// reductions, a plain 8-bit) sample depth. Each is a pure function that returns a new image or
// nothing when the image is outside its domain or cannot be rewritten without loss.
#pragma once

#include <optional>

#include "../png/raw_image.h"

namespace pressling {

// Any colour type at 16 bits whose every sample has equal high and low bytes: the same colour
// type at 8 bits. The transparent value survives only when it narrows exactly as well.
[[nodiscard]] std::optional<ImagePtr> narrow_16_to_8(const RawImage& image);

// Grayscale or Indexed at 1, 2 or 4 bits: one byte per pixel. Grey levels are scaled by repeating
// their bit pattern (1 -> 255, 2-bit steps of 85, 4-bit steps of 17); indices stay as they are.
[[nodiscard]] std::optional<ImagePtr> widen_to_8_bits(const RawImage& image);

// Grayscale or Indexed at 8 bits: packed at 1, 2 or 4 bits. An indexed image's depth follows from
// its palette length (at most 16 entries); a grey image's from the grey levels it uses, each of
// which must be one bit pattern repeated.
[[nodiscard]] std::optional<ImagePtr> pack_below_8_bits(const RawImage& image);

}  // namespace pressling
