# Writes the package's output for every corpus image into the folder given as the first argument
# (by default PNG at level 2, PNG lossy 2 and JPEG at quality 75 and lossless; the second argument
# may list others, comma-separated, e.g. png-level6), or the error message when the file fails, and
# prints the time each kind took (wall and processor). `diff -r` over two such folders shows whether
# two builds give the same bytes. Used to compare the package before and after a build change:
#   R_LIBS=build/rlib Rscript tools/vendor/outputs.R out-dir [kinds [corpus]]
args <- commandArgs(trailingOnly = TRUE)
out <- args[[1]]
kinds <- strsplit(if (length(args) > 1) args[[2]] else "png-level2,png-lossy2,jpeg-q75,jpeg-lossless", ",")[[1]]
corpus <- if (length(args) > 2) args[[3]] else "tests/images"
library(minkpix)
dir.create(out, recursive = TRUE, showWarnings = FALSE)

run <- function(label, files, f) {
  if (!label %in% kinds) return(invisible())
  time <- system.time(for (file in files) {
    bytes <- readBin(file, "raw", file.size(file))
    result <- tryCatch(f(bytes), error = function(e) charToRaw(conditionMessage(e)))
    writeBin(result, file.path(out, paste0(label, "__", gsub("/", "_", file))))
  })
  cat(sprintf("%s\t%d files\t%.2f s\t%.2f s processor\n", label, length(files), time[["elapsed"]],
              time[["user.self"]] + time[["sys.self"]]))
}
png <- list.files(file.path(corpus, "png"), "\\.png$", recursive = TRUE, full.names = TRUE)
jpg <- list.files(file.path(corpus, "jpeg"), "\\.jpe?g$", recursive = TRUE, full.names = TRUE, ignore.case = TRUE)
run("png-level2", png, function(x) minkpng_raw(x, level = 2L))
run("png-level6", png, function(x) minkpng_raw(x, level = 6L))
run("png-lossy2", png, function(x) minkpng_raw(x, level = 2L, lossy = 2))
run("jpeg-q75", jpg, function(x) minkjpg_raw(x, quality = 75))
run("jpeg-lossless", jpg, function(x) minkjpg_raw(x, lossless = TRUE))
