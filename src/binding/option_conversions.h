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

// One kind for a whole batch, or one per file of a batch of `files`: each "png" or "jpg". Empty when
// `object` is a single kind, which to_kind() then reads.
Converted<std::vector<ImageKind>> to_file_kinds(SEXP object, std::size_t files);

// "safe", "all" or "none".
Converted<StripPolicy> to_strip(SEXP object);

// The options that decide what the engine makes of an image of kind `kind`, checked in this order:
// level (0 to 7), alpha, lossy, quality, strip, lossless, threads (at least 1). The other fields keep
// their defaults.
Converted<BatchOptions> to_engine_options(ImageKind kind, SEXP level, SEXP alpha, SEXP lossy, SEXP quality, SEXP strip,
                                          SEXP lossless, SEXP threads);

}  // namespace minkpix::binding
