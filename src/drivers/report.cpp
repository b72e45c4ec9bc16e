/*
 * Turns file paths and sizes into the text of one report line in either of two styles. Directory
 * prefixes, column widths and style are worked out by the caller and passed in, so nothing is kept
 * between calls. A line is built from the shortened name, the formatted sizes and the signed
 * percentage, and only the batch style pads these into columns. The printing function at the end
 * uses the routine style and reads the output's size from disk, so it has to run after the output
 * is written.
 */
#include "drivers/report.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/files.h"
#include "common/text.h"

namespace minkpix::drivers {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Characters, not bytes: a UTF-8 continuation byte adds nothing to the width of a name.
std::size_t text_width(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Text wider than the column is kept whole, so a long name shifts its line instead of being cut.
std::string pad_right(std::string text, std::size_t width) {
    const std::size_t have = text_width(text);
    if (have < width) text.append(width - have, ' ');
    return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
    const std::size_t have = text_width(text);
    return have < width ? std::string(width - have, ' ') + text : text;
}

}  // namespace

std::size_t common_dir_prefix_len(const PathList& paths) {
    if (paths.empty()) return 0;
    const std::string& first = paths.front();
    const std::size_t last_separator = first.find_last_of("/\\");
    if (last_separator == std::string::npos) return 0;
    if (paths.size() == 1) return last_separator + 1;

    // The prefix moves only when a separator has matched in every path, so it never ends inside a
    // folder name: "a/b/x.png" and "a/bc/y.png" share "a/b", but the result is 2, for "a/".
    std::size_t prefix = 0;
    for (std::size_t i = 0; i <= last_separator; ++i) {
        for (const std::string& path : paths)
            if (i >= path.size() || path[i] != first[i]) return prefix;
        if (is_separator(first[i])) prefix = i + 1;
    }
    return prefix;
}

std::string display_name(const std::string& path, std::size_t prefix_len) {
    if (prefix_len > 0 && prefix_len < path.size()) return path.substr(prefix_len);
    return path;
}

std::string format_size(std::uint64_t bytes, ReportStyle style) {
    static constexpr std::array<const char*, 6> units = {"B", "KB", "MB", "GB", "TB", "PB"};
    // Zero has to leave before the logarithm below, which would be minus infinity and has no valid
    // conversion to int.
    if (bytes == 0) return "0 B";
    if (bytes < 1024 && style == ReportStyle::Batch) return std::to_string(bytes) + " B";
    const double size = static_cast<double>(bytes);
    // Beyond the table (1024^6 bytes and more) the largest unit takes a larger number.
    const int unit =
        std::min(static_cast<int>(std::floor(std::log(size) / 6.931471805599453)), static_cast<int>(units.size()) - 1);
    // For 1536 bytes the unit index is 1, giving "1.5 KB".
    return fixed_decimal(size / std::pow(1024.0, unit), 1) + " " + units[static_cast<std::size_t>(unit)];
}

std::string size_change(std::uint64_t before, std::uint64_t after, ReportStyle style) {
    // No percentage exists relative to zero, so the result is empty and the batch line then drops
    // its parentheses.
    if (before == 0) return {};
    if (after == before && style == ReportStyle::Batch) return "0%";
    const double from = static_cast<double>(before);
    const double change = std::fabs((from - static_cast<double>(after)) / from * 100.0);
    // The sign comes from the integers, the digits from the absolute change: 1000 to 750 gives
    // "-25.0%", and equal sizes in the routine style give "+0.0%".
    return (after < before ? "-" : "+") + fixed_decimal(change, 1) + "%";
}

std::string report_name(const ReportRow& row, const ReportLayout& layout, ReportStyle style) {
    const std::string to = display_name(row.output, layout.output_prefix);
    // Full paths are compared here, since two different files can look alike once their prefixes
    // are removed.
    if (row.input == row.output) return to;
    const std::string from = display_name(row.input, layout.input_prefix);
    // Into another folder under the same relative name, the batch style says the name once.
    if (style == ReportStyle::Batch && from == to) return to;
    return from + " -> " + to;
}

std::string report_line(const ReportRow& row, const ReportLayout& layout, ReportStyle style) {
    if (style == ReportStyle::Routine) {
        // This style ignores status and message, and a missing output size counts as 0.
        const std::uint64_t after = row.size_after.value_or(0);
        std::string line = report_name(row, layout, style) + " | " + format_size(row.size_before, style) + " -> " +
                           format_size(after, style) + " (" + size_change(row.size_before, after, style) + ")";
        if (!row.note.empty()) line += " | " + row.note;
        return line;
    }
    std::string line = pad_right(report_name(row, layout, style), layout.name_width) + " | ";
    // Failure is tested before the missing size, so a failed row shows its message and not
    // "skipped".
    if (row.status == "failed") {
        line += "failed: " + row.message;
    } else if (!row.size_after) {
        line += "skipped";
    } else {
        line += pad_left(format_size(row.size_before, style), layout.size_width) + " -> " +
                pad_left(format_size(*row.size_after, style), layout.size_width);
        const std::string change = size_change(row.size_before, *row.size_after, style);
        if (!change.empty()) line += " (" + change + ")";
    }
    if (!row.note.empty()) line += " [" + row.note + "]";
    return line;
}

void print_size_report(const ConsoleWriter& console, const std::string& input, const std::string& output,
                       std::uint64_t input_size, std::size_t input_prefix, std::size_t output_prefix,
                       const std::string& note) {
    if (input_size == 0) return;
    const ReportRow row{.input = input,
                        .output = output,
                        .size_before = input_size,
                        .size_after = file_size_or_zero(output),
                        .status = "optimized",
                        .message = {},
                        .note = note};
    // The widths can be 0 because the routine style never pads.
    const ReportLayout layout{
        .input_prefix = input_prefix, .output_prefix = output_prefix, .name_width = 0, .size_width = 0};
    console(report_line(row, layout, ReportStyle::Routine));
    console("\n");
}

}  // namespace minkpix::drivers
