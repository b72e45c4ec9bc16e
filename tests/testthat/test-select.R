# Which files a folder gives a batch: the glob patterns, and the kind a file's first bytes show.

test_that("glob patterns: wildcards stay within a name and never match a leading dot", {
  paths <- c("a.png", "sub/a.png", "sub/deep/b.png", ".git/a.png", "sub/.h.png", "node_modules/x/a.png",
             "x/node_modules/a.png", "a.min.png", "img/[1].png", ".well-known/a.png")
  cases <- list(
    list("**", c("a.png", "sub/a.png", "sub/deep/b.png", "node_modules/x/a.png", "x/node_modules/a.png",
                 "a.min.png", "img/[1].png")),
    list("*.min.png", "a.min.png"),
    list("node_modules/**", "node_modules/x/a.png"),
    list("node_modules", c("node_modules/x/a.png", "x/node_modules/a.png")),
    list("sub/*.png", "sub/a.png"),
    list("sub/**/*.png", c("sub/a.png", "sub/deep/b.png")),
    list("?.png", c("a.png", "sub/a.png", "sub/deep/b.png", "node_modules/x/a.png", "x/node_modules/a.png")),
    list("img/[[]1].png", "img/[1].png"),
    list("sub/[!a]*", "sub/deep/b.png"),
    list(".well-known/*.png", ".well-known/a.png"),
    list("./sub/deep/", "sub/deep/b.png")
  )
  for (case in cases) {
    hit <- minkpix:::matches_any(paths, minkpix:::glob_regex(case[[1]], reach_hidden = FALSE))
    expect_identical(paths[hit], paths[paths %in% case[[2]]], label = case[[1]])
  }
  # As an exclusion a folder pattern also covers the hidden names below it.
  expect_true(minkpix:::matches_any("node_modules/.bin/a.png", minkpix:::glob_regex("node_modules", TRUE)))
})

test_that("a file's first bytes give its kind, or name the format it holds instead", {
  dir <- scratch_dir()
  jpeg_start <- as.raw(c(0xFF, 0xD8, 0xFF))
  cases <- list(
    list(bytes = minkpix:::png_signature, kind = "png", why = NA_character_),
    list(bytes = jpeg_start, kind = "jpg", why = NA_character_),
    list(bytes = minkpix:::png_signature[1:7], kind = NA_character_, why = "content is neither PNG nor JPEG"),
    list(bytes = jpeg_start[1:2], kind = NA_character_, why = "content is neither PNG nor JPEG"),
    list(bytes = c(charToRaw("GIF87a"), as.raw(c(1, 0))), kind = NA_character_, why = "content is GIF, neither PNG nor JPEG"),
    list(bytes = c(charToRaw("RIFF"), as.raw(c(4, 0, 0, 0)), charToRaw("WEBP")), kind = NA_character_,
         why = "content is WebP, neither PNG nor JPEG"),
    # An MP4 or AVIF opens with its box size, NUL bytes included, then "ftyp".
    list(bytes = c(as.raw(c(0, 0, 0, 0x1C)), charToRaw("ftypavif")), kind = NA_character_,
         why = "content is an ISO media file (AVIF, HEIC or video), neither PNG nor JPEG"),
    list(bytes = c(charToRaw("RIFF"), as.raw(c(0, 0, 0, 0)), charToRaw("WAVE")), kind = NA_character_,
         why = "content is neither PNG nor JPEG"),
    list(bytes = raw(), kind = NA_character_, why = "empty file, neither PNG nor JPEG")
  )
  paths <- file.path(dir, sprintf("%d.bin", seq_along(cases)))
  for (k in seq_along(cases)) writeBin(cases[[k]]$bytes, paths[[k]])
  # A file that cannot be read has no kind and no reason: its row fails with the reader's own.
  sniffed <- minkpix:::sniff_kinds(c(paths, file.path(dir, "missing.png")))
  expect_identical(sniffed$kind, c(vapply(cases, `[[`, "", "kind"), NA_character_))
  expect_identical(sniffed$why, c(vapply(cases, `[[`, "", "why"), NA_character_))
})

test_that("a link back up the tree is walked once, not round and round", {
  skip_on_os("windows")
  dir <- scratch_dir()
  place(c("a.png" = sample_file("horse.png"), "sub/b.png" = sample_file("horse.png")), dir)
  stopifnot(file.symlink("..", file.path(dir, "sub", "up")))
  expect_identical(minkpix:::select_files(dir), c("a.png", "sub/b.png"))
})
