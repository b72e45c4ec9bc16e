// The batch's choices that R passes as strings: the image kind and the metadata policy.
#pragma once

#include "conversions.h"
#include "drivers/drivers.h"

namespace minkpix::binding {

// "png" or "jpg".
Converted<ImageKind> to_kind(SEXP object);

// "safe", "all" or "none".
Converted<StripPolicy> to_strip(SEXP object);

}  // namespace minkpix::binding
