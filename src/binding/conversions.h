// Conversion of .Call arguments to the C++ values the drivers take. Each conversion returns the
// value or the exact R error text; none of them allocates R memory, so none can long-jump.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "drivers/batch.h"
#include "r_api.h"

namespace minkpix::binding {

// The exact text of the R error a refused argument raises.
struct ConversionError {
    std::string message;
};

template <class T>
using Converted = minkpix::Result<T, ConversionError>;

// A character vector of any length; NA elements become the text "NA", other elements are taken as
// UTF-8 bytes as they stand.
Converted<drivers::PathList> to_path_list(SEXP object);

// A length-1 integer, or a double that is finite, whole and within the signed 32-bit range.
Converted<std::int32_t> to_whole_number(SEXP object);

// A length-1 logical vector that is not NA.
Converted<bool> to_flag(SEXP object);

// A length-1 double or integer that is not NA (NaN and infinities pass).
Converted<double> to_real(SEXP object);

// A single string: a length-1 character vector, a string element or a symbol.
Converted<std::string> to_single_string(SEXP object);

}  // namespace minkpix::binding
