// The one report line of a file, in two styles. The registered work routines print theirs in the
// routine style, whose texts are fixed ("a.png | 1.0 KB -> 512.0 B (-50.0%) | note"). The user
// functions build theirs here too, through a routine of their own, in the batch style: names padded
// and sizes right-aligned to widths the caller gives (so lines that come as files finish stand in
// columns, as the results print), whole bytes below 1 KB, "0%" for a file whose size did not change,
// failed and skipped files said so, and the note in brackets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/drivers.h"

namespace minkpix::drivers {

enum class ReportStyle { Routine, Batch };

// What the line tells of one file. `size_after` is empty for a file without an output (failed, or
// skipped before it was read).
struct ReportRow {
    std::string input;
    std::string output;
    std::uint64_t size_before = 0;
    std::optional<std::uint64_t> size_after;
    std::string status;   // "optimized", "unchanged", "skipped" or "failed"
    std::string message;  // the reason of a failure
    std::string note;
};

// Where the names start (the bytes of the batch's common folders are cut) and, in the batch style,
// the widths the name and the sizes are padded to (0: none).
struct ReportLayout {
    std::size_t input_prefix = 0;
    std::size_t output_prefix = 0;
    std::size_t name_width = 0;
    std::size_t size_width = 0;
};

// Bytes shared by all paths up to and including their last common directory separator ('/' or '\\').
// A single path gives the position after its own last separator, so the report shows the bare name.
[[nodiscard]] std::size_t common_dir_prefix_len(const PathList& paths);

// `path` without its first `prefix_len` bytes, or the whole path when that would leave nothing.
[[nodiscard]] std::string display_name(const std::string& path, std::size_t prefix_len);

// "0 B", "1.5 KB", ...: binary multiples up to "PB" with one decimal; below 1 KB the routine style
// writes one decimal too ("1023.0 B"), the batch style whole bytes ("1023 B").
[[nodiscard]] std::string format_size(std::uint64_t bytes, ReportStyle style = ReportStyle::Routine);

// The change from `before` to `after` in per cent with its sign ("-25.0%"); the batch style writes
// "0%" when the size stayed. Empty when `before` is 0.
[[nodiscard]] std::string size_change(std::uint64_t before, std::uint64_t after, ReportStyle style);

// The name part of the line: the output's name, or "<input> -> <output>" when the output has another
// path (the batch style says a name once when input and output differ only by their folders).
[[nodiscard]] std::string report_name(const ReportRow& row, const ReportLayout& layout, ReportStyle style);

// The whole line, without a line break.
[[nodiscard]] std::string report_line(const ReportRow& row, const ReportLayout& layout, ReportStyle style);

// The routines' report of one finished file: its line in the routine style, the output's size read
// from the file as it is now, and a line break. Prints nothing when the input size is 0.
void print_size_report(const ConsoleWriter& console, const std::string& input, const std::string& output,
                       std::uint64_t input_size, std::size_t input_prefix, std::size_t output_prefix,
                       const std::string& note = {});

}  // namespace minkpix::drivers
