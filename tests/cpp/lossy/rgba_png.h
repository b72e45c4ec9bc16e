// An image of the lossy tests as a plain 8-bit RGBA PNG (filter type None on every line), the
// input that the step then decodes.
#pragma once

#include <cstdint>
#include <vector>

#include "lossy/png_codec.h"
#include "pressling/png_fixtures.h"

namespace minkpix::lossy {

inline std::vector<std::uint8_t> rgba_png(const RgbaImage& image) {
    using namespace pressling::fixtures;
    std::vector<std::uint8_t> stream;
    stream.reserve(image.pixels.size() * 4 + image.height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        if (i % image.width == 0) stream.push_back(0);
        const tintcut::Color c = image.pixels[i];
        stream.insert(stream.end(), {c.r, c.g, c.b, c.a});
    }
    return png_file({{"IHDR", ihdr(image.width, image.height, 8, 6)}, {"IDAT", zlib(stream)}, {"IEND", {}}});
}

}  // namespace minkpix::lossy
