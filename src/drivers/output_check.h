// The second look at an output before it replaces anything: a PNG decoded again by a decoder the
// engine does not share (libspng) and compared pixel by pixel with what it was made from, a lossless
// JPEG rewrite read again for its coefficients. An output that fails is never written; its file fails
// with the check's reason (ErrorCategory::Verify) and keeps its bytes.
#pragma once

#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "common/result.h"

namespace minkpix::drivers {

// `output` must decode to the pixels `reference` decodes to: as RGBA (16-bit when either has 16-bit
// samples) with transparency chunks applied and no gamma, or, for two files of one colour type and
// bit depth with the same transparency chunk, on their samples as stored. With `clean_alpha` the
// colour of a pixel that is fully transparent in both does not count: the engine was allowed to
// change it. `reference` is trusted to have sound checksums; every one of `output`'s is verified.
// Failures: PixelsDiffer at the first pixel that differs (row 0, column 0 when the sizes differ),
// VerifyUnreadable naming the image the checking decoder cannot read.
[[nodiscard]] Status check_png_output(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> output,
                                      bool clean_alpha);

// `output`, a lossless rewrite of `input`, must hold its DCT coefficients (jpeg::check_same_coefficients).
[[nodiscard]] Status check_jpeg_rewrite(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output);

}  // namespace minkpix::drivers
