// The functions R calls through .Call. Each one converts its arguments, runs its work inside the
// call guard and returns an R object; none of them lets a C++ exception escape.
#pragma once

#include "r_api.h"

extern "C" {
SEXP wrap__minkpng_impl(SEXP input, SEXP output, SEXP level, SEXP alpha, SEXP preserve, SEXP verbose, SEXP lossy);
SEXP wrap__minkjpg_impl(SEXP input, SEXP output, SEXP quality, SEXP verbose);
SEXP wrap__minkpix_batch_impl(SEXP input, SEXP output, SEXP kind, SEXP level, SEXP alpha, SEXP preserve, SEXP lossy,
                              SEXP quality, SEXP strip, SEXP lossless, SEXP threads, SEXP stop_on_error, SEXP report,
                              SEXP cache_dir, SEXP cache_size, SEXP cache_version, SEXP max_size, SEXP min_ssim,
                              SEXP min_quality, SEXP verify);
SEXP wrap__minkpix_raw_impl(SEXP x, SEXP kind, SEXP level, SEXP alpha, SEXP lossy, SEXP quality, SEXP strip,
                            SEXP lossless, SEXP threads, SEXP max_size, SEXP min_ssim, SEXP min_quality,
                            SEXP verify);
SEXP wrap__minkpix_cache_clear_impl(SEXP dir);
SEXP wrap__minkpix_check_batch_impl(SEXP input, SEXP output);
SEXP wrap__minkpix_same_files_impl(SEXP paths);
SEXP wrap__minkpix_report_lines_impl(SEXP rows, SEXP input_prefix, SEXP output_prefix, SEXP name_width,
                                     SEXP size_width);
SEXP wrap__get_minkpix_metadata();
SEXP wrap__make_minkpix_wrappers(SEXP use_symbols, SEXP package_name);
}
