/*
 * Prices deflate's symbols in scaled integer bits and turns a stretch of data with its match table
 * into a parse, either the cheapest under those prices or a greedy one. The cost builders fold the
 * extra bits into the length and distance prices, so the parse only adds table entries. The two
 * halves feed each other across passes: the counts of one parse make the costs of the next, and
 * the greedy parse can supply the first counts.
 */
#include "parser.h"

#include <algorithm>
#include <limits>

namespace pressling::optimal {
namespace {

// log2(x) in 1/kCostScale bits, for x >= 1, by integers alone: the integer part from the highest
// bit, the fraction bit by bit by squaring the mantissa (x in [1, 2) squared passes 2 exactly when
// the next bit of its logarithm is 1).
std::uint32_t log2_scaled(std::uint64_t x) {
    // Zero has no highest bit and would wrap this subtraction, so callers skip zero counts and
    // empty totals.
    const unsigned whole = static_cast<unsigned>(std::bit_width(x)) - 1;
    // The mantissa as a 1.31 fixed-point number in [1, 2).
    std::uint64_t m = whole >= 31 ? x >> (whole - 31) : x << (31 - whole);
    std::uint32_t fraction = 0;
    for (std::uint32_t bit = kCostScale / 2; bit > 0; bit /= 2) {
        // The mantissa stays below 2^32, so its square fits 64 bits.
        m = (m * m) >> 31;
        if (m >= (std::uint64_t{2} << 31)) {
            fraction |= bit;
            m >>= 1;
        }
    }
    return whole * kCostScale + fraction;
}

// A symbol without a code costs this many bits more than the costliest with one.
constexpr std::uint32_t kUnseenExtraBits = 1;
// And at least this many, as a code of its own would cost.
constexpr std::uint32_t kUnseenLengthBits = 13;

// A symbol's cost is log2(total / count): counts 4, 2 and 2 cost 1, 2 and 2 bits, and an unseen
// symbol then costs 3. Unseen symbols keep a finite price so that a later parse can still take
// them up.
template <std::size_t N>
std::array<std::uint32_t, N> information_costs(const std::array<std::uint32_t, N>& counts) {
    std::uint64_t total = 0;
    for (std::uint32_t c : counts) total += c;
    std::array<std::uint32_t, N> costs{};
    if (total == 0) {
        // Distances get here when the counted parse was all literals.
        costs.fill(kUnseenLengthBits * kCostScale);
        return costs;
    }
    const std::uint32_t log_total = log2_scaled(total);
    std::uint32_t costliest = 0;
    for (std::size_t s = 0; s < N; ++s) {
        if (counts[s] == 0) continue;
        costs[s] = log_total - log2_scaled(counts[s]);
        costliest = std::max(costliest, costs[s]);
    }
    const std::uint32_t unseen = costliest + kUnseenExtraBits * kCostScale;
    for (std::size_t s = 0; s < N; ++s)
        if (counts[s] == 0) costs[s] = unseen;
    return costs;
}

// `length_symbols` starts at symbol 257. Length 13, for example, has index 9 and pays that
// symbol's cost plus one extra bit.
void fill_lengths(CostModel& model, const std::uint32_t* length_symbols) {
    for (unsigned length = kMinMatch; length <= kMaxMatch; ++length) {
        const unsigned index = length_index(length);
        model.length[length] = length_symbols[index] + length_extra_bits(index) * kCostScale;
    }
}

// Adds in place, so it must run exactly once, after the symbol costs are set.
void add_distance_extra(CostModel& model) {
    for (unsigned s = 0; s < kDistanceSymbols; ++s) model.distance[s] += distance_extra_bits(s) * kCostScale;
}

}  // namespace

CostModel CostModel::fixed() {
    CostModel model;
    for (unsigned s = 0; s < 256; ++s) model.literal[s] = (s < 144 ? 8 : 9) * kCostScale;
    std::array<std::uint32_t, 29> length_symbols{};
    for (unsigned k = 0; k < 29; ++k) length_symbols[k] = (257 + k < 280 ? 7 : 8) * kCostScale;
    fill_lengths(model, length_symbols.data());
    model.distance.fill(5 * kCostScale);
    add_distance_extra(model);
    return model;
}

CostModel CostModel::from_counts(const SymbolCounts& counts) {
    CostModel model;
    const auto litlen = information_costs(counts.litlen);
    // The end of block, symbol 256, is left out: each block pays it once whatever the parse.
    std::copy(litlen.begin(), litlen.begin() + 256, model.literal.begin());
    fill_lengths(model, litlen.data() + 257);
    model.distance = information_costs(counts.distance);
    add_distance_extra(model);
    return model;
}

CostModel CostModel::from_lengths(std::span<const std::uint8_t> litlen, std::span<const std::uint8_t> distance) {
    const auto cost = [](std::uint8_t bits) { return (bits == 0 ? kUnseenLengthBits : bits) * kCostScale; };
    CostModel model;
    for (unsigned s = 0; s < 256; ++s) model.literal[s] = cost(litlen[s]);
    std::array<std::uint32_t, 29> length_symbols{};
    for (unsigned k = 0; k < 29; ++k) length_symbols[k] = cost(litlen[257 + k]);
    fill_lengths(model, length_symbols.data());
    for (unsigned s = 0; s < kDistanceSymbols; ++s) model.distance[s] = cost(distance[s]);
    add_distance_extra(model);
    return model;
}

void cheapest_parse(std::span<const std::uint8_t> data, std::size_t start, std::size_t end, const MatchTable& table,
                    std::size_t table_offset, const CostModel& costs, ParseScratch& scratch, Parse& out) {
    const std::size_t n = end - start;
    // The maximum marks a position not reached yet. The literal step reaches k + 1 from every k,
    // so `here` is always a real cost and the sums don't start from the maximum.
    scratch.cost.assign(n + 1, std::numeric_limits<std::uint64_t>::max());
    scratch.step.resize(n + 1);
    std::uint64_t* cost = scratch.cost.data();
    Item* step = scratch.step.data();
    cost[0] = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t here = cost[k];
        const std::uint64_t literal = here + costs.literal[data[start + k]];
        if (literal < cost[k + 1]) {
            cost[k + 1] = literal;
            step[k + 1] = {data[start + k], 0};
        }
        const std::size_t room = n - k;
        // `length` runs on from match to match: with matches of 5 at distance 10 and 9 at distance
        // 200, lengths 3 to 5 are priced at 10 and 6 to 9 at 200.
        unsigned length = kMinMatch;
        for (const Match& match : table.at(table_offset + k)) {
            const std::uint64_t base = here + costs.distance_cost(match.distance);
            // The table may cover more than this block, so a match can run past `end` and is cut
            // there.
            const unsigned longest = static_cast<unsigned>(std::min<std::size_t>(match.length, room));
            for (; length <= longest; ++length) {
                const std::uint64_t total = base + costs.length[length];
                if (total < cost[k + length]) {
                    cost[k + length] = total;
                    step[k + length] = {static_cast<std::uint16_t>(length), match.distance};
                }
            }
            if (longest < match.length) break;
        }
    }
    out.clear();
    // Each step holds the last item of the cheapest path to its position, so the path comes out
    // backwards.
    for (std::size_t k = n; k > 0;) {
        const Item item = step[k];
        out.push_back(item);
        k -= item.literal() ? 1 : item.length;
    }
    std::reverse(out.begin(), out.end());
}

void greedy_parse(std::span<const std::uint8_t> data, std::size_t start, std::size_t end, const MatchTable& table,
                  std::size_t table_offset, Parse& out) {
    out.clear();
    for (std::size_t k = 0, n = end - start; k < n;) {
        const auto matches = table.at(table_offset + k);
        // The last match listed is the longest; one cut below three bytes by the end becomes
        // literals.
        const std::size_t length = matches.empty() ? 0 : std::min<std::size_t>(matches.back().length, n - k);
        if (length >= kMinMatch) {
            out.push_back({static_cast<std::uint16_t>(length), matches.back().distance});
            k += length;
        } else {
            out.push_back({data[start + k], 0});
            ++k;
        }
    }
}

}  // namespace pressling::optimal
