// Reading a PNG file: chunk walk with CRC checks, header decoding, decompression and unfiltering.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "../deflate/zlib_codec.h"
#include "common/text.h"
#include "png.h"
#include "pressling/pressling.h"
#include "scan_lines.h"
#include "unfilter.h"

namespace pressling {
namespace {

// Length, type name and CRC around every chunk's data.
constexpr std::uint64_t kChunkFraming = 12;

// The most bytes a zlib stream of `length` bytes can inflate to. Deflate's densest code spends at
// least two bits (a length and a distance code) on every 258 bytes of output, so no stream expands
// more than 1032-fold; the constant term covers the shortest streams.
std::uint64_t max_inflated_size(std::uint64_t length) { return length * 1032 + 1032; }

Bytes join(std::span<const std::span<const std::uint8_t>> pieces) {
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    Bytes joined;
    joined.reserve(size);
    for (const auto& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
}

bool is_type(std::span<const std::uint8_t> type, const char (&name)[5]) {
    return std::memcmp(type.data(), name, 4) == 0;
}

struct ChunkWalk {
    std::vector<std::span<const std::uint8_t>> idat;  // the IDAT chunks that hold data, as views into the file
    bool seen_idat = false;  // some IDAT chunk came by
    std::optional<std::span<const std::uint8_t>> ihdr, plte, trns;
    PngMetadata metadata;
};

// A chunk type is four ASCII letters.
bool is_chunk_type(std::span<const std::uint8_t> type) {
    return std::all_of(type.begin(), type.end(), [](std::uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

// Why the chunk at `at` runs past the end of the file: bytes that cannot be a chunk (a length above
// PNG's limit of 2^31 - 1, a type of other than letters) are damage, a first chunk that is not the
// header leaves the file no PNG, and anything else is a chunk cut short. The routines' texts call
// each of them truncation; only the user functions' texts tell them apart. `previous` is where the
// chunk before it starts.
Error chunk_past_end(std::span<const std::uint8_t> file, std::size_t at, std::uint64_t length, std::size_t previous) {
    const bool first = at == sizeof kPngSignature;
    if (file.size() - at < 8) return Error(first ? ErrorKind::NoHeaderTruncated : ErrorKind::TruncatedData);
    const auto type = file.subspan(at + 4, 4);
    if (length > 0x7FFFFFFF || !is_chunk_type(type)) {
        if (first) return Error(ErrorKind::NotAChunk, {"the signature"});
        const std::string_view name(reinterpret_cast<const char*>(&file[previous + 4]), 4);
        return Error(ErrorKind::NotAChunk, {"the " + minkpix::escape_bytes(name) + " chunk"});
    }
    if (first && !is_type(type, "IHDR")) return Error(ErrorKind::NoHeaderTruncated);
    return Error(ErrorKind::TruncatedData);
}

// Every chunk up to IEND, CRC-checked.
Result<ChunkWalk> walk_chunks(std::span<const std::uint8_t> file) {
    if (file.size() < sizeof kPngSignature) return Error(ErrorKind::InputTooSmall);
    if (!std::equal(std::begin(kPngSignature), std::end(kPngSignature), file.begin())) return Error(ErrorKind::NotPng);
    if (file.size() <= kChunkFraming) return Error(ErrorKind::NoHeaderTruncated);

    ChunkWalk walk;
    std::size_t at = sizeof kPngSignature;
    std::size_t previous = 0;  // where the chunk before `at` starts
    for (;;) {
        const std::uint64_t length = minkpix::load_be32(&file[at]);
        if (file.size() - at < kChunkFraming + length) return chunk_past_end(file, at, length, previous);
        const auto type = file.subspan(at + 4, 4);
        if (is_type(type, "IEND")) break;

        const auto data = file.subspan(at + 8, static_cast<std::size_t>(length));
        const std::uint32_t stored_crc = minkpix::load_be32(&file[at + 8 + data.size()]);
        if (crc32(file.subspan(at + 4, 4 + data.size())) != stored_crc) {
            const std::string_view name(reinterpret_cast<const char*>(type.data()), type.size());
            return Error(ErrorKind::CrcMismatch, {minkpix::escape_bytes(name)});
        }
        if (is_type(type, "IDAT")) {
            if (!data.empty()) walk.idat.push_back(data);
            walk.seen_idat = true;
        } else if (is_type(type, "IHDR")) {
            // Decoders take the first header and pass over any other: the image data was written for it.
            if (!walk.ihdr) walk.ihdr = data;
        } else if (is_type(type, "PLTE")) {
            // Before the image data a later palette replaces the earlier one, as in decoders. After it,
            // decoders pass over a palette, so one there fills in only a palette that is missing (such
            // a file shows nowhere else, and has no other colours to keep).
            if (!walk.seen_idat || !walk.plte) walk.plte = data;
        } else if (is_type(type, "tRNS")) {
            // Decoders keep the first transparency chunk before the image data and ignore the rest:
            // taking another would make pixels transparent that every viewer shows opaque.
            if (!walk.seen_idat && !walk.trns) walk.trns = data;
        } else {
            if (is_type(type, "acTL")) walk.metadata.animated = true;
            const ChunkPlace place = walk.seen_idat ? ChunkPlace::AfterImageData
                                     : walk.plte    ? ChunkPlace::BeforeImageData
                                                    : ChunkPlace::BeforePalette;
            AncillaryChunk chunk{{}, Bytes(data.begin(), data.end()), place};
            std::copy(type.begin(), type.end(), chunk.type.begin());
            walk.metadata.chunks.push_back(std::move(chunk));
        }

        previous = at;
        at += static_cast<std::size_t>(kChunkFraming + length);
        // A file must end with IEND: running out of bytes before one is truncation.
        if (file.size() - at < 4) return Error(ErrorKind::TruncatedData);
    }

    if (walk.idat.empty()) return Error(walk.ihdr ? ErrorKind::ChunkMissing : ErrorKind::NoHeaderChunk, {"IDAT"});
    if (!walk.ihdr) return Error(ErrorKind::NoHeaderChunk, {"IHDR"});
    auto header = parse_header(*walk.ihdr, walk.plte.value_or(std::span<const std::uint8_t>{}),
                               walk.trns.value_or(std::span<const std::uint8_t>{}));
    if (!header) return header.error();
    walk.metadata.header = std::move(header).value();
    return walk;
}

}  // namespace

Result<ParsedPng> read_png(std::span<const std::uint8_t> file) {
    auto walk = walk_chunks(file);
    if (!walk) return walk.error();
    const ImageHeader& header = walk->metadata.header;
    // The inflater wants the stream in one piece: a file of several IDAT chunks has them joined for
    // the time it inflates, one of a single chunk is inflated from the file itself.
    auto image = walk->idat.size() == 1 ? decode_image(header, walk->idat.front())
                                        : decode_image(header, join(walk->idat));
    if (!image) return image.error();
    return ParsedPng{std::make_shared<const RawImage>(std::move(image).value()), std::move(walk->idat),
                     std::move(walk->metadata)};
}

Result<PngMetadata> read_metadata(std::span<const std::uint8_t> file) {
    auto walk = walk_chunks(file);
    if (!walk) return walk.error();
    return std::move(walk->metadata);
}

std::uint64_t ParsedPng::idat_size() const {
    std::uint64_t size = 0;
    for (const auto& chunk : idat) size += chunk.size();
    return size;
}

Bytes ParsedPng::joined_idat() const { return join(idat); }

Result<RawImage> decode_image(const ImageHeader& header, std::span<const std::uint8_t> compressed) {
    // Refused before anything is inflated: a small stream can legitimately expand a thousandfold, so
    // only the header's own size keeps a zlib bomb from filling gigabytes.
    const std::uint64_t decoded_size = header.unfiltered_size();
    if (decoded_size > kMaxDecodedImageBytes)
        return minkpix::image_too_large(header.width, header.height, decoded_size, kMaxDecodedImageBytes);
    const std::uint64_t raw_size = header.raw_data_size();
    // A header may declare far more data than the stream could ever hold. Asking the inflater for no
    // more than the stream can yield keeps such a file from reserving the declared size, and changes
    // no outcome: the stream still inflates to fewer bytes than declared and fails as truncated.
    const std::uint64_t capacity = std::min(raw_size, max_inflated_size(compressed.size()));
    // The one buffer the image is ever held in: inflated into, then unfiltered where it lies.
    Bytes stream;
    if (Status inflated = inflate_into(compressed, capacity, stream); !inflated) return inflated.error();
    if (stream.size() != raw_size) return Error(ErrorKind::TruncatedData);

    auto data = unfilter_image_data(header, std::move(stream));
    if (!data) return data.error();
    return RawImage{header, std::move(data).value()};
}

Result<Bytes> unfilter_image_data(const ImageHeader& header, Bytes stream) {
    // Sizing the output from the header is only safe when the stream really holds that many lines.
    if (stream.size() != header.raw_data_size()) return Error(ErrorKind::InvalidData);

    const std::size_t bpp = header.bytes_per_pixel();
    // The widest line is that of the full width (pass 7 or a plain row). The reference line of the
    // first line of a plain image and of every Adam7 pass is all zeros.
    const std::size_t widest = static_cast<std::size_t>(header.line_bytes(header.width));
    const Bytes zeros(widest);
    // Each line is written one byte or more before where its filtered bytes lie (the filter bytes
    // before it are gone), so it never reaches a later line's bytes, but it overlaps its own: they
    // are copied out first.
    Bytes residuals(widest);

    std::uint8_t* cursor = stream.data();
    std::span<const std::uint8_t> previous;
    unsigned previous_pass = ~0u;
    ScanLines lines(header, stream, true);
    while (auto line = lines.next()) {
        const std::size_t length = line->data.size();
        if (line->pass != previous_pass) {
            previous = std::span<const std::uint8_t>(zeros).first(length);
            previous_pass = line->pass;
        }
        std::copy(line->data.begin(), line->data.end(), residuals.begin());
        const std::span<std::uint8_t> current(cursor, length);
        if (!unfilter_line(line->filter, std::span<const std::uint8_t>(residuals).first(length), previous, current,
                           bpp))
            return Error(ErrorKind::InvalidData);
        previous = current;
        cursor += length;
    }
    stream.resize(static_cast<std::size_t>(header.unfiltered_size()));
    return stream;
}

}  // namespace pressling
