// zlib compression and decompression through libdeflate, and the PNG standard's CRC-32.
// No compressor state survives a call: every call allocates its own and frees it on return.
// Allocation failure (of a libdeflate state or an output buffer) throws std::bad_alloc, which the
// engine's entry points turn into an error value; nothing else here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "../png/raw_image.h"
#include "../result.h"

namespace pressling {

// The compression back end of the options; libdeflate is the only one.
struct DeflaterChoice {
    std::uint8_t level = 11;  // libdeflate level 0..12
    friend bool operator==(const DeflaterChoice&, const DeflaterChoice&) = default;
};

// Compresses `data` into a zlib stream. With a cap, a stream longer than `cap` bytes fails with
// DeflatedDataTooLong, and compression stops soon after the output passes the cap: that is how
// losing trials stop early. A stream of exactly `cap` bytes succeeds.
Result<Bytes> deflate(std::span<const std::uint8_t> data, unsigned level, std::optional<std::uint64_t> cap);

// Decompresses a zlib stream into at most `capacity` bytes. The result may be shorter than the
// capacity. Corrupt data: InvalidData; more than `capacity` bytes: InflatedDataTooLong.
// The output buffer is allocated at full capacity but not touched beyond what the stream fills, so a
// hostile declared size over a few bytes of data does not commit memory.
Result<Bytes> inflate(std::span<const std::uint8_t> stream, std::uint64_t capacity);

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace pressling
