// Reading a PNG file into the image model and writing an image back as a minimal PNG: signature,
// IHDR, PLTE and tRNS where the colour type needs them, one IDAT, IEND, and only those ancillary
// chunks that the caller hands back for writing (every chunk is CRC-checked on reading).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "ancillary.h"
#include "pressling/pressling.h"
#include "raw_image.h"

namespace pressling {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

struct ParsedPng {
    ImagePtr raw;
    // The data of the IDAT chunks that hold any, in file order: views into the file that was read,
    // valid as long as it is. A large file's image stream is not copied to be kept.
    std::vector<std::span<const std::uint8_t>> idat;
    PngMetadata metadata;

    std::uint64_t idat_size() const;
    // The image stream exactly as the file held it, its chunks joined.
    Bytes joined_idat() const;
};

// The result refers to `file` (ParsedPng::idat).
Result<ParsedPng> read_png(std::span<const std::uint8_t> file);
// Checks the file as read_png does but decodes no image data.
Result<PngMetadata> read_metadata(std::span<const std::uint8_t> file);
Result<RawImage> decode_image(const ImageHeader& header, std::span<const std::uint8_t> compressed);
// The filtered lines of `stream`, which must be exactly header.raw_data_size() bytes, unfiltered in
// its own buffer, which then holds header.unfiltered_size() bytes: an image is held once, not twice,
// while it is decoded. Fails with InvalidData on a filter byte above 4.
Result<Bytes> unfilter_image_data(const ImageHeader& header, Bytes stream);

// `ancillary` is written as given, each chunk at its place relative to PLTE and IDAT.
Bytes write_png(const RawImage& image, std::span<const std::uint8_t> compressed_stream,
                std::span<const AncillaryChunk> ancillary = {});
void write_chunk(std::string_view type, std::span<const std::uint8_t> data, Bytes& out);

}  // namespace pressling
