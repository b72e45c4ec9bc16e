# The conditions callers catch by class: every kind carries its whole chain, its fields and no call,
# whichever part of the package signals it.

test_that("errors, warnings and messages carry their whole class chain, their fields and no call", {
  cases <- list(
    list(signal = function() minkpix:::abort("bad", "write", file = "a.png"),
         class = c("minkpix_error_write", "minkpix_error", "error", "condition")),
    list(signal = function() minkpix:::abort("bad", file = "a.png"),
         class = c("minkpix_error_argument", "minkpix_error", "error", "condition")),
    list(signal = function() minkpix:::warn("bad", "failed", file = "a.png"),
         class = c("minkpix_warning_failed", "warning", "condition")),
    list(signal = function() minkpix:::inform("bad", "cache", file = "a.png"),
         class = c("minkpix_message_cache", "message", "condition"))
  )
  for (case in cases) {
    cond <- tryCatch(case$signal(), condition = identity)
    label <- case$class[[1L]]
    expect_identical(class(cond), case$class, label = label)
    expect_identical(conditionMessage(cond), "bad", label = label)
    expect_null(conditionCall(cond), label = label)
    expect_identical(cond$file, "a.png", label = label)
  }
})
