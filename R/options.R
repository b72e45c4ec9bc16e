# Every option of the native batch as one list, each argument checked here (by the helpers of
# checks.R) and nowhere else, with the values that leave a feature off (a user function passes the
# options it has). The native routines read the list by name (src/binding/option_conversions.cpp),
# so a new option is an argument and an element here, and a field and a row of the table there.
# `threads` stays NULL until the batch knows where it runs (resolve_threads()); `stop_on_error` is
# the batch's to set.
batch_options <- function(strip, level = 2L, alpha = FALSE, preserve = TRUE, lossy = 0, quality = 75,
                          lossless = FALSE, threads = NULL, cache = FALSE, max_size = NULL, min_ssim = NULL,
                          min_quality = 40, verify = TRUE) {
  check_whole_number(level, "level", 0, 7)
  strip <- check_choice(strip, "strip", strip_choices)
  check_flag(alpha, "alpha")
  check_flag(verify, "verify")
  check_flag(preserve, "preserve")
  # Delta E spans 0 to about 100 (black to white): a larger bound allows any image.
  check_number(lossy, "lossy", 0, 100)
  check_number(quality, "quality", 0, 100)
  check_flag(lossless, "lossless")
  target <- jpeg_target(max_size, min_ssim, min_quality, lossless, quality)
  check_threads(threads)
  list(level = level, alpha = alpha, preserve = preserve, lossy = lossy, quality = quality, strip = strip,
       lossless = lossless, threads = threads, stop_on_error = FALSE, verify = verify,
       cache = cache_settings(cache), target = target)
}

# What `strip` may say; the user functions default to the first.
strip_choices <- c("safe", "all", "none")
