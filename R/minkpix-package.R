#' minkpix: make PNG and JPEG files smaller without breaking them
#'
#' [minkpng()] optimises PNG files losslessly (or, with `lossy`, through a
#' palette reduction first); [minkjpg()] re-encodes JPEG files with mozjpeg.
#' Both take files and directories and print a line per file with the size
#' before and after. The package ships a few sample images in
#' `system.file("extdata", package = "minkpix")`; their sources are listed in
#' `SOURCES.md` there.
#'
#' @keywords internal
"_PACKAGE"
