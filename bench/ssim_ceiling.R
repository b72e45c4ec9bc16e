# How far a `min_ssim` search must be allowed to go: for the JPEGs of the shared corpus, how many
# keep SSIM 0.95, 0.98 and 0.99 with the search capped at quality 75 and at 95, and the total size
# of the results against a plain re-encode at quality 75. Writes a Markdown table to stdout.
#
#   R_LIBS=build/rlib Rscript bench/ssim_ceiling.R /work/shared/corpus/jpeg
suppressPackageStartupMessages(library(minkpix))
args <- commandArgs(trailingOnly = TRUE)
folder <- if (length(args) > 0) args[[1]] else "/work/shared/corpus/jpeg"
files <- list.files(folder, pattern = "[.]jpe?g$", full.names = TRUE)
out <- tempfile("ssim-ceiling-")
run <- function(tag, ...) {
  cpu <- system.time(res <- suppressWarnings(minkjpg(files, file.path(out, tag), verbose = FALSE, cache = FALSE, ...)))
  list(res = res, cpu = cpu[["user.self"]] + cpu[["sys.self"]] + cpu[["user.child"]] + cpu[["sys.child"]])
}
plain <- run("plain", quality = 75)
# Photos the search can judge: decoded without failure and with a luma (not CMYK).
ok <- plain$res$status != "failed"
cat(sprintf("%d JPEG files, %d decodable; plain quality 75: %s in total, %.1f s of processor time\n\n",
            length(files), sum(ok), format(sum(plain$res$size_after[ok])), plain$cpu))
cat("| min_ssim | ceiling | reached | missed | total size | vs quality 75 | processor s |\n")
cat("|---|---|---|---|---|---|---|\n")
for (bound in c(0.95, 0.98, 0.99)) {
  for (ceiling in c(75, 95)) {
    r <- run(sprintf("s%s-%d", bound, ceiling), min_ssim = bound, quality = ceiling)
    judged <- ok & !is.na(r$res$target_missed)
    # Sizes over the files both runs wrote (a search that fails on a file leaves it out of both).
    both <- ok & !is.na(r$res$size_after)
    size <- sum(r$res$size_after[both])
    base <- sum(plain$res$size_after[both])
    cat(sprintf("| %s | %d | %d | %d | %.0f | %+.1f%% | %.1f |\n", bound, ceiling, sum(!r$res$target_missed[judged]),
                sum(r$res$target_missed[judged]), size,
                (size - base) / base * 100, r$cpu))
  }
}
unlink(out, recursive = TRUE)
