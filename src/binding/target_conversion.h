// The JPEG target as R passes it: three numbers beside the batch's other options.
#pragma once

#include "conversions.h"
#include "drivers/drivers.h"

namespace minkpix::binding {

// `max_size` in bytes (0, negative or NaN: none; beyond 2^64: no bound that matters), `min_ssim`
// (0 or less, or NaN: none) and `min_quality` (the lowest quality searched, clamped to 0 to 100).
Converted<jpeg::JpegTarget> to_jpeg_target(SEXP max_size, SEXP min_ssim, SEXP min_quality);

}  // namespace minkpix::binding
