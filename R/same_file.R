# Which files of a batch are left to another of its rows: names that are the same file as an earlier
# name (hard links, a symbolic link and its target, one file reached twice), and, for the functions
# of one kind, files whose content is another image format. Both are decided from the inputs and the
# outputs a real run writes, so a dry run and the real run after it say the same.

# For each file replaced in place, the position of the first earlier file it is the same file as
# (NA for none). Files written elsewhere are separate outputs and are each written.
same_file_as <- function(input, output) {
  first <- rep(NA_integer_, length(input))
  in_place <- which(input == output)
  if (length(in_place) < 2L) return(first)
  found <- minkpix_same_files_impl(input[in_place])
  first[in_place] <- in_place[found]
  first
}

# The batch with the rows no native batch should see marked: `kind` NA and the reason in `why`.
# `kind` is the batch's kind ("png", "jpg") or "mixed" (then `batch$kind` has each file's).
leave_alone <- function(batch, kind, in_prefix) {
  n <- length(batch$input)
  kinds <- if (identical(kind, "mixed")) batch$kind else rep(kind, n)
  why <- if (is.null(batch$why)) rep(NA_character_, n) else batch$why
  if (!identical(kind, "mixed")) {
    # A file named like the kind but holding another image format is skipped with its content, as
    # minkpix() says it; a PNG named .jpg, or content of no known format, fails with the decoder's reason.
    sniffed <- sniff_kinds(batch$input)
    known <- grepl("^content is .+, neither PNG nor JPEG$", sniffed$why)
    why[known] <- sniffed$why[known]
    kinds[known] <- NA_character_
  }
  shown <- if (is.null(batch$shown)) batch$output else batch$shown
  first <- same_file_as(batch$input, shown)
  twice <- which(!is.na(first))
  why[twice] <- paste("same file as", vapply(batch$input[first[twice]], display_name, character(1),
                                             prefix = in_prefix, USE.NAMES = FALSE))
  kinds[twice] <- NA_character_
  batch$why <- why
  batch$kind <- kinds
  batch
}
