#' Optimise an image held in memory
#'
#' `minkpng_raw()` and `minkjpg_raw()` take the bytes of a PNG or JPEG file as
#' a raw vector and return the optimised bytes, with nothing written to disk:
#' for a Shiny app, a plumber API or code that holds an image from
#' `png::writePNG()`, `magick::image_write()` or a web request. They run the
#' same engine as [minkpng()] and [minkjpg()] with the same limits, errors
#' (classed conditions, see [minkpng()]) and Ctrl-C handling; when nothing
#' smaller is found the input comes back unchanged. An animated PNG comes back
#' as it is.
#'
#' @param x A raw vector: the whole content of a PNG or JPEG file.
#' @inheritParams minkpng
#' @inheritParams minkjpg
#' @return A raw vector: the optimised file.
#' @examples
#' png_bytes <- readBin(system.file("extdata", "histogram.png", package = "minkpix"),
#'                      "raw", 1e6)
#' smaller <- minkpng_raw(png_bytes, level = 1)
#' c(before = length(png_bytes), after = length(smaller))
#'
#' \dontrun{
#' # A plumber endpoint that returns a plot as an optimised PNG
#' #* @get /plot.png
#' #* @serializer contentType list(type = "image/png")
#' function() {
#'   file <- tempfile(fileext = ".png")
#'   png(file, width = 800, height = 600)
#'   plot(cars)
#'   dev.off()
#'   minkpix::minkpng_raw(readBin(file, "raw", file.size(file)), level = 2)
#' }
#'
#' # Shiny: an uploaded JPEG, re-encoded in memory and offered for download
#' server <- function(input, output) {
#'   output$download <- shiny::downloadHandler(
#'     filename = "smaller.jpg",
#'     content = function(file) {
#'       bytes <- readBin(input$upload$datapath, "raw", file.size(input$upload$datapath))
#'       writeBin(minkpix::minkjpg_raw(bytes, quality = 80), file)
#'     }
#'   )
#' }
#' }
#' @export
minkpng_raw <- function(x, level = 2L, alpha = FALSE, lossy = 0, strip = "safe", verify = TRUE) {
  check_raw(x)
  run_raw(x, "png", batch_options(strip = strip, level = level, alpha = alpha, lossy = lossy, verify = verify))
}

#' @rdname minkpng_raw
#' @export
minkjpg_raw <- function(x, quality = 75, lossless = FALSE, strip = "safe", max_size = NULL, min_ssim = NULL,
                        min_quality = 40, verify = TRUE) {
  check_raw(x)
  run_raw(x, "jpg", batch_options(strip = strip, quality = call_quality(quality, !missing(quality), min_ssim),
                                  lossless = lossless, max_size = max_size, min_ssim = min_ssim,
                                  min_quality = min_quality, verify = verify))
}

check_raw <- function(x) {
  if (!is.raw(x)) abort("`x` must be a raw vector: the bytes of an image file.")
}

# One image through the native engine, on every thread the batch functions would use; a failure is
# the classed error a file's failure gives, raised by the native routine. The bytes come back with
# the file's note as an attribute, which says when a lossy bound could not be kept.
run_raw <- function(x, kind, options) {
  options$threads <- resolve_threads(NULL, FALSE)
  bytes <- minkpix_raw_impl(x, kind, options)
  note <- attr(bytes, "note", exact = TRUE)
  attr(bytes, "note") <- NULL
  warn_missed_bound_raw(note, options$lossy)
  bytes
}
