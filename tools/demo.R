# `make demo`: optimises the package's sample images into a temporary directory and prints the
# report. The installed samples are only read.
library(minkpix)

samples <- system.file("extdata", package = "minkpix")
# MINKPIX_DEMO_OUT keeps the outputs there (`make bare-test` compares two machines' outputs).
out <- Sys.getenv("MINKPIX_DEMO_OUT")
if (!nzchar(out)) {
  out <- file.path(tempdir(), "minkpix-demo")
  on.exit(unlink(out, recursive = TRUE), add = TRUE)
}

cat("minkpix", as.character(packageVersion("minkpix")), "- samples from", samples, "\n\n")

cat("PNG, lossless (level 2):\n")
png <- minkpng(samples, file.path(out, "png"), level = 2L, verbose = TRUE)

cat("\nJPEG, re-encoded at quality 75:\n")
jpg <- minkjpg(samples, file.path(out, "jpeg"), quality = 75, verbose = TRUE)

# Each call returns one row per file, with the sizes before and after.
cat(sprintf("\n%d PNG files: %.0f -> %.0f bytes; %d JPEG files: %.0f -> %.0f bytes\n",
            nrow(png), sum(png$size_before), sum(png$size_after),
            nrow(jpg), sum(jpg$size_before), sum(jpg$size_after)))
