// Writing an image as the smallest PNG the format allows: only the chunks the decoder needs.
#include <cassert>
#include <iterator>

#include "../deflate/zlib_codec.h"
#include "common/bytes.h"
#include "png.h"

namespace pressling {
namespace {

// PNG stores its integers with the high byte first.
void put_be16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

Bytes palette_data(const Palette& palette) {
    Bytes data;
    data.reserve(3 * palette.size());
    // Only the colours go here; the entries' alpha travels in the tRNS data.
    for (const Rgba& entry : palette) data.insert(data.end(), {entry.r, entry.g, entry.b});
    return data;
}

// The tRNS data the colour type needs; empty when the file needs no tRNS chunk.
Bytes transparency_data(const ColorType& color) {
    Bytes data;
    switch (color.kind) {
        case ColorKind::Indexed: {
            // Entries after the last translucent one default to opaque, so their alpha bytes are left out.
            std::size_t count = color.palette.size();
            while (count > 0 && color.palette[count - 1].a == 255) --count;
            // The bytes are matched to entries by position, so opaque entries before the last
            // translucent one are still written: alphas 0, 255, 128, 255 give 0, 255, 128.
            for (std::size_t i = 0; i < count; ++i) data.push_back(color.palette[i].a);
            break;
        }
        case ColorKind::Grayscale:
            // The shade takes two bytes whatever the bit depth, as do the three channels of an RGB
            // value.
            if (color.transparent_shade) put_be16(data, *color.transparent_shade);
            break;
        case ColorKind::RGB:
            if (const auto& c = color.transparent_color) {
                put_be16(data, c->r);
                put_be16(data, c->g);
                put_be16(data, c->b);
            }
            break;
        default: break;
    }
    return data;
}

}  // namespace

// `data` must not be a view into `out`, because the appends may move its storage.
void write_chunk(std::string_view type, std::span<const std::uint8_t> data, Bytes& out) {
    assert(type.size() == 4);
    minkpix::append_be32(out, static_cast<std::uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so its start is noted after
    // the length is written.
    const std::size_t crc_from = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    minkpix::append_be32(out, crc32(std::span<const std::uint8_t>(out).subspan(crc_from)));
}

Bytes write_png(const RawImage& image, std::span<const std::uint8_t> compressed_stream,
                std::span<const AncillaryChunk> ancillary) {
    // Writes the chunks meant for one place and keeps their order within it.
    const auto write_placed = [&ancillary](ChunkPlace place, Bytes& out) {
        for (const AncillaryChunk& chunk : ancillary)
            if (chunk.place == place) write_chunk(chunk.name(), chunk.data, out);
    };
    const ImageHeader& header = image.header;
    Bytes out;
    // 25 is the IHDR chunk, 13 data bytes plus 12 for length, type and checksum; the other two 12s
    // frame IDAT and the empty IEND. Ancillary chunks are not counted, so they may make the buffer
    // grow.
    out.reserve(sizeof kPngSignature + 25 + header.key_chunk_size() + 12 + compressed_stream.size() + 12);
    out.insert(out.end(), std::begin(kPngSignature), std::end(kPngSignature));

    Bytes ihdr;
    minkpix::append_be32(ihdr, header.width);
    minkpix::append_be32(ihdr, header.height);
    // The two zeros are the compression and filter methods, for which PNG defines no other value.
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(bits(header.bit_depth)), header.color_type.png_code(), 0, 0,
                             static_cast<std::uint8_t>(header.interlaced ? 1 : 0)});
    write_chunk("IHDR", ihdr, out);
    write_placed(ChunkPlace::BeforePalette, out);

    // The order is fixed by the format: tRNS refers to palette entries, so it follows PLTE, and
    // both must precede IDAT.
    if (header.color_type.is(ColorKind::Indexed)) write_chunk("PLTE", palette_data(header.color_type.palette), out);
    if (const Bytes trns = transparency_data(header.color_type); !trns.empty()) write_chunk("tRNS", trns, out);
    write_placed(ChunkPlace::BeforeImageData, out);

    // The stream is copied as it stands into a single chunk, so it must already be a zlib stream
    // of the filtered lines.
    write_chunk("IDAT", compressed_stream, out);
    write_placed(ChunkPlace::AfterImageData, out);
    write_chunk("IEND", {}, out);
    return out;
}

}  // namespace pressling
