# `make demo`: optimises the package's sample images into a temporary directory and prints the
# report. The installed samples are only read.
library(minkpix)

samples <- system.file("extdata", package = "minkpix")
out <- file.path(tempdir(), "minkpix-demo")
on.exit(unlink(out, recursive = TRUE), add = TRUE)

cat("minkpix", as.character(packageVersion("minkpix")), "- samples from", samples, "\n\n")

cat("PNG, lossless (level 2):\n")
png_out <- minkpng(samples, file.path(out, "png"), level = 2L, verbose = TRUE)

cat("\nJPEG, re-encoded at quality 75:\n")
jpg_out <- minkjpg(samples, file.path(out, "jpeg"), quality = 75, verbose = TRUE)

sizes <- function(paths) sum(file.size(paths))
png_in <- list.files(samples, pattern = "\\.png$", ignore.case = TRUE, recursive = TRUE, full.names = TRUE)
jpg_in <- list.files(samples, pattern = "\\.jpe?g$", ignore.case = TRUE, recursive = TRUE, full.names = TRUE)
cat(sprintf("\n%d PNG files: %d -> %d bytes; %d JPEG files: %d -> %d bytes\n",
            length(png_out), sizes(png_in), sizes(png_out),
            length(jpg_out), sizes(jpg_in), sizes(jpg_out)))
