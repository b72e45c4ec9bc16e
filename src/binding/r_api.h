// R's C API as the binding layer uses it. R_NO_REMAP keeps R's short macro names (length, error,
// ...) out of the C++ namespace, so every R function is spelled with its Rf_ prefix.
#pragma once

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
