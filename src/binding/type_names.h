// The names R object types go by in the binding's error messages.
#pragma once

#include "r_api.h"

namespace minkpix::binding {

const char* type_name(SEXP object);

}  // namespace minkpix::binding
