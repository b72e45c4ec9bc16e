// The optimal encoder's parsing: the cheapest path through a block's matches under a cost per
// symbol, and the cost models that feed it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lz77.h"
#include "match_finder.h"

namespace pressling::optimal {

// Costs are in 1/kCostScale of a bit, integers, so that a parse never depends on floating point.
inline constexpr std::uint32_t kCostScale = 256;

// What each symbol costs a parse, extra bits included.
struct CostModel {
    std::array<std::uint32_t, 256> literal{};
    std::array<std::uint32_t, kMaxMatch + 1> length{};  // by match length, 3..258
    std::array<std::uint32_t, kDistanceSymbols> distance{};

    std::uint32_t distance_cost(unsigned distance) const { return this->distance[distance_symbol(distance)]; }

    // The costs of the fixed code.
    static CostModel fixed();
    // The costs of the symbols' information content in `counts`, -log2(count / total): what an ideal
    // code for a parse with those counts would spend. Symbols that did not occur cost a little more
    // than the rarest that did, so that a new pass may still try them.
    static CostModel from_counts(const SymbolCounts& counts);
    // The costs of the code with these code lengths (0: the symbol has no code; it costs as if it had
    // a long one).
    static CostModel from_lengths(std::span<const std::uint8_t> litlen, std::span<const std::uint8_t> distance);
};

// Reusable arrays of the shortest-path search, one entry per position of a block.
struct ParseScratch {
    std::vector<std::uint64_t> cost;
    std::vector<Item> step;  // the last step of the cheapest path found to each position
};

// The parse of data[start, end) whose summed cost is least under `costs`, over the matches of
// `table` (its position table_offset + k is byte start + k; a match is cut to the block's end).
// Among equally cheap paths to a position the one whose last step starts earliest wins, and from
// one position the literal, then the shorter match.
void cheapest_parse(std::span<const std::uint8_t> data, std::size_t start, std::size_t end, const MatchTable& table,
                    std::size_t table_offset, const CostModel& costs, ParseScratch& scratch, Parse& out);

// A quick parse for the first costs: the longest match at each position, a literal where none is.
void greedy_parse(std::span<const std::uint8_t> data, std::size_t start, std::size_t end, const MatchTable& table,
                  std::size_t table_offset, Parse& out);

}  // namespace pressling::optimal
