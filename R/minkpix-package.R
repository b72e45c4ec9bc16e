#' minkpix: make PNG and JPEG files smaller without breaking them
#'
#' [minkpng()] recompresses PNG files losslessly (or, with `lossy`, through a
#' palette within a colour error you choose first); [minkjpg()] re-encodes
#' JPEG files above a quality, or rewrites them losslessly; [minkpix()] takes
#' a folder with both, each file by its content. No file grows, what shows
#' the picture (colour profiles, orientation) is kept, and every file ends up
#' old or new, also after Ctrl-C. [minkpng_raw()] and [minkjpg_raw()] do the
#' same for an image held in a raw vector; [hook_minkpng()] for the figures
#' of a knitr document.
#'
#' @section Quick start:
#' ```
#' library(minkpix)
#' minkpix("site/", dry_run = TRUE)        # what a run would save; nothing changes
#' minkpix("site/")                        # every PNG and JPEG below site/, in place
#' minkpng("man/figures/", level = 4)      # losslessly, with more effort
#' minkpng("plots/", "small/", lossy = 2)  # palettes within Delta E 2, into small/
#' minkjpg("photos/", "web/", max_size = "150KB")  # each JPEG fits 150 KB
#' minkpix_last_result()                   # the results of the last batch
#' ```
#' Each call prints a line per file as it finishes and a closing line, and
#' returns, invisibly, a [minkpix_results] data frame with one row per file.
#' A second run over the same files finds them in the package's cache and
#' costs almost nothing (see the `cache` argument and
#' [minkpix_cache_clear()]). `vignette("minkpix")` walks through a site
#' folder, a package's figures, lossy PNGs, JPEG targets and the cache;
#' `vignette("minkpix-threads")` through threads and `future` plans.
#'
#' @section Options:
#' `minkpix.threads` (threads of a batch), `minkpix.cache` (`FALSE` turns the
#' cache off), `minkpix.cache_dir` (where it lives) and `minkpix.cache_size`
#' (bytes of outputs it keeps, 256 MB by default).
#'
#' The package ships a few sample images in
#' `system.file("extdata", package = "minkpix")`; their sources are listed in
#' `SOURCES.md` there.
#'
#' @keywords internal
#' @aliases NULL minkpix-package
"_PACKAGE"
