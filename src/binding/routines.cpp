/*
 * Holds the library's R-callable routines as constant data: a set of argument lists, then one
 * table whose rows join each list to its R names, its documentation text and the address of its C
 * entry. Rows refer to the lists through spans, and entry_of strips each entry's signature so that
 * different parameter counts fit one field. Everything but routine_table has internal linkage, so
 * other code reaches the data only through that function. A new routine needs its argument list if
 * it takes arguments, a row, and a matching kRoutineCount.
 */
#include "routines.h"

#include "entry_points.h"

namespace minkpix::binding {
namespace {

// The order must be that of the parameters of wrap__minkpng_impl, because R passes arguments by
// position: swapping `alpha` and `preserve` here would mislabel two flags without any type error.
// The type strings are plain text and convert nothing. The entry receives each argument as a SEXP
// and converts it itself, `level` with to_whole_number and `lossy` with to_real.
constexpr RoutineArg kPngArgs[] = {
    {"input", "PathList"}, {"output", "PathList"}, {"level", "std::int32_t"}, {"alpha", "bool"},
    {"preserve", "bool"},  {"verbose", "bool"},    {"lossy", "double"},
};
// The entry converts all four arguments before it refuses any, and reports the first failure in
// this order: if both `output` and `quality` are bad, the error is the one for `output`.
constexpr RoutineArg kJpgArgs[] = {
    {"input", "PathList"},
    {"output", "PathList"},
    {"quality", "double"},
    {"verbose", "bool"},
};
// Twenty arguments, in the same order as the @param lines of the batch row below; keep the two in
// step. `report` stays a bare SEXP because it may be NULL or a function. The byte counts
// `cache_size` and `max_size` are doubles since R's integers have 32 bits: a bound of 3000000000
// bytes would not fit in one.
constexpr RoutineArg kBatchArgs[] = {
    {"input", "PathList"},    {"output", "PathList"}, {"kind", "ImageKind"},       {"level", "std::int32_t"},
    {"alpha", "bool"},        {"preserve", "bool"},   {"lossy", "double"},         {"quality", "double"},
    {"strip", "StripPolicy"}, {"lossless", "bool"},   {"threads", "std::int32_t"}, {"stop_on_error", "bool"},
    {"report", "SEXP"},       {"cache_dir", "const char*"}, {"cache_size", "double"}, {"cache_version", "const char*"},
    {"max_size", "double"},   {"min_ssim", "double"},       {"min_quality", "double"}, {"verify", "bool"},
};
// The batch list cut down to one image in memory: `x` takes the place of `input`, and the output
// path, `preserve`, `stop_on_error`, `report` and the three cache arguments are gone, which leaves
// 20 - 7 = 13. `threads` changes meaning here, dividing the trials of one image instead of
// counting files worked on at once.
constexpr RoutineArg kRawArgs[] = {
    {"x", "SEXP"},       {"kind", "ImageKind"},     {"level", "std::int32_t"}, {"alpha", "bool"},         {"lossy", "double"},
    {"quality", "double"}, {"strip", "StripPolicy"}, {"lossless", "bool"},      {"threads", "std::int32_t"},
    {"max_size", "double"}, {"min_ssim", "double"},   {"min_quality", "double"}, {"verify", "bool"},
};
// A single string and not a PathList, as one call empties the record of one folder.
constexpr RoutineArg kClearArgs[] = {
    {"dir", "const char*"},
};
// The two vectors are paired by position, so they must have the same length.
constexpr RoutineArg kCheckArgs[] = {
    {"input", "PathList"},
    {"output", "PathList"},
};
// The result is as long as `paths` and counts from 1, as R does. For a, b, a, with a and b
// distinct regular files, it is NA, NA, 1: the first path to name a file gets NA, and only later
// ones point back to it.
constexpr RoutineArg kSameFilesArgs[] = {
    {"paths", "PathList"},
};
// The entry looks up the columns of `rows` by name, so their order in the list is free, but the
// two size columns must be doubles and all seven columns equally long. The four numbers count
// bytes to cut or widths to pad to; a negative one is taken as 0.
constexpr RoutineArg kReportArgs[] = {
    {"rows", "SEXP"},
    {"input_prefix", "std::int32_t"},
    {"output_prefix", "std::int32_t"},
    {"name_width", "std::int32_t"},
    {"size_width", "std::int32_t"},
};
// These belong to a hidden routine, so no generated R function carries them.
constexpr RoutineArg kGeneratorArgs[] = {
    {"use_symbols", "bool"},
    {"package_name", "const char*"},
};

// R stores every routine under one untyped pointer type and calls it with the registered argument
// count; the detour through void (*)() marks the cast as deliberate for the compiler.
template <class F>
RoutineEntry entry_of(F* function) {
    // Casting a function pointer to another function type and back keeps its value, but calling it
    // through the wrong type is undefined. The pointer must therefore be called with exactly the
    // parameters of F. F is deduced from whatever is passed, so the compiler does not compare a
    // row's argument list with its entry: their lengths have to be kept equal by hand.
    return reinterpret_cast<RoutineEntry>(reinterpret_cast<void (*)()>(function));
}

// Const and not constexpr, because reinterpret_cast is not allowed in a constant expression. The
// position of a row is its place in the registration order. The spans do not own their arguments;
// they stay valid because the lists above have static storage, and `{}` gives the metadata routine
// an empty one. The last field is true for the two tooling routines only. In the documentation
// text, each "\n" ends one line of the generated comment block, and the leading space is part of
// the line.
const RoutineDescription kRoutines[] = {
    {" Optimize PNG files using pressling\n"
     "\n"
     " @param input Vector of input PNG file paths\n"
     " @param output Vector of output PNG file paths (same length as input)\n"
     " @param level Optimization level (0-6)\n"
     " @param alpha Optimize transparent pixels (may be lossy but visually lossless)\n"
     " @param preserve Preserve file permissions and timestamps\n"
     " @param verbose Print file size reduction info\n"
     " @param lossy Maximum CIE76 Delta E threshold\n"
     " @export",
     "minkpng_impl", "minkpng_impl", "minkpng_impl", kPngArgs, "DriverOutcome", entry_of(&wrap__minkpng_impl), false},
    {" Optimize JPEG files using mozjpeg\n"
     "\n"
     " @param input Vector of input JPEG file paths\n"
     " @param output Vector of output JPEG file paths (same length as input)\n"
     " @param quality Quality level (0-100); higher means better quality and larger files\n"
     " @param verbose Print file size reduction info\n"
     " @export",
     "minkjpg_impl", "minkjpg_impl", "minkjpg_impl", kJpgArgs, "DriverOutcome", entry_of(&wrap__minkjpg_impl), false},
    {"Metadata access function.",
     "get_minkpix_metadata",
     "get_minkpix_metadata",
     "get_minkpix_metadata",
     {},
     "SEXP",
     entry_of(&wrap__get_minkpix_metadata),
     true},
    {"Wrapper generator.", "make_minkpix_wrappers", "make_minkpix_wrappers", "make_minkpix_wrappers", kGeneratorArgs,
     "SEXP", entry_of(&wrap__make_minkpix_wrappers), true},
    {" Optimize a batch of PNG or JPEG files, with one result per file\n"
     "\n"
     " @param input Vector of input file paths\n"
     " @param output Vector of output file paths (same length as input)\n"
     " @param kind \"png\" or \"jpg\"\n"
     " @param level PNG optimization level (0-7)\n"
     " @param alpha Optimize transparent pixels (PNG)\n"
     " @param preserve Preserve file permissions and timestamps\n"
     " @param lossy Maximum CIE76 Delta E threshold (PNG; 0 for lossless)\n"
     " @param quality JPEG quality (0-100)\n"
     " @param strip Metadata to drop: \"safe\", \"all\" or \"none\"\n"
     " @param lossless Optimize JPEG files without re-encoding them\n"
     " @param threads Number of files worked on at the same time\n"
     " @param stop_on_error Start no file after one has failed\n"
     " @param report NULL, or a function(row, index, total) called as each file finishes, and with row NULL and index the files done so far about every quarter second in between\n"
     " @param cache_dir Folder of the record of work already done; \"\" for none\n"
     " @param cache_size Bound in bytes on the outputs the record keeps\n"
     " @param cache_version Package version, part of every record's key\n"
     " @param max_size JPEG: the size in bytes to fit, re-encoding at the highest quality that fits; 0 for none\n"
     " @param min_ssim JPEG: the luma SSIM to keep, re-encoding at the lowest quality that keeps it; 0 for none\n"
     " @param min_quality JPEG: the lowest quality either search tries\n"
     " @param verify Check every lossless output against its input before it is written\n"
     " @return A list of columns, one row per file; attribute cache_problem when the cache was turned off\n"
     " @noRd",
     "minkpix_batch_impl", "minkpix_batch_impl", "minkpix_batch_impl", kBatchArgs, "BatchOutcome",
     entry_of(&wrap__minkpix_batch_impl), false},
    {" Optimize one PNG or JPEG image held in a raw vector\n"
     "\n"
     " @param x The image file's bytes\n"
     " @param kind \"png\" or \"jpg\"\n"
     " @param level PNG optimization level (0-7)\n"
     " @param alpha Optimize transparent pixels (PNG)\n"
     " @param lossy Maximum CIE76 Delta E threshold (PNG; 0 for lossless)\n"
     " @param quality JPEG quality (0-100)\n"
     " @param strip Metadata to drop: \"safe\", \"all\" or \"none\"\n"
     " @param lossless Optimize JPEG without re-encoding\n"
     " @param threads Number of threads for the image's trials\n"
     " @param max_size JPEG: the size in bytes to fit, re-encoding at the highest quality that fits; 0 for none\n"
     " @param min_ssim JPEG: the luma SSIM to keep, re-encoding at the lowest quality that keeps it; 0 for none\n"
     " @param min_quality JPEG: the lowest quality either search tries\n"
     " @param verify Check a lossless output against the input before it is returned\n"
     " @return A list: result (the columns of one result row) and bytes (the new image, NULL after a failure)\n"
     " @noRd",
     "minkpix_raw_impl", "minkpix_raw_impl", "minkpix_raw_impl", kRawArgs, "MemoryOutcome",
     entry_of(&wrap__minkpix_raw_impl), false},
    {" Empty the record of work already done in a folder, through SQLite\n"
     "\n"
     " @param dir The cache folder\n"
     " @return TRUE when the record is empty or absent; FALSE when the file there is not a record of ours\n"
     " @noRd",
     "minkpix_cache_clear_impl", "minkpix_cache_clear_impl", "minkpix_cache_clear_impl", kClearArgs, "SEXP",
     entry_of(&wrap__minkpix_cache_clear_impl), false},
    {" Check that no output of a batch is the input of another of its files\n"
     "\n"
     " @param input Vector of input file paths\n"
     " @param output Vector of output file paths (same length as input)\n"
     " @return NULL, or the text of the argument error the batch is refused with\n"
     " @noRd",
     "minkpix_check_batch_impl", "minkpix_check_batch_impl", "minkpix_check_batch_impl", kCheckArgs, "SEXP",
     entry_of(&wrap__minkpix_check_batch_impl), false},
    {" Which paths name a file an earlier path names too (hard links, symbolic links followed)\n"
     "\n"
     " @param paths Vector of file paths\n"
     " @return An integer vector: for each path, the position of the first path naming the same regular file, NA when none does\n"
     " @noRd",
     "minkpix_same_files_impl", "minkpix_same_files_impl", "minkpix_same_files_impl", kSameFilesArgs, "SEXP",
     entry_of(&wrap__minkpix_same_files_impl), false},
    {" The report lines of finished files, as the user functions show them\n"
     "\n"
     " @param rows A list of result columns: input, output, size_before, size_after, status, message, note\n"
     " @param input_prefix,output_prefix Bytes of the batch's common folders, cut from the names\n"
     " @param name_width,size_width Widths the names and the sizes are padded to; 0 for none\n"
     " @return A list of character vectors, one element per row: line, and the parts name, before, after and change\n"
     " @noRd",
     "minkpix_report_lines_impl", "minkpix_report_lines_impl", "minkpix_report_lines_impl", kReportArgs, "SEXP",
     entry_of(&wrap__minkpix_report_lines_impl), false},
};

}  // namespace

// Returns a view of the static table, with no copy for the caller to free. An array converts to a
// span of fixed extent only when the sizes agree, so adding an eleventh row while kRoutineCount is
// still 10 stops the build here.
std::span<const RoutineDescription, kRoutineCount> routine_table() { return kRoutines; }

}  // namespace minkpix::binding
