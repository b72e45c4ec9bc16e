// The engine's choices as R passes them: the image kind and the metadata policy as strings, and the
// options of one image that the batch and the in-memory routine share.
#pragma once

#include "conversions.h"
#include "drivers/drivers.h"

namespace minkpix::binding {

using drivers::BatchOptions;
using drivers::ImageKind;
using minkpix::StripPolicy;

// "png" or "jpg".
Converted<ImageKind> to_kind(SEXP object);

// "safe", "all" or "none".
Converted<StripPolicy> to_strip(SEXP object);

// The options that decide what the engine makes of an image, checked in this order: kind, level
// (0 to 7), alpha, lossy, quality, strip, lossless, threads (at least 1). The other fields keep
// their defaults.
Converted<BatchOptions> to_engine_options(SEXP kind, SEXP level, SEXP alpha, SEXP lossy, SEXP quality, SEXP strip,
                                          SEXP lossless, SEXP threads);

}  // namespace minkpix::binding
