# minkpix() over a folder as a website keeps it: kinds by content, files of neither kind passed over
# or listed by their names, include/exclude patterns and hidden files, and the first failure's stop in
# the order of the files.

# A site folder: images under honest and misleading names, and files the batch must not touch.
make_site <- function(dir) {
  place(c("logo.png" = sample_file("horse.png"),
          "photos/hopper.jpg" = sample_file("grace-hopper.jpg"),
          "photos/chart.jpg" = sample_file("histogram.png"),     # a PNG under a JPEG name
          "photos/raw.dat" = sample_file("video-frame-gray.jpg"), # a JPEG under no image name
          "app.min.png" = sample_file("present.png"),
          "node_modules/pkg/icon.png" = sample_file("horse.png"),
          "sub/.cached.png" = sample_file("horse.png"),
          ".git/objects/blob.png" = sample_file("horse.png")), dir)
  writeBin(c(charToRaw("GIF89a"), as.raw(c(1, 0, 1, 0))), file.path(dir, "anim.png"))
  file.create(file.path(dir, "empty.jpg"))
  writeLines("<html></html>", file.path(dir, "index.html"))
  dir
}

relative <- function(paths, dir) sort(substring(paths, nchar(dir) + 2L))

test_that("minkpix() takes each file by content, lists image names of neither kind and honours the patterns", {
  dir <- make_site(scratch_dir())
  before <- tools::md5sum(list.files(dir, recursive = TRUE, all.files = TRUE, full.names = TRUE))
  res <- minkpix(dir, verbose = FALSE, exclude = c("node_modules/**", "*.min.png"))

  expect_identical(relative(res$input, dir),
                   sort(c("logo.png", "photos/hopper.jpg", "photos/chart.jpg", "photos/raw.dat",
                          "anim.png", "empty.jpg")))
  row <- function(name) res[res$input == file.path(dir, name), ]
  for (name in c("logo.png", "photos/hopper.jpg", "photos/chart.jpg", "photos/raw.dat")) {
    expect_identical(row(name)$status, "optimized", label = name)
    expect_equal(row(name)$size_after, file.size(file.path(dir, name)), label = name)
  }
  # The PNG under a JPEG name went through the PNG engine: still a PNG, same pixels, same name.
  expect_identical(readBin(file.path(dir, "photos/chart.jpg"), "raw", 8L), minkpix:::png_signature)
  expect_identical(rgba_pixels(file.path(dir, "photos/chart.jpg")), rgba_pixels(sample_file("histogram.png")))
  expect_identical(jpeg_components(file.path(dir, "photos/raw.dat")), 1L)
  expect_identical(row("anim.png")$note, "content is GIF, neither PNG nor JPEG")
  expect_identical(row("empty.jpg")$note, "empty file, neither PNG nor JPEG")
  for (name in c("anim.png", "empty.jpg")) {
    expect_identical(row(name)$status, "skipped", label = name)
    expect_true(is.na(row(name)$size_after), label = name)
  }

  untouched <- c("app.min.png", "node_modules/pkg/icon.png", "sub/.cached.png", ".git/objects/blob.png",
                 "anim.png", "empty.jpg", "index.html")
  expect_identical(tools::md5sum(file.path(dir, untouched)), before[file.path(dir, untouched)])
})

test_that("the patterns choose the same files for all three functions, each by its own names", {
  dir <- make_site(scratch_dir())
  cases <- list(
    list(fun = minkpng, args = list(), files = c("anim.png", "app.min.png", "logo.png", "node_modules/pkg/icon.png")),
    list(fun = minkjpg, args = list(exclude = "photos"), files = "empty.jpg"),
    list(fun = minkpng, args = list(include = c("**", "sub/.*.png"), exclude = "node_modules"),
         files = c("anim.png", "app.min.png", "logo.png", "sub/.cached.png")),
    list(fun = minkpix, args = list(include = "photos/*.jpg"), files = c("photos/chart.jpg", "photos/hopper.jpg")),
    list(fun = minkpix, args = list(include = ".git/**"), files = ".git/objects/blob.png")
  )
  for (case in cases) {
    out <- file.path(scratch_dir(), "out")
    res <- suppressWarnings(do.call(case$fun, c(list(dir, out, verbose = FALSE), case$args)))
    expect_identical(relative(res$input, dir), sort(case$files), label = deparse(case$args))
  }
})

test_that("on_error = 'stop' stops in the order of the files, whatever their kinds", {
  dir <- scratch_dir()
  inputs <- place(c("a.png" = sample_file("horse.png"), "c.png" = sample_file("present.png"),
                    "d.jpg" = sample_file("grace-hopper.jpg")), dir)
  # A JPEG signature with nothing after it: a JPEG by content that cannot be decoded.
  inputs <- c(inputs[1], file.path(dir, "b.jpg"), inputs[2:3])
  writeBin(as.raw(c(0xFF, 0xD8, 0xFF)), inputs[2])
  out <- file.path(dir, "out")
  cond <- tryCatch(minkpix(inputs, out, verbose = FALSE, on_error = "stop"), error = identity)
  expect_identical(class(cond), c("minkpix_error_decode", "minkpix_error", "error", "condition"))
  expect_identical(cond$file, inputs[2])
  expect_identical(cond$results$status, c("optimized", "failed", "skipped", "skipped"))
  expect_identical(file.exists(file.path(out, basename(inputs))), c(TRUE, FALSE, FALSE, FALSE))
})
