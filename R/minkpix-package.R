#' minkpix: make PNG and JPEG files smaller without breaking them
#'
#' [minkpng()] optimises PNG files losslessly (or, with `lossy`, through a
#' palette reduction first); [minkjpg()] re-encodes JPEG files with mozjpeg.
#' Both take files and directories and print a line per file with the size
#' before and after; they return a [minkpix_results] data frame and remember
#' the work done, so that a second run over the same files costs almost
#' nothing (see their `cache` argument and [minkpix_cache_clear()]).
#' [minkpng_raw()] and [minkjpg_raw()] do the same for an image held in a raw
#' vector. The package ships a few sample images in
#' `system.file("extdata", package = "minkpix")`; their sources are listed in
#' `SOURCES.md` there.
#'
#' @keywords internal
#' @aliases NULL minkpix-package
"_PACKAGE"
