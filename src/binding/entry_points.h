// The functions R calls through .Call. Each one converts its arguments, runs its work inside the
// call guard and returns an R object; none of them lets a C++ exception escape.
#pragma once

#include "r_api.h"

extern "C" {
SEXP wrap__minkpng_impl(SEXP input, SEXP output, SEXP level, SEXP alpha, SEXP preserve, SEXP verbose, SEXP lossy);
SEXP wrap__minkjpg_impl(SEXP input, SEXP output, SEXP quality, SEXP verbose);
SEXP wrap__minkpix_batch_impl(SEXP input, SEXP output, SEXP kind, SEXP options, SEXP report);
SEXP wrap__minkpix_raw_impl(SEXP x, SEXP kind, SEXP options);
SEXP wrap__minkpix_cache_clear_impl(SEXP dir);
SEXP wrap__minkpix_check_batch_impl(SEXP input, SEXP output);
SEXP wrap__minkpix_same_files_impl(SEXP paths);
SEXP wrap__minkpix_report_lines_impl(SEXP rows, SEXP input_prefix, SEXP output_prefix, SEXP name_width,
                                     SEXP size_width);
SEXP wrap__get_minkpix_metadata();
SEXP wrap__make_minkpix_wrappers(SEXP use_symbols, SEXP package_name);
}
