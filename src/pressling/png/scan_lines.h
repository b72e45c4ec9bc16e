// The walk over the scan lines of a pixel buffer, for plain and Adam7-interlaced images. The walk
// reads only the header and the buffer's length and never copies: each line is a view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "../headers.h"

namespace pressling {

struct Adam7Pass {
    std::uint32_t first_row, row_step, first_column, column_step;
};

// Passes 1 to 7 at indices 0 to 6.
inline constexpr Adam7Pass kAdam7[7] = {
    {0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4}, {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1},
};

// Pixels per line and lines of pass 1..7 of an image of the given size.
std::uint32_t adam7_pixels_per_line(unsigned pass, std::uint32_t width);
std::uint32_t adam7_rows(unsigned pass, std::uint32_t height);

struct ScanLine {
    std::uint8_t filter = 0;             // the filter byte, when the buffer carries filter bytes; else 0
    std::span<const std::uint8_t> data;  // the line's bytes, without its filter byte
    std::uint8_t pass = 0;               // 1..7 for an interlaced image; 0 for a plain one
    std::uint32_t pixels = 0;
};

// Usage: `ScanLines lines(header, buffer, with_filter_bytes); while (auto line = lines.next()) ...`
// Delivers exactly the lines that the raw data size counts, in stored order; a short tail is dropped.
class ScanLines {
public:
    ScanLines(const ImageHeader& header, std::span<const std::uint8_t> buffer, bool with_filter_bytes);
    std::optional<ScanLine> next();

private:
    std::uint32_t width_, height_;
    unsigned bits_per_pixel_;
    bool interlaced_;
    bool with_filter_bytes_;
    std::span<const std::uint8_t> rest_;
    unsigned pass_ = 1;
    std::uint32_t row_ = 0;
};

}  // namespace pressling
