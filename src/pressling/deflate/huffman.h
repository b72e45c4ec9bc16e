// Length-limited Huffman codes for the optimal encoder: the shortest code lengths within a limit, by
// package-merge, and the canonical codes deflate derives from them.
#pragma once

#include <cstdint>
#include <span>

namespace pressling::optimal {

// The code lengths (at most `max_bits`) that minimise sum(counts[s] * lengths[s]). Symbols of count 0
// get length 0. Deflate's decoders want at least two codes in a code: when fewer than two symbols
// occur, the first symbols (in order) fill up to two, at length 1. Ties break by symbol order, so the
// lengths depend only on the counts. counts.size() == lengths.size() <= 2^max_bits.
void code_lengths(std::span<const std::uint32_t> counts, unsigned max_bits, std::span<std::uint8_t> lengths);

// The canonical codes of RFC 1951 (3.2.2) for `lengths`, bit-reversed for a writer that sends bits
// least significant first.
void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

}  // namespace pressling::optimal
