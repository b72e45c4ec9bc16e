# The tools the picture tests judge outputs with: mozjpeg's own, exiftool and pngcheck, each test
# skipped where its tool is missing (make r-test provides them all).

mozjpeg_tool <- function(name) {
  bin <- file.path(mozjpeg_bin(), name)
  if (!file.exists(bin)) testthat::skip(paste("no", name, "from mozjpeg"))
  bin
}

need_tool <- function(name) {
  if (!nzchar(Sys.which(name))) testthat::skip(paste(name, "is not installed"))
  Sys.which(name)
}

# exiftool's value of each tag (by its short name), NA where the file has none.
exif_tags <- function(path, tags) {
  exiftool <- need_tool("exiftool")
  out <- system2(exiftool, c("-s", "-s", "-n", paste0("-", tags), shQuote(path)), stdout = TRUE)
  values <- setNames(rep(NA_character_, length(tags)), tags)
  for (line in out) {
    parts <- strsplit(line, ": ", fixed = TRUE)[[1L]]
    if (parts[1L] %in% tags) values[[parts[1L]]] <- parts[2L]
  }
  values
}

djpeg_pixels <- function(path) {
  out <- tempfile(fileext = ".pnm")
  on.exit(unlink(out))
  stopifnot(system2(mozjpeg_tool("djpeg"), c("-pnm", "-outfile", shQuote(out), shQuote(path))) == 0L)
  read_bytes(out)
}
