/*
 * Cuts a pixel buffer into scan lines using only the image size and bit depth. The two size
 * functions work out how many pixels and rows of an image fall into an Adam7 pass; next() uses
 * them to step over empty passes and to size a line, then takes that many bytes off the front of
 * the remaining view. The position only moves forward, so a second walk needs a new object.
 */
#include "scan_lines.h"

namespace pressling {

std::uint32_t adam7_pixels_per_line(unsigned pass, std::uint32_t width) {
    const Adam7Pass& p = kAdam7[pass - 1];
    if (width <= p.first_column) return 0;
    // Rounds up, in 64 bits so that adding the step cannot wrap. Width 10 in pass 4 gives (10 - 2
    // + 3) / 4 = 2, for columns 2 and 6.
    return static_cast<std::uint32_t>((std::uint64_t{width} - p.first_column + p.column_step - 1) / p.column_step);
}

std::uint32_t adam7_rows(unsigned pass, std::uint32_t height) {
    const Adam7Pass& p = kAdam7[pass - 1];
    if (height <= p.first_row) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{height} - p.first_row + p.row_step - 1) / p.row_step);
}

ScanLines::ScanLines(const ImageHeader& header, std::span<const std::uint8_t> buffer, bool with_filter_bytes)
    : width_(header.width),
      height_(header.height),
      bits_per_pixel_(header.bits_per_pixel()),
      interlaced_(header.interlaced),
      with_filter_bytes_(with_filter_bytes),
      rest_(buffer) {}

std::optional<ScanLine> ScanLines::next() {
    if (rest_.empty()) return std::nullopt;

    ScanLine line;
    if (!interlaced_) {
        if (row_ >= height_) return std::nullopt;
        ++row_;
        line.pixels = width_;
    } else {
        // Skip passes that hold no pixels for this image size. Pass 7 counts too: an image one row
        // high has none, and a buffer longer than the image must not yield a line for it.
        while (pass_ <= 7 && (adam7_pixels_per_line(pass_, width_) == 0 || adam7_rows(pass_, height_) == 0)) {
            ++pass_;
            if (pass_ <= 7) row_ = kAdam7[pass_ - 1].first_row;
        }
        if (pass_ > 7) return std::nullopt;

        line.pass = static_cast<std::uint8_t>(pass_);
        line.pixels = adam7_pixels_per_line(pass_, width_);
        const Adam7Pass& p = kAdam7[pass_ - 1];
        // When the row after this one lies outside the image, the pass is finished and the next
        // call starts at the following pass's own first row.
        if (std::uint64_t{row_} + p.row_step >= height_) {
            ++pass_;
            if (pass_ <= 7) row_ = kAdam7[pass_ - 1].first_row;
        } else {
            row_ += p.row_step;
        }
    }

    // Lines end on a byte boundary: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, or 3 with the
    // filter byte.
    const std::uint64_t length = (std::uint64_t{line.pixels} * bits_per_pixel_ + 7) / 8 + (with_filter_bytes_ ? 1 : 0);
    if (length == 0 || rest_.size() < length) return std::nullopt;
    auto bytes = rest_.first(length);
    rest_ = rest_.subspan(length);
    if (with_filter_bytes_) {
        line.filter = bytes[0];
        bytes = bytes.subspan(1);
    }
    line.data = bytes;
    return line;
}

}  // namespace pressling
