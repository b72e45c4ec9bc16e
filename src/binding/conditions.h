// The one way the new routines' failures reach R: as the classed condition R's abort() builds
// (R/conditions.R), minkpix_error_<class>. The four registered routines raise R's plain error
// instead, whose texts and classes their callers already know.
#pragma once

#include "common/error.h"

namespace minkpix::binding {

// The class name of a failure of `category`: "decode", "write", "limit", "argument", "verify",
// "internal" for a fault of the package, and "interrupted" for a file cancelled with its batch (a
// cancelled call itself ends with R's own interrupt instead).
[[nodiscard]] const char* condition_class(ErrorCategory category);

// Calls the package's abort(message, condition_class) in R. Call only when no C++ object of the call
// is left: it does not return.
[[noreturn]] void raise_condition(const char* message, const char* condition_class);

}  // namespace minkpix::binding
