// The optimal encoder's block boundaries: where a parse is cut into blocks, each with codes of its
// own, judged by what the blocks really cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lz77.h"

namespace pressling::optimal {

// What a stretch of a parse costs as the cheapest of a stored, a fixed and a dynamic block with its
// optimal codes and shortest header, in bits (a stored block counted as if it started on a byte
// boundary: its padding is unknown until it is written).
std::uint64_t block_bits(const SymbolCounts& counts, std::uint64_t bytes);

// The item indexes, ascending, at which `parse` is cut into at most `max_blocks` blocks (0: no
// limit): a block is cut in two where the two blocks cost least together, when that is less than
// the block alone, the block covering the most bytes first.
std::vector<std::size_t> split_points(std::span<const Item> parse, unsigned max_blocks);

}  // namespace pressling::optimal
