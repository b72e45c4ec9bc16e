// zlib compression and decompression through libdeflate, and the PNG standard's CRC-32. This file is
// the engine's only user of libdeflate, and of zlib (whose inflate finds where the blocks of a stream
// joined from pieces begin).
// Allocation failure (of a libdeflate state or an output buffer) throws std::bad_alloc, which the
// engine's entry points turn into an error value; nothing else here throws.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pressling/pressling.h"

struct libdeflate_compressor;

namespace pressling {

// A libdeflate level and, optionally, a match search of its own: a near-optimal level's parsing over
// a deeper search than the level's is a point between libdeflate's levels (0 keeps the level's
// search depth or nice match length). A plain level converts to one.
struct DeflateLevel {
    unsigned level = 6;
    unsigned search_depth = 0;
    unsigned nice_length = 0;

    DeflateLevel(unsigned level_, unsigned search_depth_ = 0, unsigned nice_length_ = 0)
        : level(level_), search_depth(search_depth_), nice_length(nice_length_) {}
    bool own_search() const { return search_depth == 0 && nice_length == 0; }
    friend bool operator==(const DeflateLevel&, const DeflateLevel&) = default;
};

// One thread's compression state. A libdeflate compressor costs megabytes at the high levels and its
// output buffer a stream's worth, while the engine compresses the same image dozens of times: the
// context allocates the compressor of each level the first time that level is used and keeps it, and
// compresses into one buffer that grows to the largest stream asked for. A context serves one thread
// at a time; libdeflate's compressors keep nothing from one stream to the next, so reuse never
// changes a stream.
class CompressionContext {
public:
    CompressionContext();
    ~CompressionContext();
    CompressionContext(CompressionContext&&) noexcept;
    CompressionContext& operator=(CompressionContext&&) noexcept;

    // Compresses `data` into a zlib stream at libdeflate level `level` (0..12, with its search). With a
    // cap, a stream longer than `cap` bytes fails with DeflatedDataTooLong, and compression stops soon
    // after the output passes the cap: that is how losing trials stop early. A stream of exactly `cap`
    // bytes succeeds. The stream lives in the context and stays valid until its next call.
    Result<std::span<const std::uint8_t>> compress(std::span<const std::uint8_t> data, DeflateLevel level,
                                                   std::optional<std::uint64_t> cap = std::nullopt);

    // The data of one stream, handed over a piece at a time: each call returns the next piece (valid
    // until the following call), an empty one at the end.
    using NextPiece = std::function<std::span<const std::uint8_t>()>;
    // compress() for data too large to hold whole beside the image it comes from: every piece is
    // compressed on its own and the pieces' deflate streams are joined into one zlib stream, so only
    // one piece is held at a time. Matches never reach back into an earlier piece. A stream of one
    // piece is the very stream compress() makes of it. Same cap and lifetime as compress().
    // `total`, the data's whole length when known (0: not known), lets the stream's buffer be
    // reserved once: grown a piece at a time it would double past the stream's size and hold the old
    // and the new buffer at once while it moves.
    Result<std::span<const std::uint8_t>> compress_pieces(const NextPiece& next, DeflateLevel level,
                                                          std::optional<std::uint64_t> cap = std::nullopt,
                                                          std::uint64_t total = 0);
    // The length of the stream compress_pieces() makes, for a trial that keeps no stream: no piece's
    // stream outlives the buffer it is compressed into, so a poor filter's long stream costs no
    // memory. Same cap.
    Result<std::uint64_t> measure_pieces(const NextPiece& next, DeflateLevel level,
                                         std::optional<std::uint64_t> cap = std::nullopt);

private:
    struct CompressorDeleter {
        void operator()(libdeflate_compressor* compressor) const;
    };
    libdeflate_compressor* compressor(const DeflateLevel& level);
    // compress_pieces() into joined_ when `keep`; else only the stream's length is kept.
    Result<std::uint64_t> join_pieces(const NextPiece& next, const DeflateLevel& level,
                                      std::optional<std::uint64_t> cap, std::uint64_t total, bool keep);

    using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;
    std::array<Compressor, 13> compressors_;  // by level, with the level's own search
    // Levels with a search of their own; a run asks for one or two, so a list serves.
    std::vector<std::pair<DeflateLevel, Compressor>> searching_compressors_;
    // A buffer of at least `size` bytes, grown without touching the new memory.
    std::uint8_t* buffer(std::uint64_t size);

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    Bytes joined_;  // compress_pieces()'s stream, kept for the next call's reuse
};

// Decompresses a zlib stream into at most `capacity` bytes. The result may be shorter than the
// capacity. Corrupt data: InvalidData; more than `capacity` bytes: InflatedDataTooLong.
// The output buffer is allocated at full capacity but not touched beyond what the stream fills, so a
// hostile declared size over a few bytes of data does not commit memory.
Result<Bytes> inflate(std::span<const std::uint8_t> stream, std::uint64_t capacity);
// inflate() into `out`, which ends up holding the data: a large image is inflated where it will stay.
// `out` grows as the data arrives, so a capacity taken from a hostile header commits no more memory
// than the stream really fills. Same errors as inflate().
Status inflate_into(std::span<const std::uint8_t> stream, std::uint64_t capacity, Bytes& out);

// The zlib container around a raw deflate stream (RFC 1950), for every writer of the engine's
// streams: the header for a compression `level` (0..12, as libdeflate writes it: deflate, a 32 KiB
// window and the level's hint), and the trailer, the Adler-32 of the data big-endian.
std::array<std::uint8_t, 2> zlib_header(unsigned level);
void append_adler32(Bytes& stream, std::uint32_t adler);

// Whether the zlib stream inflates to exactly `data`, checksum included. It is read a window at a
// time, so nothing of the data's size is held beside it.
bool inflates_to(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> data);

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace pressling
