// The one-line size report that the two stop-at-first-failure routines print after each file. The user functions build their report lines in R instead (R/batch.R says why), with the
// same sizes and names but their own note and failure format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/routines.h"

namespace minkpix::drivers {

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

}  // namespace minkpix::drivers
