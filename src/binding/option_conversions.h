// The engine's choices as R passes them: the image kind as a string, and the options of a batch as
// the one named list R's batch_options() builds, read through a table of {name, conversion, field}.
// R checks every option with its own texts before the call; what the conversion refuses here, R
// never sends, and the routines raise it as a fault of the package.
#pragma once

#include <cstddef>
#include <vector>

#include "conversions.h"
#include "drivers/batch.h"

namespace minkpix::binding {

using drivers::BatchOptions;
using drivers::ImageKind;
using drivers::JpegSettings;
using drivers::PngSettings;
using drivers::RunSettings;

// "png" or "jpg".
Converted<ImageKind> to_kind(SEXP object);

// One kind for a whole batch, or one per file of a batch of `files`: each "png" or "jpg". Empty when
// `object` is a single kind, which to_kind() then reads.
Converted<std::vector<ImageKind>> to_file_kinds(SEXP object, std::size_t files);

// The named list of batch_options() into the options of a batch of kind `kind`: every element must
// name an option, and every option must be there. The fields the list does not hold (the kind, the
// JPEG mode, the cache's build) keep their defaults.
Converted<BatchOptions> to_batch_options(SEXP list, ImageKind kind);

}  // namespace minkpix::binding
