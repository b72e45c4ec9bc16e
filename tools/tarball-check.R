# Run by `make tarball-test` against the package installed from its tarball: it loads, optimises the
# bundled samples (PNG and JPEG) and says so.
library(minkpix)
samples <- system.file("extdata", package = "minkpix")
out <- tempfile("tarball-check-")
results <- rbind(minkpng(samples, out, verbose = FALSE), minkjpg(samples, out, verbose = FALSE))
stopifnot(nrow(results) > 0L, all(results$status %in% c("optimized", "unchanged")))
cat(sprintf("tarball-test: %s installed from its tarball optimised %d files\n",
            format(packageVersion("minkpix")), nrow(results)))
