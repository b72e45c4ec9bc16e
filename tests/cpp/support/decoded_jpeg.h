// Decodes a JPEG with mozjpeg in the tests, to check what the driver wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace minkpix::testing {

struct DecodedJpeg {
    unsigned width = 0, height = 0;
    int components = 0;          // in the file: 1 grayscale, 3 colour
    bool file_is_ycbcr = false;  // colour space of the file (as opposed to the decoded pixels)
    int file_color_space = 0;    // the library's J_COLOR_SPACE of the file
    bool adobe_marker = false;   // an Adobe APP14 segment, which names the colour transform
    std::vector<std::uint8_t> pixels;
};

// nullopt when the library rejects the data.
std::optional<DecodedJpeg> decode_jpeg(const std::vector<std::uint8_t>& bytes);

}  // namespace minkpix::testing
