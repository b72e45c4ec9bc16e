// What the drivers' files share: the check of a whole batch before any file is touched, the write of
// an output, and the one-line size report that the two stop-at-first-failure routines print after
// each file. The user functions build their report lines in R instead (R/batch.R says why), with the
// same sizes and names but their own note and failure format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>

#include "drivers/drivers.h"

namespace minkpix::drivers {

// Equal list lengths, every input present (a directory counts as present), and every missing parent
// directory of an output created with its ancestors. Reports the first problem only, in that order;
// no directory is created when a length or an input is wrong.
[[nodiscard]] Status validate_batch(const PathList& inputs, const PathList& outputs);

// InputMissing unless the file system has an entry at `input` (a directory counts).
[[nodiscard]] Status check_input_exists(const std::string& input);

// Writes `bytes` to `output` through the safe replace. With `preserve` the output gets the input's
// permission bits and times, read before the write (the output may be the input itself). A failure is
// WriteFile of `output`, around the operating system's reason.
[[nodiscard]] Status write_output(const std::string& input, const std::string& output,
                                  std::span<const std::uint8_t> bytes, bool preserve);

// Bytes shared by all paths up to and including their last common directory separator ('/' or '\\').
// A single path gives the position after its own last separator, so the report shows the bare name.
[[nodiscard]] std::size_t common_dir_prefix_len(const PathList& paths);

// `path` without its first `prefix_len` bytes, or the whole path when that would leave nothing.
[[nodiscard]] std::string display_name(const std::string& path, std::size_t prefix_len);

// "0 B", "1023.0 B", "1.5 KB", ...: one decimal, binary multiples up to "PB".
[[nodiscard]] std::string format_size(std::uint64_t bytes);

// Prints "<name> | <before> -> <after> (<sign><percent>%)", then " | <note>" when a note is given,
// and a line break; the output size is read from the file as it is now. Prints nothing when the
// input size is 0.
void print_size_report(const ConsoleWriter& console, const std::string& input, const std::string& output,
                       std::uint64_t input_size, std::size_t input_prefix, std::size_t output_prefix,
                       const std::string& note = {});

// Runs one file's work so that nothing it throws escapes the worker: exhausted memory and any other
// exception become a failure to optimise `name`, like every other failure of the file.
template <class T, class Step>
[[nodiscard]] Result<T> guarded_file_step(const std::string& name, Step&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory).wrapped_in(ErrorKind::OptimizeFile, {name});
    } catch (const std::exception& error) {
        return Error(ErrorKind::ForeignMessage, {error.what()}).wrapped_in(ErrorKind::OptimizeFile, {name});
    }
}

}  // namespace minkpix::drivers
