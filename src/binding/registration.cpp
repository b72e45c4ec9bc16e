/*
 * Describes the routines R can call, in one constant table that serves both loading and tooling.
 * R_init_minkpix walks routine_table() and registers each entry under its prefixed name, with the
 * length of its argument list as the argument count; the metadata routine turns the same rows into
 * R lists. Each row is made by routine() from a RoutineParts, whose arguments point to one of the
 * arrays above the table and whose function pointer comes through entry_of(). The table is filled
 * while the library loads, before R calls the init function, and stays unchanged afterwards.
 */
#include "registration.h"

#include "entry_points.h"

namespace minkpix::binding {
namespace {

// The types in these arrays are text for the metadata; the registration uses only the number of
// entries. Seven here means R accepts .Call with exactly seven arguments, as many as
// wrap__minkpng_impl takes. If the two numbers differed, R would call the function with the wrong
// number of arguments, which is undefined.
constexpr RoutineArg kPngArgs[] = {
    {"input", "PathList"}, {"output", "PathList"}, {"level", "std::int32_t"}, {"alpha", "bool"},
    {"preserve", "bool"},  {"verbose", "bool"},    {"lossy", "double"},
};
constexpr RoutineArg kJpgArgs[] = {
    {"input", "PathList"},
    {"output", "PathList"},
    {"quality", "double"},
    {"verbose", "bool"},
};
// The whole options list counts as one argument, so this routine registers with five however many
// options kBatchFields holds.
constexpr RoutineArg kBatchArgs[] = {
    {"input", "PathList"},       {"output", "PathList"}, {"kind", "ImageKind"},
    {"options", "BatchOptions"}, {"report", "SEXP"},
};
constexpr RoutineArg kRawArgs[] = {
    {"x", "SEXP"},
    {"kind", "ImageKind"},
    {"options", "BatchOptions"},
};
// The entry receives a SEXP here as everywhere; the type names what the argument stands for after
// conversion.
constexpr RoutineArg kClearArgs[] = {
    {"dir", "const char*"},
};
constexpr RoutineArg kCheckArgs[] = {
    {"input", "PathList"},
    {"output", "PathList"},
};
constexpr RoutineArg kSameFilesArgs[] = {
    {"paths", "PathList"},
};
// .Call passes arguments by position, so the order here must follow the entry's parameters. The
// last four share one type, so swapping two of them would raise no type error.
constexpr RoutineArg kReportArgs[] = {
    {"rows", "SEXP"},
    {"input_prefix", "std::int32_t"},
    {"output_prefix", "std::int32_t"},
    {"name_width", "std::int32_t"},
    {"size_width", "std::int32_t"},
};
constexpr RoutineArg kGeneratorArgs[] = {
    {"use_symbols", "bool"},
    {"package_name", "const char*"},
};

// R stores every routine under one untyped pointer type and calls it with the registered argument
// count; the detour through void (*)() marks the cast as deliberate for the compiler.
template <class F>
RoutineEntry entry_of(F* function) {
    // A reinterpret_cast is not allowed in a constant expression, which is why the table below is
    // const and not constexpr. The cast also drops the signature, so the compiler cannot compare a
    // function's parameters with its argument array.
    return reinterpret_cast<RoutineEntry>(reinterpret_cast<void (*)()>(function));
}

// The parts of a routine's description that differ: its one name serves as the routine's own, its
// registered and its R function's.
struct RoutineParts {
    // R_init_minkpix writes "wrap__" and this name into a buffer of 96 bytes. That leaves 89 bytes
    // for the name after the prefix and the final zero; a longer one would be cut and registered
    // shortened.
    const char* name;
    // Only a view, so the array behind it must live as long as the table. An empty list, as for
    // get_minkpix_metadata, registers with zero arguments.
    std::span<const RoutineArg> args;
    const char* return_type;
    RoutineEntry entry;
    // Designated initialisers must follow the order of the members, so a row that sets this names
    // it before `doc`. The default lets the other rows leave it out.
    bool hidden = false;
    // Each row must set this: it has no default, and the metadata routine takes its length with
    // strlen, which a null pointer would break.
    const char* doc;
};

// Copies pointers and the view, not the text; the string literals and argument arrays behind them
// last as long as the library is loaded.
RoutineDescription routine(const RoutineParts& parts) {
    return {.doc = parts.doc,
            .native_name = parts.name,
            .mod_name = parts.name,
            .r_name = parts.name,
            .args = parts.args,
            .return_type = parts.return_type,
            .entry = parts.entry,
            .hidden = parts.hidden};
}

// The order of the rows is the order of registration and of the functions in the metadata. A new
// routine needs its argument array, a row here, its declaration in entry_points.h and a higher
// kRoutineCount.
const RoutineDescription kRoutines[] = {
    routine({.name = "minkpng_impl",
             .args = kPngArgs,
             .return_type = "DriverOutcome",
             .entry = entry_of(&wrap__minkpng_impl),
             .doc = " Optimize PNG files using pressling\n"
                    "\n"
                    " @param input Vector of input PNG file paths\n"
                    " @param output Vector of output PNG file paths (same length as input)\n"
                    " @param level Optimization level (0-6)\n"
                    " @param alpha Optimize transparent pixels (may be lossy but visually lossless)\n"
                    " @param preserve Preserve file permissions and timestamps\n"
                    " @param verbose Print file size reduction info\n"
                    " @param lossy Maximum CIE76 Delta E threshold\n"
                    " @export"}),
    routine({.name = "minkjpg_impl",
             .args = kJpgArgs,
             .return_type = "DriverOutcome",
             .entry = entry_of(&wrap__minkjpg_impl),
             .doc = " Optimize JPEG files using mozjpeg\n"
                    "\n"
                    " @param input Vector of input JPEG file paths\n"
                    " @param output Vector of output JPEG file paths (same length as input)\n"
                    " @param quality Quality level (0-100); higher means better quality and larger files\n"
                    " @param verbose Print file size reduction info\n"
                    " @export"}),
    routine({.name = "get_minkpix_metadata",
             .args = {},
             .return_type = "SEXP",
             .entry = entry_of(&wrap__get_minkpix_metadata),
             .hidden = true,
             .doc = "Metadata access function."}),
    routine({.name = "make_minkpix_wrappers",
             .args = kGeneratorArgs,
             .return_type = "SEXP",
             .entry = entry_of(&wrap__make_minkpix_wrappers),
             .hidden = true,
             .doc = "Wrapper generator."}),
    routine({.name = "minkpix_batch_impl",
             .args = kBatchArgs,
             .return_type = "BatchOutcome",
             .entry = entry_of(&wrap__minkpix_batch_impl),
             .doc =
                 " Optimize a batch of PNG or JPEG files, with one result per file\n"
                 "\n"
                 " @param input Vector of input file paths\n"
                 " @param output Vector of output file paths (same length as input)\n"
                 " @param kind \"png\" or \"jpg\"\n"
                 " @param options The batch's options: the named list batch_options() makes, its threads and "
                 "stop_on_error set\n"
                 " @param report NULL, or a function(row, index, total) called as each file finishes, and with row "
                 "NULL and index the files done so far about every quarter second in between\n"
                 " @return A list of columns, one row per file; attribute cache_problem when the cache was turned off\n"
                 " @noRd"}),
    routine({.name = "minkpix_raw_impl",
             .args = kRawArgs,
             .return_type = "MemoryOutcome",
             .entry = entry_of(&wrap__minkpix_raw_impl),
             .doc = " Optimize one PNG or JPEG image held in a raw vector\n"
                    "\n"
                    " @param x The image file's bytes\n"
                    " @param kind \"png\" or \"jpg\"\n"
                    " @param options The image's options: the named list batch_options() makes, its threads set\n"
                    " @return The new image's bytes (the input's own when nothing smaller was found); a failure raises "
                    "its condition\n"
                    " @noRd"}),
    routine({.name = "minkpix_cache_clear_impl",
             .args = kClearArgs,
             .return_type = "SEXP",
             .entry = entry_of(&wrap__minkpix_cache_clear_impl),
             .doc =
                 " Empty the record of work already done in a folder, through SQLite\n"
                 "\n"
                 " @param dir The cache folder\n"
                 " @return TRUE when the record is empty or absent; FALSE when the file there is not a record of ours\n"
                 " @noRd"}),
    routine({.name = "minkpix_check_batch_impl",
             .args = kCheckArgs,
             .return_type = "SEXP",
             .entry = entry_of(&wrap__minkpix_check_batch_impl),
             .doc = " Check that no output of a batch is the input of another of its files\n"
                    "\n"
                    " @param input Vector of input file paths\n"
                    " @param output Vector of output file paths (same length as input)\n"
                    " @return NULL; a refused batch raises its argument error\n"
                    " @noRd"}),
    routine({.name = "minkpix_same_files_impl",
             .args = kSameFilesArgs,
             .return_type = "SEXP",
             .entry = entry_of(&wrap__minkpix_same_files_impl),
             .doc = " Which paths name a file an earlier path names too (hard links, symbolic links followed)\n"
                    "\n"
                    " @param paths Vector of file paths\n"
                    " @return An integer vector: for each path, the position of the first path naming the same regular "
                    "file, NA when none does\n"
                    " @noRd"}),
    routine(
        {.name = "minkpix_report_lines_impl",
         .args = kReportArgs,
         .return_type = "SEXP",
         .entry = entry_of(&wrap__minkpix_report_lines_impl),
         .doc = " The report lines of finished files, as the user functions show them\n"
                "\n"
                " @param rows A list of result columns: input, output, size_before, size_after, status, message, note\n"
                " @param input_prefix,output_prefix Bytes of the batch's common folders, cut from the names\n"
                " @param name_width,size_width Widths the names and the sizes are padded to; 0 for none\n"
                " @return A list of character vectors, one element per row: line, and the parts name, before, after "
                "and change\n"
                " @noRd"}),
};

}  // namespace

// The span's length is part of its type, so this compiles only while the table has exactly
// kRoutineCount rows. R_init_minkpix relies on that number to size its name buffers and its array
// of call definitions, which has one more element for the closing null row.
std::span<const RoutineDescription, kRoutineCount> routine_table() { return kRoutines; }

}  // namespace minkpix::binding
