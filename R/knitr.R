#' A knitr hook that runs the figures of a chunk through minkpix()
#'
#' Like knitr's own `hook_optipng()` and `hook_pngquant()`, `hook_minkpng()`
#' optimises the PNG and JPEG figures (`dev = "png"`, `dev = "jpeg"`, or both
#' through several devices) of every chunk that asks for it, after they are
#' drawn and before the document refers to them. Register it once with
#' `knitr::knit_hooks$set(minkpng = hook_minkpng)`; then a chunk option
#' `minkpng = TRUE` optimises that chunk's figures losslessly (set it for all
#' chunks with `knitr::opts_chunk$set(minkpng = TRUE)`), and a list such as
#' `minkpng = list(level = 4)`, `minkpng = list(lossy = 2)` or
#' `minkpng = list(quality = 80)` passes those arguments to [minkpix()].
#' Figures in other formats are left alone.
#'
#' @param before,options,envir What knitr passes to a chunk hook.
#' @return Nothing visible: the figures are replaced in place.
#' @seealso [minkpix()], and knitr's `hook_optipng()`.
#' @examples
#' \dontrun{
#' knitr::knit_hooks$set(minkpng = minkpix::hook_minkpng)
#' knitr::opts_chunk$set(minkpng = TRUE)
#' }
#' @export
hook_minkpng <- function(before, options, envir) {
  if (before) return(invisible())
  args <- options$minkpng
  if (isFALSE(args) || is.null(args)) return(invisible())
  if (isTRUE(args)) args <- list()
  if (!is.list(args)) {
    abort("The chunk option `minkpng` must be TRUE, FALSE or a list of minkpix() arguments.")
  }
  n <- options$fig.num
  if (is.null(n) || n == 0L) return(invisible())
  # Each device writes its own extension; the paths of devices the chunk did not use do not exist.
  exts <- unique(c(options$fig.ext, "png", "jpeg", "jpg"))
  figures <- unique(unlist(lapply(paste0(".", sub("^[.]", "", exts)), knitr::fig_path, options = options,
                                  number = seq_len(n))))
  figures <- figures[file.exists(figures)]
  if (length(figures) == 0L) return(invisible())
  if (is.null(args$verbose)) args$verbose <- FALSE
  # Content decides: a figure of another format under one of these names is left alone.
  do.call(minkpix, c(list(figures), args))
  invisible()
}
