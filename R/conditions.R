# Every condition the package signals is built here, so that its classes read the same wherever it
# comes from: the argument checks, a batch's failures and the native routines, which raise their
# failures by calling abort() (src/binding/conditions.cpp). Callers catch by class:
# tryCatch(..., minkpix_error_write = ) or any minkpix_error.

# Signals a classed error: minkpix_error_<class>, minkpix_error, error, condition. `class` is the
# kind of trouble: "argument", "decode", "write", "limit", "verify", or "internal" for a fault of the
# package itself. Extra fields (the file, the results so far) travel in the condition.
abort <- function(message, class = "argument", ...) {
  stop(condition(message, c(paste0("minkpix_error_", class), "minkpix_error", "error"), ...))
}

# Signals a warning of class minkpix_warning_<class>, warning, condition.
warn <- function(message, class, ...) {
  warning(condition(message, c(paste0("minkpix_warning_", class), "warning"), ...))
}

# Signals a message of class minkpix_message_<class>, message, condition.
inform <- function(message, class, ...) {
  message(condition(message, c(paste0("minkpix_message_", class), "message"), ...))
}

condition <- function(message, classes, ...) {
  structure(class = c(classes, "condition"), list(message = message, call = NULL, ...))
}
