// The optimal encoder's blocks: what a stretch of a parse costs as a stored, a fixed or a dynamic
// block, and the writing of the cheapest. A dynamic block's header is made as short as deflate
// allows: its code lengths are sent run-length coded with whichever of the repeat codes 16, 17 and 18
// make the header shortest.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "lz77.h"

namespace pressling::optimal {

// Deflate's bits, least significant first, appended to a byte buffer.
class BitWriter {
public:
    explicit BitWriter(minkpix::Bytes& out) : out_(out) {}
    void put(std::uint32_t bits, unsigned count);
    // Pads with zero bits to the next byte boundary.
    void align();
    // The bits written so far, the ones still in the accumulator included.
    std::uint64_t bit_count() const { return std::uint64_t{out_.size()} * 8 + pending_; }
    // Writes out the last partial byte (its high bits zero). Nothing may be put afterwards.
    void finish();

private:
    minkpix::Bytes& out_;
    std::uint64_t accumulator_ = 0;
    unsigned pending_ = 0;
};

// A dynamic block's codes: the code lengths and how the header sends them.
struct DynamicCode {
    std::array<std::uint8_t, kLitLenSymbols> litlen{};
    std::array<std::uint8_t, kDistanceSymbols> distance{};
    std::uint64_t header_bits = 0;
    // The repeat codes the header uses (16, 17, 18).
    bool repeat_previous = true, repeat_short_zeros = true, repeat_long_zeros = true;

    // The optimal codes of `counts`, with the shortest header among the repeat-code choices.
    static DynamicCode of(const SymbolCounts& counts);
    // of() or, when shorter as a whole block, the codes of `counts` evened out into runs that the
    // header sends in fewer bits: a code a little worse for the data can cost less with its header.
    static DynamicCode shortest_block(const SymbolCounts& counts);
    // The same with the lengths given.
    static DynamicCode with_lengths(std::span<const std::uint8_t> litlen, std::span<const std::uint8_t> distance);
    // The bits of the symbols `counts` holds, extra bits included, under these codes; header excluded.
    std::uint64_t data_bits(const SymbolCounts& counts) const;
};

enum class BlockType : std::uint8_t { Stored, Fixed, Dynamic };

// The bits of the symbols `counts` holds in a fixed block, extra bits included, the block's three
// header bits too.
std::uint64_t fixed_block_bits(const SymbolCounts& counts);
// The bits of `bytes` as stored blocks written at bit position `at` (their headers and padding
// included).
std::uint64_t stored_block_bits(std::uint64_t bytes, std::uint64_t at);
// The bits of a dynamic block: its three header bits, the code header and the data.
inline std::uint64_t dynamic_block_bits(const DynamicCode& code, const SymbolCounts& counts) {
    return 3 + code.header_bits + code.data_bits(counts);
}

// Writes a parse as one block of the given type; `bytes` (the data it covers) is used by a stored
// block only, `code` by a dynamic one.
void write_block(BitWriter& writer, BlockType type, bool final, std::span<const Item> parse,
                 std::span<const std::uint8_t> bytes, const DynamicCode* code);

}  // namespace pressling::optimal
