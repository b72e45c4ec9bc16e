// Small PNG files built in code, chunk by chunk, for the reader and writer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pressling/deflate/zlib_codec.h"
#include "pressling/one_shot_deflate.h"
#include "pressling/png/png.h"
#include "pressling/png/scan_lines.h"

namespace pressling::fixtures {

struct Chunk {
    std::string type;
    Bytes data;
};

inline Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color,
                  std::uint8_t interlace = 0) {
    return {static_cast<std::uint8_t>(width >> 24),
            static_cast<std::uint8_t>(width >> 16),
            static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(width),
            static_cast<std::uint8_t>(height >> 24),
            static_cast<std::uint8_t>(height >> 16),
            static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(height),
            depth,
            color,
            0,
            0,
            interlace};
}

inline Bytes zlib(const Bytes& data) {
    auto stream = deflate(data, 6, std::nullopt);
    EXPECT_TRUE(stream.ok());
    return stream.ok() ? std::move(stream).value() : Bytes{};
}

// Signature followed by the chunks, each with a correct CRC.
inline Bytes png_file(const std::vector<Chunk>& chunks) {
    Bytes out(std::begin(kPngSignature), std::end(kPngSignature));
    for (const Chunk& chunk : chunks) write_chunk(chunk.type, chunk.data, out);
    return out;
}

// The image's lines, each preceded by filter type None.
inline Bytes unfiltered_stream(const ImageHeader& header, const Bytes& pixels) {
    Bytes out;
    ScanLines lines(header, pixels, false);
    while (auto line = lines.next()) {
        out.push_back(0);
        out.insert(out.end(), line->data.begin(), line->data.end());
    }
    return out;
}

// Deterministic bytes that look nothing like a pattern a filter could exploit by accident.
inline Bytes noise(std::size_t length, std::uint32_t seed) {
    Bytes out(length);
    for (auto& byte : out) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

// The PNG standard's predictor of filter type `filter` from the left (a), above (b) and upper-left (c)
// bytes, written out plainly as the tests' independent reference.
inline int reference_predictor(int filter, int a, int b, int c) {
    switch (filter) {
        case 1: return a;
        case 2: return b;
        case 3: return (a + b) / 2;
        case 4: {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        default: return 0;
    }
}

}  // namespace pressling::fixtures
