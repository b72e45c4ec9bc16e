#include "report.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/files.h"
#include "common/text.h"

namespace minkpix::drivers {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// %.1f without the C library's locale.
std::string one_decimal(double value) { return fixed_decimal(value, 1); }

}  // namespace

std::size_t common_dir_prefix_len(const PathList& paths) {
    if (paths.empty()) return 0;
    const std::string& first = paths.front();
    const std::size_t last_separator = first.find_last_of("/\\");
    if (last_separator == std::string::npos) return 0;
    if (paths.size() == 1) return last_separator + 1;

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

std::string format_size(std::uint64_t bytes) {
    static constexpr std::array<const char*, 6> units = {"B", "KB", "MB", "GB", "TB", "PB"};
    if (bytes == 0) return "0 B";
    const double size = static_cast<double>(bytes);
    // Beyond the table (1024^6 bytes and more) the largest unit takes a larger number.
    const int unit =
        std::min(static_cast<int>(std::floor(std::log(size) / 6.931471805599453)), static_cast<int>(units.size()) - 1);
    return one_decimal(size / std::pow(1024.0, unit)) + " " + units[static_cast<std::size_t>(unit)];
}

void print_size_report(const ConsoleWriter& console, const std::string& input, const std::string& output,
                       std::uint64_t input_size, std::size_t input_prefix, std::size_t output_prefix,
                       const std::string& note) {
    if (input_size == 0) return;
    const std::uint64_t output_size = file_size_or_zero(output);
    const char* sign = output_size < input_size ? "-" : "+";
    const double before = static_cast<double>(input_size);
    const double change = std::fabs((before - static_cast<double>(output_size)) / before * 100.0);

    std::string line = input == output
                           ? display_name(output, output_prefix)
                           : display_name(input, input_prefix) + " -> " + display_name(output, output_prefix);
    line +=
        " | " + format_size(input_size) + " -> " + format_size(output_size) + " (" + sign + one_decimal(change) + "%)";
    if (!note.empty()) line += " | " + note;
    console(line);
    console("\n");
}

}  // namespace minkpix::drivers
