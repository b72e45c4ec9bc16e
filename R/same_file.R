# Which files of a batch are left to another of its rows: names that are the same file as the name
# optimised (hard links, a symbolic link and its target, one file reached twice), and, for the functions
# of one kind, files whose content is another image format. Both are decided from the inputs and the
# outputs a real run writes, so a dry run and the real run after it say the same.

# For each file replaced in place, the position of the name of the same file that is optimised in its
# stead (NA for that name itself, and for a file with one name). Of a file's names, the one optimised
# is the file's own path: a name that is no symbolic link before one that is (a link's target before
# the link), and of those, the first in input order (of hard links, which are equal names). The
# choice depends on the names alone, so a dry run and the real run make the same one. Files written
# elsewhere are separate outputs and are each written.
same_file_as <- function(input, output) {
  first <- rep(NA_integer_, length(input))
  in_place <- which(input == output)
  if (length(in_place) < 2L) return(first)
  found <- minkpix_same_files_impl(input[in_place])
  group <- ifelse(is.na(found), seq_along(in_place), found)
  shared <- group %in% group[duplicated(group)]
  if (!any(shared)) return(first)
  is_link <- rep(FALSE, length(in_place))
  is_link[shared] <- nzchar(Sys.readlink(input[in_place][shared]))
  # Within each group, the names in the order they are preferred; the first is optimised.
  order <- order(group, is_link, seq_along(in_place))
  chosen <- order[!duplicated(group[order])]
  own <- chosen[match(group, group[chosen])]
  stand_in <- own != seq_along(in_place)
  first[in_place[stand_in]] <- in_place[own[stand_in]]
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
